// The local vault service for tests: starts tools/local-vault-service with a seed, waits
// until it listens, talks to its control endpoints over plain HTTP, and stops it when the
// object dies. Also the default seed (alice and bob, a personal and a shared vault) and a
// minimal HTTP/1.1 client for loopback.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "support/process.h"

namespace ks::test {

// The default seed's accounts and vaults.
inline constexpr std::string_view kAliceEmail = "alice@example.com";
inline constexpr std::string_view kAliceLoginPassword = "login-pass";
inline constexpr std::string_view kAliceVaultPassword = "vault-pass";
inline constexpr std::string_view kAliceID = "a11ce000-0000-4000-8000-000000000001";
inline constexpr std::string_view kBobEmail = "bob@example.com";
inline constexpr std::string_view kBobLoginPassword = "bob-login-pass";
inline constexpr std::string_view kBobVaultPassword = "bob-vault-pass";
inline constexpr std::string_view kBobID = "b0b00000-0000-4000-8000-000000000002";
inline constexpr std::string_view kPersonalVaultID = "c0ffee00-0000-4000-8000-000000000010";
inline constexpr std::string_view kPersonalVaultName = "個人";
inline constexpr std::string_view kWorkVaultID = "c0ffee00-0000-4000-8000-000000000020";
inline constexpr std::string_view kWorkVaultName = "工作";
inline constexpr int64_t kSeedIterations = 1000;

// alice@example.com (login "login-pass", vault "vault-pass", 1000 iterations) owns the
// personal vault "個人" and the shared vault "工作", where bob@example.com
// ("bob-login-pass" / "bob-vault-pass") is an editor. No items.
json::Value DefaultSeed();
// Appends an item to a seed: vault by ID or name; an empty id lets the service choose one.
void AddSeedItem(json::Value& seed, std::string_view vault, json::Value record,
                 std::string_view id = {}, bool trashed = false);

struct HTTPReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive), or empty text.
  std::string Header(std::string_view name) const;
  // The body as JSON; throws std::runtime_error when it is not.
  json::Value JSON() const;
};

// One request over a fresh loopback TCP connection to a plain "http://127.0.0.1:PORT" base
// URL ("Connection: close"). A body is sent with Content-Length (and any headers given).
// Throws std::runtime_error when the connection or the answer fails.
HTTPReply HTTPCall(const std::string& baseURL, const std::string& method, const std::string& target,
                   const std::string& body = {},
                   const std::vector<std::pair<std::string, std::string>>& headers = {});

namespace detail {
// Sends request to 127.0.0.1:port and reads until the peer closes (the system's half).
std::string LoopbackExchange(int port, const std::string& request, const std::string& baseURL);
}  // namespace detail

struct ServiceOptions {
  bool tls = false;               // HTTPS with a generated CA (see CAFile)
  std::vector<std::string> args;  // more command-line arguments (--token-ttl 5 …)
};

class VaultService {
 public:
  // Starts the service; throws std::runtime_error (with the service's stderr) when it does
  // not come up.
  explicit VaultService(const json::Value& seed, ServiceOptions opts = {});
  explicit VaultService(const std::string& seedText, ServiceOptions opts = {});
  ~VaultService();
  VaultService(const VaultService&) = delete;
  VaultService& operator=(const VaultService&) = delete;

  // "http://127.0.0.1:PORT", or with TLS "https://127.0.0.1:PORT" ("https://localhost:PORT"
  // on Windows, whose TLS matches a certificate's names but not its addresses under wine).
  const std::string& BaseURL() const { return baseURL_; }
  // Plain HTTP for the control endpoints: BaseURL() without TLS, a second port with it.
  const std::string& ControlURL() const { return controlURL_; }
  // The generated CA certificate (PEM) with TLS; empty without.
  const std::string& CAFile() const { return caFile_; }
  // Environment for a kestrova run against this service: KESTROVA_SERVER, and
  // SSL_CERT_FILE with TLS. Windows' TLS trusts the system's certificate store instead: there
  // the first call adds the generated CA to the local machine's trusted roots, until the
  // object dies.
  std::map<std::string, std::optional<std::string>> ClientEnv() const;

  // POST /_control/<name>; returns the answer's JSON, throws unless the status is 200.
  json::Value Control(std::string_view name, const json::Value& body = json::Value::Object());
  // Any control request, answer unchecked.
  HTTPReply ControlRaw(const std::string& method, std::string_view name,
                       const std::string& body = {});
  // The request log (GET /_control/log) and its reset.
  std::vector<json::Value> Log();
  void ClearLog();
  // Plain records as the service sees them (GET /_control/items), optionally of one vault.
  std::vector<json::Value> Items(std::string_view vault = {});
  // An API request without TLS (throws with TLS on): JSON body, bearer token when not empty.
  HTTPReply Call(const std::string& method, const std::string& target, const std::string& body = {},
                 const std::string& bearer = {});

  // Asks the service to stop (SIGTERM; the stop file where there are no signals), then waits
  // (kills it after 15 s); returns the exit status (128 + signal when killed). Idempotent.
  int Stop();
  // Waits for the process to end on its own (after /_control/stop); -1 after the timeout.
  int WaitExit(int timeoutMs);
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  std::string Stderr() const;

 private:
  void start(const std::string& seedText, const ServiceOptions& opts);
  // The system's half: a file path as the service (a program of the host) names it; starting
  // the service with its output to errFile; whether it has ended (status_ set when it has).
  std::string servicePath(const std::string& path) const;
  void spawn(std::vector<std::string> args, const std::string& errFile);
  bool ended();
  // The base URL for this system's clients of what the service wrote; trusting the generated
  // CA where the client does not read SSL_CERT_FILE, and ending that trust.
  std::string clientURL(const std::string& written) const;
  void trustCA() const;
  void untrustCA();
  TempDir dir_;
  mutable std::string trustedCA_;  // the CA's DER bytes while trusted
  pid_t pid_ = -1;
  int status_ = -1;
  bool tls_ = false;
  std::string baseURL_, controlURL_, caFile_;
};

}  // namespace ks::test
