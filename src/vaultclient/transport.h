// The API of the vault service as the client speaks it: the JSON request and response
// (raw), the authenticated request that keeps the access token fresh (Do), the token refresh,
// and the login answer. Requests go through the Client's round trip (its HTTP connection
// unless a test answers instead), follow redirects by the URL rules, and keep to the
// Client's body cap and time limit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "base/time.h"
#include "vaultclient/client.h"
#include "vaultclient/errors.h"
#include "vaultclient/http_connection.h"
#include "vaultclient/url_rules.h"

namespace ks::vaultclient {

// The answers of login, refresh, logout and the account record are small records: they are
// read up to this many bytes only.
inline constexpr int64_t kMaxSmallRecordBody = 65536;

// Fills a record from a decoded response body.
using Decoder = std::function<Status(const json::Value&)>;

// One JSON request to baseURL + path. `body` (may be null) is encoded compactly with map
// keys in byte order; `dest` (may be empty) receives a non-empty success body. A status of
// 400 or more gives an APIError; no response gives an ErrOffline.
Status raw(Client& c, std::string_view baseURL, std::string_view method, std::string_view path,
           std::string_view token, const json::Value* body, const Decoder& dest);
// The same with a body already encoded (a body holding a password is built in wiped memory).
Status rawEncoded(Client& c, std::string_view baseURL, std::string_view method,
                  std::string_view path, std::string_view token,
                  std::optional<std::string_view> encodedBody, const Decoder& dest);

// An authenticated request to the configured server: refreshes the access token first when
// less than a minute of it is left, and once more after a 401.
Status Do(Client& c, std::string_view method, std::string_view path, const json::Value* body,
          const Decoder& dest);

// Do for a request whose success answer must be a record (the account, the sync): a success
// with an empty body fails as a body that does not decode ("伺服器回應格式錯誤: " and
// kEmptyAnswerText), where Do leaves the destination untouched. Taking an empty answer for an
// empty record would read as an account that is not set up, or as a vault list with nothing
// in it, and cost the cache.
Status DoRecord(Client& c, std::string_view method, std::string_view path, const json::Value* body,
                const Decoder& dest);
inline constexpr std::string_view kEmptyAnswerText = "回應是空的";

// Two GETs of records sent at once, their answers handled as DoRecord(first), then
// checkFirst, then DoRecord(second) would handle them one after the other: a failure of
// the first is the result, and so is a failure of checkFirst (which runs only after the
// first succeeded); only then is the second answer looked at. The token is refreshed first
// when less than a minute of it is left; after a 401 on the first it is refreshed once, and
// the second is asked for again unless it succeeded; a 401 on the second alone, with the
// current token, refreshes once more, as DoRecord(second) would.
Status DoRecordsAtOnce(Client& c, std::string_view first, const Decoder& firstDest,
                       const std::function<Status()>& checkFirst, std::string_view second,
                       const Decoder& secondDest);

// Exchanges the refresh token for new tokens and stores them; a 401 gives ErrNotLoggedIn. An
// answer without the user ID or either token fails (as a login answer does) and leaves the
// stored login as it was.
Status refresh(Client& c);

// The answer of login and refresh.
struct Session {
  struct UserRef {
    std::string ID;
    std::string Email;
  } User;
  SecretString AccessToken;
  SecretString RefreshToken;
  ks::Time ExpiresAt;
};
Status FromJSON(const json::Value& v, Session& s);
// A login or refresh answer must name the user and carry both tokens; anything less would
// leave a configuration that looks logged in but cannot work. The failure is the format error
// ("伺服器回應格式錯誤: 缺少 …").
Status RequireSession(const Session& s);

// Stores a login or refresh answer in the configuration and writes cli.json.
Status applySession(Client& c, std::string_view userID, std::string_view email,
                    std::string_view accessToken, std::string_view refreshToken,
                    const ks::Time& expiresAt);

// The device description sent with logins and refreshes: "kestrova CLI <os> <host name>".
std::string device();

}  // namespace ks::vaultclient
