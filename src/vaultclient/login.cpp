// Login and logout against the service.
#include "vaultclient/login.h"

#include <optional>
#include <string>

#include "base/json.h"
#include "base/strings.h"
#include "base/text.h"
#include "platform/fs.h"
#include "vaultclient/transport.h"

namespace ks::vaultclient {

namespace {

// The login body, built in wiped memory because it holds the password. Keys in byte order.
SecretString loginBody(std::string_view email, const SecretString& password) {
  const std::string dev = device();
  SecretString out;
  // Room for the worst-case escaping of every text, so the buffer never moves (a moved
  // buffer would leave an unwiped copy of the password behind).
  out.reserve(64 + 6 * (dev.size() + email.size() + password.size()));
  json::SecretWriter w(out, /*indent=*/false);
  w.BeginObject();
  w.Key("device");
  w.String(dev);
  w.Key("email");
  w.String(email);
  w.Key("password");
  w.String(password.view());
  w.EndObject();
  return out;
}

// Removes a state file; a missing file is fine. The first real failure is kept in `first`.
void removeState(const Status& result, const std::string& path, std::optional<Error>& first) {
  if (result || platform::IsNotExist(result.error()) || first) return;
  const platform::FileError* fe = result.error().As<platform::FileError>();
  const std::string reason =
      fe != nullptr && !fe->reason.empty() ? fe->reason : result.error().Text();
  first = Error::Wrap(Cat("刪除 ", path, ": "), Error(reason));
}

}  // namespace

std::string NormalizeServerURL(std::string_view serverURL) {
  std::string_view s = text::TrimSpace(serverURL);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

Status Login(Client& c, std::string_view serverURL, std::string_view email,
             const SecretString& password) {
  const std::string server = NormalizeServerURL(serverURL);
  if (server.empty()) return Fail("需要伺服器網址（--server）");
  KS_CHECK(CheckServerURL(server));

  const SecretString body = loginBody(email, password);
  Session s;
  KS_CHECK(rawEncoded(c, server, "POST", "/v1/auth/login", "", body.view(),
                      [&s](const json::Value& v) { return FromJSON(v, s); }));
  KS_CHECK(RequireSession(s));

  if (!c.Cfg.UserID.empty() && c.Cfg.UserID != s.User.ID) {
    (void)c.Lock();
    (void)platform::Remove(c.cachePath());
  }
  c.Cfg = Config{};
  c.Cfg.Server = server;
  return applySession(c, s.User.ID, s.User.Email, s.AccessToken, s.RefreshToken, s.ExpiresAt);
}

Status Logout(Client& c) {
  if (c.LoggedIn()) {
    const json::Value body =
        json::Value::Object({{"refresh_token", json::Value::String(c.Cfg.RefreshToken)}});
    (void)raw(c, c.Cfg.Server, "POST", "/v1/auth/logout", "", &body, nullptr);
  }
  std::optional<Error> first;
  removeState(c.Lock(), c.sessionPath(), first);
  removeState(platform::Remove(c.configPath()), c.configPath(), first);
  removeState(platform::Remove(c.cachePath()), c.cachePath(), first);
  c.Cfg = Config{};
  if (first) return Fail(*first);
  return Ok();
}

}  // namespace ks::vaultclient
