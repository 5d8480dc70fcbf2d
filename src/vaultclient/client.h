// The opened state directory of one command: the login configuration (cli.json), the paths
// of the other state files, the private JSON file writes every state file uses, and the
// connection to the service with its limits and the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "base/json.h"
#include "base/json_record.h"
#include "base/secret.h"
#include "base/time.h"
#include "vaultclient/http_connection.h"

namespace ks::vaultclient {

// The contents of cli.json.
struct Config {
  std::string Server;  // base URL without a trailing slash
  std::string Email;
  std::string UserID;
  SecretString AccessToken;
  SecretString RefreshToken;
  ks::Time ExpiresAt;
};
constexpr auto RecordKeys(const Config*) {
  using json::Field;
  return std::tuple{Field("server", &Config::Server),
                    Field("email", &Config::Email),
                    Field("user_id", &Config::UserID),
                    Field("access_token", &Config::AccessToken),
                    Field("refresh_token", &Config::RefreshToken),
                    Field("expires_at", &Config::ExpiresAt)};
}

json::Value ToJSON(const Config& c);  // the value form; saveConfig writes the text directly
Status FromJSON(const json::Value& v, Config& c);

// Test-only: the environment variable that shortens the time limit of the requests of a
// client Open makes to that many milliseconds (it never lengthens it), so that whole-program
// tests of a server that never answers end in a second rather than thirty. Anything but a
// positive decimal number is ignored.
inline constexpr std::string_view kTestRequestTimeoutEnv = "KESTROVA_TEST_REQUEST_TIMEOUT_MS";

struct Client {
  std::string Dir;
  Config Cfg;
  // One connection reused by every request of this command; made on first use.
  std::shared_ptr<HTTPConnection> HTTP;
  // The round trip of every request; empty: HTTP. A test puts a scripted server here.
  RoundTripper RoundTrip;
  // No response body is read beyond this many bytes, whatever the request allows.
  int64_t BodyCap = kMaxResponseBody;
  // The time limit of one request, its redirects included.
  std::chrono::milliseconds Timeout = kRequestTimeout;
  // The wall clock of the token's expiry and of the times written to the state files;
  // empty: the system's (platform::Now).
  std::function<ks::Time()> Clock;

  ks::Time Now() const;
  bool LoggedIn() const { return !Cfg.RefreshToken.empty() && !Cfg.Server.empty(); }
  std::string configPath() const;
  std::string cachePath() const;
  std::string sessionPath() const;

  Status saveConfig() const;
  // Removes session.json; a missing file counts as success.
  Status Lock() const;
};

// The state directory: KESTROVA_HOME when set and not empty (unchanged), else the home
// directory joined with ".kestrova", else ".kestrova".
std::string Dir();

// Opens the state directory: reads cli.json when present ("讀取 %s: %w" on failure). An
// existing directory that another user owns, or that its group or others may write in, is
// refused before anything in it is read (the texts of checkStateDir). The time limit is
// kRequestTimeout, or less under kTestRequestTimeoutEnv.
Result<Client> Open(const std::string& dir);

// Nothing for a directory that does not exist, is not a directory, or is this user's own and
// writable by no one else; else "狀態資料夾 %s 屬於其他使用者，不予使用" or "狀態資料夾 %s
// 可被群組或其他人寫入（權限 %04o），不予使用；請先執行 chmod go-w %s".
Status checkStateDir(const std::string& dir);

// Writes a JSON text (already encoded, two-space indented, no final newline) as an
// owner-only file: the parent directories are made with mode 700 (the directory of the file
// must then pass checkStateDir), the bytes go to a fresh
// exclusive temporary file next to the target (mode 600), which is flushed and renamed over
// the target; the directory is then flushed (a failure of that last flush is not reported).
// A failure up to and including the rename removes the temporary file.
Status writePrivateText(const std::string& path, std::string_view text);
// The same for a text produced in pieces: produce hands each piece, in order, to the sink
// it is given; a failure of produce is handled like a failed write.
Status writePrivateWith(
    const std::string& path,
    const std::function<Status(const std::function<Status(std::string_view)>&)>& produce);
// Encodes the record with the indented writer and writes it with writePrivateText. Object
// members are written in the order the value holds them (a record's field order), so maps
// whose keys belong in byte order must be built sorted.
Status writePrivate(const std::string& path, const json::Value& value);
// Reads and parses a whole JSON file. A missing file gives an error for which
// IsNotExist() is true.
Result<json::Value> readJSON(const std::string& path);
bool IsNotExist(const Error& e);

}  // namespace ks::vaultclient
