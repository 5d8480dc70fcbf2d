// The HTTPS JSON transport to the vault service: one reusable connection per command, the
// JSON request and response (raw), the authenticated request that keeps the access token
// fresh (Do), the token refresh, and the URL rules that keep tokens and passwords off
// plain-text and foreign connections.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "base/time.h"
#include "vaultclient/client.h"
#include "vaultclient/errors.h"

namespace ks::vaultclient {

// A response body is read up to this many bytes; the rest is never read.
inline constexpr int64_t kMaxResponseBody = 134217728;
// The answers of login, refresh, logout and the account record are small records: they are
// read up to this many bytes only.
inline constexpr int64_t kMaxSmallRecordBody = 65536;
// Total time for one request: connection, redirects and the response body together.
inline constexpr std::chrono::milliseconds kRequestTimeout{30000};
// Redirects followed for one request before it fails.
inline constexpr int kMaxRedirects = 10;

// Test-only: the environment variable that shortens the time limit of every request of the
// process to that many milliseconds (it never lengthens it), so that whole-program tests of a
// server that never answers end in a second rather than thirty. Read once, at the first
// request; anything but a positive decimal number is ignored.
inline constexpr std::string_view kTestRequestTimeoutEnv = "KESTROVA_TEST_REQUEST_TIMEOUT_MS";

// Test-only: lower the body cap or the time limit for the rest of the process; a value of
// zero (or less) restores the default.
void SetResponseBodyCapForTest(int64_t cap);
void SetRequestTimeoutForTest(std::chrono::milliseconds timeout);

// One HTTP exchange as the transport sends it: no redirect is followed at this level.
struct HTTPRequest {
  std::string method;
  std::string url;
  std::optional<std::string_view> body;  // sent as is; absent: no body
  std::string contentType;               // empty: no Content-Type header
  SecretString authorization;            // empty: no Authorization header
  std::chrono::milliseconds timeout{kRequestTimeout};
  int64_t bodyCap = kMaxResponseBody;
  // On a connection of its own, closed after the answer: a request that must not be sent
  // twice (libcurl resends a request whose reused connection died before any answer).
  bool fresh = false;
};

struct HTTPResponse {
  int status = 0;
  SecretString body;     // at most bodyCap bytes (answers carry tokens)
  std::string location;  // the Location header, if any
};

// The libcurl handles of a command, whose connections are kept open and reused for every
// request of the command, so that a TLS connection to the server is opened once. TLS peer
// and host verification are always on, against the system's trust store and SSL_CERT_FILE /
// SSL_CERT_DIR when set; proxies come from the environment, but loopback addresses never go
// through one.
class HTTPConnection {
 public:
  HTTPConnection();
  ~HTTPConnection();
  HTTPConnection(const HTTPConnection&) = delete;
  HTTPConnection& operator=(const HTTPConnection&) = delete;

  // Sends one request and reads its response. A failure is the transport's own error (no
  // response: name lookup, connection, TLS, time limit, a body that breaks off); a body cut
  // at the cap is not a failure.
  Result<HTTPResponse> RoundTrip(const HTTPRequest& req);
  // Sends two requests at once (on two connections unless the server multiplexes) and reads
  // both answers; each result as RoundTrip would give it.
  std::pair<Result<HTTPResponse>, Result<HTTPResponse>> RoundTripBoth(const HTTPRequest& first,
                                                                      const HTTPRequest& second);

  // The trust anchors its TLS connections share (made at the first handshake).
  struct Trust;

 private:
  void* multi_ = nullptr;                           // CURLM*: its pool holds the connections
  std::array<void*, 2> handles_{nullptr, nullptr};  // CURL*
  std::unique_ptr<Trust> trust_;
};

// The round trip as a seam: tests may replace it for the rest of the process (an empty
// function restores the real connection).
using RoundTripper = std::function<Result<HTTPResponse>(const HTTPRequest&)>;
void SetRoundTripForTest(RoundTripper rt);

// The text of the safe-URL refusal.
inline constexpr std::string_view kInsecureServerText =
    "伺服器網址必須是 https://（本機測試可用 http://localhost）";

// Does once per process what the first request would otherwise do first (libcurl's and the
// TLS library's set-up, their algorithm tables and the ciphers of the vault records), so that
// a thread can do it while another reads the state directory. Safe to call from any thread,
// at the same time as requests.
void WarmUp();

// True for localhost, 127.0.0.0/8 and ::1 (with or without brackets), as a URL host.
bool IsLoopbackHost(std::string_view host);
// Succeeds for an https:// URL and for an http:// URL whose host is a loopback host; any
// other scheme (or none) gives kInsecureServerText; an https URL that cannot be parsed gives
// the parser's error.
Status CheckServerURL(std::string_view url);
// The URL a Location header points to, resolved against the request URL.
Result<std::string> ResolveLocation(std::string_view requestURL, std::string_view location);
// Whether a redirect from `from` to `to` may be followed: never to anything CheckServerURL
// refuses, never from https to http, and never to another origin (scheme, host, port) when
// the redirected request would carry credentials (an Authorization header or a body).
Status CheckRedirect(std::string_view from, std::string_view to, bool carriesCredentials);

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
