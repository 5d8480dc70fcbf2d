// Starting and controlling the local vault service for tests; a minimal HTTP/1.1 client for
// plain-HTTP loopback calls. Processes and sockets are in service_posix.cpp / _windows.cpp.
#include "support/service.h"

#include <charconv>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/codec.h"
#include "base/strings.h"

namespace ks::test {

namespace {

json::Value str(std::string_view s) { return json::Value::String(std::string(s)); }

// Folds ASCII letters only, independent of the locale. That is enough for what it compares here:
// header names, and the "chunked" token.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The port of "http://127.0.0.1:PORT".
int portOf(const std::string& baseURL) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (baseURL.rfind(kPrefix, 0) != 0) {
    throw std::runtime_error("not a plain loopback URL: " + baseURL);
  }
  auto port = ParseInt(std::string_view(baseURL).substr(kPrefix.size()));
  if (!port || *port <= 0 || *port > 65535) throw std::runtime_error("bad port in " + baseURL);
  return static_cast<int>(*port);
}

// Works on the complete text of one answer, since LoopbackExchange returns only after the peer has
// closed. The head is split into the status and headers first, because the headers decide how the
// remaining bytes are to be read as a body.
HTTPReply parseReply(const std::string& raw) {
  auto headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) throw std::runtime_error("incomplete HTTP answer: " + raw);
  std::string head = raw.substr(0, headEnd);
  HTTPReply reply;
  auto lines = Split(head, "\r\n");
  // "HTTP/1.1 200 OK"
  auto statusLine = lines.at(0);
  auto sp = statusLine.find(' ');
  if (sp == std::string_view::npos) throw std::runtime_error("bad status line");
  // In "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from index 9 give
  // 200. The reason phrase is ignored.
  auto code = ParseInt(statusLine.substr(sp + 1, 3));
  if (!code) throw std::runtime_error("bad status line");
  reply.status = static_cast<int>(*code);
  for (size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    // A header line without a colon is skipped rather than failing the whole answer.
    if (colon == std::string_view::npos) continue;
    std::string_view value = lines[i].substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    reply.headers.emplace_back(std::string(lines[i].substr(0, colon)), std::string(value));
  }
  std::string body = raw.substr(headEnd + 4);
  // Chunked framing is tested before Content-Length, so it wins when an answer carries both.
  if (equalFold(reply.Header("Transfer-Encoding"), "chunked")) {
    std::string out;
    // pos stands at the start of a size line on each pass. For "5\r\nhello\r\n0\r\n\r\n": the line
    // ends at 1, n is 5, the data starts at 3, and pos moves to 3 + 5 + 2 = 10, where the size 0
    // ends the loop.
    size_t pos = 0;
    while (true) {
      auto eol = body.find("\r\n", pos);
      if (eol == std::string::npos) throw std::runtime_error("bad chunked body");
      size_t n = 0;
      auto [end, ec] = std::from_chars(body.data() + pos, body.data() + eol, n, 16);
      // The hexadecimal number must fill the whole line: an empty size line is refused, and so is
      // one with a chunk extension such as "5;x".
      if (ec != std::errc() || end != body.data() + eol) throw std::runtime_error("bad chunk size");
      pos = eol + 2;
      // The zero-size chunk ends the body; trailer lines after it are not read.
      if (n == 0) break;
      // pos is at most body.size() here, because the line end was found before it. Comparing with
      // the difference cannot wrap, as pos + n could for a huge n.
      if (n > body.size() - pos) throw std::runtime_error("short chunk");
      out += body.substr(pos, n);
      pos += n + 2;
    }
    body = std::move(out);
  } else if (std::string cl = reply.Header("Content-Length"); !cl.empty()) {
    auto n = ParseInt(cl);
    // Fewer bytes than announced means the answer was cut off, which is an error; surplus bytes
    // are dropped by the resize below. With neither header, the body is all that came before the
    // close.
    if (!n || *n < 0 || static_cast<size_t>(*n) > body.size()) {
      throw std::runtime_error("short body");
    }
    body.resize(static_cast<size_t>(*n));
  }
  reply.body = std::move(body);
  return reply;
}

}  // namespace

// The items array is present but empty, so AddSeedItem can append to the result directly.
json::Value DefaultSeed() {
  auto user = [](std::string_view email, std::string_view login, std::string_view vault,
                 std::string_view id, std::string_view name) {
    return json::Value::Object({{"email", str(email)},
                                {"login_password", str(login)},
                                {"vault_password", str(vault)},
                                {"iterations", json::Value::Int(kSeedIterations)},
                                {"user_id", str(id)},
                                {"name", str(name)}});
  };
  auto member = [](std::string_view email, std::string_view role) {
    return json::Value::Object({{"email", str(email)}, {"role", str(role)}});
  };
  return json::Value::Object({
      {"users", json::Value::Array({
                    user(kAliceEmail, kAliceLoginPassword, kAliceVaultPassword, kAliceID, "Alice"),
                    user(kBobEmail, kBobLoginPassword, kBobVaultPassword, kBobID, "Bob"),
                })},
      {"vaults",
       json::Value::Array({
           json::Value::Object({{"id", str(kPersonalVaultID)},
                                {"kind", str("personal")},
                                {"name", str(kPersonalVaultName)},
                                {"members", json::Value::Array({member(kAliceEmail, "owner")})}}),
           json::Value::Object({{"id", str(kWorkVaultID)},
                                {"kind", str("shared")},
                                {"name", str(kWorkVaultName)},
                                {"members", json::Value::Array({member(kAliceEmail, "owner"),
                                                                member(kBobEmail, "editor")})}}),
       })},
      {"items", json::Value::Array()},
  });
}

void AddSeedItem(json::Value& seed, std::string_view vault, json::Value record, std::string_view id,
                 bool trashed) {
  json::Value item = json::Value::Object({{"vault", str(vault)}, {"record", std::move(record)}});
  // An empty id leaves the key out altogether instead of sending an empty string, which is how the
  // service is told to choose one.
  if (!id.empty()) item.Set("id", str(id));
  if (trashed) item.Set("trashed", json::Value::Bool(true));
  json::Value* items = seed.Find("items");
  // A seed without an items array gets a fresh one, and an "items" value of another type is
  // replaced. The pointer is looked up again because the old one does not refer to the new array.
  if (items == nullptr || !items->IsArray()) {
    seed.Set("items", json::Value::Array());
    items = seed.Find("items");
  }
  items->Items().push_back(std::move(item));
}

std::string HTTPReply::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return "";
}

json::Value HTTPReply::JSON() const {
  auto v = json::Parse(body);
  if (!v) throw std::runtime_error("answer is not JSON: " + v.error().Text() + ": " + body);
  return std::move(*v);
}

HTTPReply HTTPCall(const std::string& baseURL, const std::string& method, const std::string& target,
                   const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
  int port = portOf(baseURL);
  // "Connection: close" is essential: LoopbackExchange takes the peer's close as the end of the
  // answer, so a connection kept open would stall it until the receive timeout.
  std::string req =
      Cat(method, " ", target, " HTTP/1.1\r\nHost: 127.0.0.1:", port, "\r\nConnection: close\r\n");
  for (const auto& [k, v] : headers) req += Cat(k, ": ", v, "\r\n");
  // POST, PUT and PATCH announce "Content-Length: 0" even without a body, so the server need not
  // guess whether one follows. Other methods get the header only when they carry a body.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req += Cat("Content-Length: ", body.size(), "\r\n");
  }
  req += "\r\n";
  req += body;
  return parseReply(detail::LoopbackExchange(port, req, baseURL));
}

VaultService::VaultService(const json::Value& seed, ServiceOptions opts) {
  start(json::Encode(seed, true), opts);
}

VaultService::VaultService(const std::string& seedText, ServiceOptions opts) {
  start(seedText, opts);
}

// Stopping comes first, while dir_ still exists: members are destroyed after this body, and the
// Windows half stops the service through files in that directory.
VaultService::~VaultService() {
  Stop();
  untrustCA();
}

// Writes the seed, spawns the service and polls for its port file, which serves as the ready
// signal. Only then are the two URLs known, so nothing may call the service before this returns.
void VaultService::start(const std::string& seedText, const ServiceOptions& opts) {
  tls_ = opts.tls;
  std::string seedFile = dir_ / "seed.json";
  std::string portFile = dir_ / "port";
  std::string controlFile = dir_ / "control-port";
  WriteFile(seedFile, seedText);
  std::vector<std::string> args = {"--seed", servicePath(seedFile), "--port-file",
                                   servicePath(portFile)};
  if (tls_) {
    caFile_ = dir_ / "ca.pem";
    args.insert(args.end(), {"--tls", "--ca-out", servicePath(caFile_), "--control-port-file",
                             servicePath(controlFile)});
  }
  // The caller's arguments go after the built-in ones.
  args.insert(args.end(), opts.args.begin(), opts.args.end());
  spawn(std::move(args), dir_ / "stderr");

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!FileExists(portFile)) {
    // Checked on each pass so that a service that dies early, say over a bad seed, is reported at
    // once with its stderr instead of after 60 seconds.
    if (ended()) {
      throw std::runtime_error(Cat("local-vault-service exited with ", status_, ": ", Stderr()));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The constructor is about to fail, so the destructor will not run; without this call the
      // process would be left behind.
      Stop();
      throw std::runtime_error("local-vault-service did not start: " + Stderr());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The port file holds a whole base URL, not just a number. With TLS the control port file is
  // read right after it without a wait of its own, so the service must have written that one by
  // the time the port file appears.
  baseURL_ = clientURL(ReadFile(portFile));
  controlURL_ = tls_ ? ReadFile(controlFile) : baseURL_;
}

std::string VaultService::Stderr() const { return ReadFile(dir_ / "stderr"); }

std::map<std::string, std::optional<std::string>> VaultService::ClientEnv() const {
  std::map<std::string, std::optional<std::string>> env{{"KESTROVA_SERVER", baseURL_}};
  if (tls_) {
    env["SSL_CERT_FILE"] = caFile_;
    // Does nothing on POSIX. On Windows it records the certificate in the mutable trustedCA_,
    // which is why this const method can call it and why repeated calls add it only once.
    trustCA();
  }
  return env;
}

// Goes to controlURL_, which is plain HTTP even for a TLS service, because HTTPCall speaks nothing
// else.
HTTPReply VaultService::ControlRaw(const std::string& method, std::string_view name,
                                   const std::string& body) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  return HTTPCall(controlURL_, method, Cat("/_control/", name), body, headers);
}

// The default body is an empty object, which encodes to non-empty text, so these requests carry a
// JSON content type even when the caller passes nothing.
json::Value VaultService::Control(std::string_view name, const json::Value& body) {
  HTTPReply r = ControlRaw("POST", name, json::Encode(body));
  if (r.status != 200) {
    throw std::runtime_error(Cat("/_control/", name, " answered ", r.status, ": ", r.body));
  }
  return r.JSON();
}

std::vector<json::Value> VaultService::Log() {
  HTTPReply r = ControlRaw("GET", "log");
  if (r.status != 200) throw std::runtime_error("/_control/log failed: " + r.body);
  return r.JSON().Items();
}

void VaultService::ClearLog() { Control("clear_log"); }

std::vector<json::Value> VaultService::Items(std::string_view vault) {
  std::string name = "items";
  // The vault may be given by a name such as "工作", which has to be escaped before it can stand in
  // a request line.
  if (!vault.empty()) name += "?vault=" + codec::QueryEscape(vault);
  HTTPReply r = HTTPCall(controlURL_, "GET", "/_control/" + name);
  if (r.status != 200) throw std::runtime_error("/_control/items failed: " + r.body);
  return r.JSON().Items();
}

// Returns the answer whatever its status, so tests can examine refusals; only a failed exchange or
// a malformed answer throws.
HTTPReply VaultService::Call(const std::string& method, const std::string& target,
                             const std::string& body, const std::string& bearer) {
  if (tls_) throw std::runtime_error("VaultService::Call speaks plain HTTP only");
  std::vector<std::pair<std::string, std::string>> headers;
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  if (!bearer.empty()) headers.emplace_back("Authorization", "Bearer " + bearer);
  return HTTPCall(baseURL_, method, target, body, headers);
}

}  // namespace ks::test
