// The real transport (libcurl) against the local vault service: login, the headers of each
// request, token refresh, error texts, the body cap while a body streams in, the time limit,
// TLS trust and proxies.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "service_transport.h"
#include "support/env.h"
#include "support/process.h"
#include "support/service.h"
#include "vaultclient/errors.h"
#include "vaultclient/login.h"
#include "vaultclient/transport.h"

namespace ks::vaultclient {
namespace {

using test::ScopedEnv;

// Runs the client over real connections and checks both ends: the service's log shows which
// requests arrived, in what order and with which headers, and the returned Status shows how a
// failure is classed. ErrOffline stands for a connection that failed or timed out, APIError for an
// answer with an error status, and a format error for a 200 that does not parse. Tests that read
// the account call login(svc) first, since the requests use the tokens it stores in client.Cfg.
// ServiceTLS runs its own service with a certificate, and its tests build their own Client.
TEST_F(ServiceTransport, LoginAndTheHeadersOfEachRequest) {
  ASSERT_TRUE(login(svc));
  EXPECT_EQ(client.Cfg.Server, svc.BaseURL());
  EXPECT_EQ(client.Cfg.UserID, test::kAliceID);
  EXPECT_FALSE(client.Cfg.AccessToken.empty());
  ASSERT_TRUE(getAccount());
  const std::string oldRefresh(client.Cfg.RefreshToken);
  ASSERT_TRUE(refresh(client));
  EXPECT_NE(client.Cfg.RefreshToken, oldRefresh);
  const json::Value body =
      json::Value::Object({{"refresh_token", json::Value::String(client.Cfg.RefreshToken)}});
  ASSERT_TRUE(raw(client, svc.BaseURL(), "POST", "/v1/auth/logout", "", &body, nullptr));

  std::vector<json::Value> log = svc.Log();
  ASSERT_EQ(log.size(), 4u);
  struct Want {
    std::string path;
    std::optional<std::string> contentType;
    bool bearer;
  };
  const std::vector<Want> want = {
      {"/v1/auth/login", "application/json", false},
      {"/v1/vault/account", std::nullopt, true},
      {"/v1/auth/refresh", "application/json", false},
      {"/v1/auth/logout", "application/json", false},
  };
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(logPath(log[i]), want[i].path);
    EXPECT_EQ(logHeader(log[i], "Content-Type"), want[i].contentType) << want[i].path;
    if (want[i].bearer) {
      EXPECT_TRUE(logHeader(log[i], "Authorization").value_or("").starts_with("Bearer "))
          << want[i].path;
    } else {
      EXPECT_EQ(logHeader(log[i], "Authorization"), std::nullopt) << want[i].path;
    }
    // libcurl can add an Expect: 100-continue header to a POST of its own accord and then wait for
    // an interim answer before it sends the body; no request here may carry it.
    EXPECT_EQ(logHeader(log[i], "Expect"), std::nullopt);
  }
  Result<json::Value> sent = json::Parse(log[0].Find("body")->AsString());
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->Find("email")->AsString(), test::kAliceEmail);
  EXPECT_EQ(sent->Find("password")->AsString(), test::kAliceLoginPassword);
  EXPECT_EQ(sent->Find("device")->AsString(), device());
  EXPECT_EQ(log[1].Find("body")->AsString(), "");
}

TEST_F(ServiceTransport, RefreshesWhenLessThanAMinuteIsLeft) {
  ASSERT_TRUE(login(svc));
  // A fixed clock, so the boundary is exact: a refresh with less than 60 s left, none at 60 s.
  const ks::Time now{1900000000, 500000000, 0};
  client.Clock = [now] { return now; };
  struct Case {
    int64_t secondsLeft;
    int64_t nanosLeft;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {30, 0, {"/v1/auth/refresh", "/v1/vault/account"}},
      {59, 999999999, {"/v1/auth/refresh", "/v1/vault/account"}},
      {60, 0, {"/v1/vault/account"}},
      {61, 0, {"/v1/vault/account"}},
  };
  for (const Case& c : cases) {
    // Carries whole seconds out of the nanoseconds. For 59 s and 999999999 ns left, 500000000 +
    // 999999999 gives 1499999999, so the expiry is now.sec + 59 + 1 with 499999999 ns, one
    // nanosecond short of a full minute.
    int64_t nsec = now.nsec + c.nanosLeft;
    client.Cfg.ExpiresAt = ks::Time{now.sec + c.secondsLeft + nsec / 1000000000,
                                    static_cast<int32_t>(nsec % 1000000000), 0};
    svc.ClearLog();
    ASSERT_TRUE(getAccount()) << c.secondsLeft;
    std::vector<std::string> paths;
    for (const json::Value& e : svc.Log()) paths.push_back(logPath(e));
    EXPECT_EQ(paths, c.paths) << c.secondsLeft << "." << c.nanosLeft;
  }
}

TEST_F(ServiceTransport, RetriesAfter401WithNewTokens) {
  ASSERT_TRUE(login(svc));
  const std::string oldAccess(client.Cfg.AccessToken), oldRefresh(client.Cfg.RefreshToken);
  // Ends the token on the service's side alone. The client's ExpiresAt still looks good, so it
  // sends the old token, gets a 401, refreshes and repeats the request, which gives the three
  // paths below.
  svc.Control(
      "expire_access",
      json::Value::Object({{"email", json::Value::String(std::string(test::kAliceEmail))}}));
  svc.ClearLog();
  std::string key;
  ASSERT_TRUE(getAccount(&key));
  EXPECT_FALSE(key.empty());
  std::vector<std::string> paths;
  for (const json::Value& e : svc.Log()) paths.push_back(logPath(e));
  EXPECT_EQ(paths, (std::vector<std::string>{"/v1/vault/account", "/v1/auth/refresh",
                                             "/v1/vault/account"}));

  // Opened again from disk: the new tokens must have been saved and not just kept in memory, or
  // the next run would start with tokens that have been replaced.
  Result<Client> reopened = Open(home.path());
  ASSERT_TRUE(reopened.has_value());
  EXPECT_NE(reopened->Cfg.AccessToken, oldAccess);
  EXPECT_NE(reopened->Cfg.RefreshToken, oldRefresh);
  EXPECT_EQ(reopened->Cfg.AccessToken, client.Cfg.AccessToken);
  EXPECT_EQ(reopened->Cfg.RefreshToken, client.Cfg.RefreshToken);
}

TEST_F(ServiceTransport, RefusedRefreshIsNotLoggedIn) {
  ASSERT_TRUE(login(svc));
  svc.Control(
      "refuse_refresh",
      json::Value::Object({{"email", json::Value::String(std::string(test::kAliceEmail))}}));
  const std::string before = test::ReadFile(client.configPath());
  // A zero time is long past, so the client tries to refresh before it sends the account request.
  // The refusal ends in ErrNotLoggedIn, and the config file must keep its bytes.
  client.Cfg.ExpiresAt = ks::Time{};
  Status s = getAccount();
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(ErrNotLoggedIn));
  EXPECT_EQ(test::ReadFile(client.configPath()), before);
}

TEST_F(ServiceTransport, ErrorTexts) {
  ASSERT_TRUE(login(svc));
  struct Case {
    int status;
    std::string body, contentType;
    std::string error;  // "" for success; ending in ": " for a prefix
  };
  // With an error status, the message field of a JSON body becomes the text, and the other bodies
  // give a text with the status number. A 200 that is not JSON is a format error rather than an
  // APIError, and an empty 200 is a success that leaves the output alone, which is why key starts
  // as a marker value.
  const std::vector<Case> cases = {
      {500, R"({"code":"internal","message":"伺服器暫時無法處理"})", "application/json",
       "伺服器暫時無法處理"},
      {500, "upstream exploded", "text/plain", "伺服器回應 500"},
      {404, "<!doctype html><title>404</title>", "text/html", "伺服器回應 404"},
      {200, "<html>ok</html>", "text/html", "伺服器回應格式錯誤: "},
      {200, "", "application/json", ""},
  };
  for (const Case& c : cases) {
    inject(c.status, c.body, c.contentType);
    std::string key = "untouched";
    Status s = getAccount(&key);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << c.body;
      EXPECT_EQ(key, "untouched");
    } else if (c.error.ends_with(": ")) {
      ASSERT_FALSE(s.has_value());
      EXPECT_TRUE(s.error().Text().starts_with(c.error)) << s.error().Text();
      EXPECT_EQ(s.error().As<APIError>(), nullptr);
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), c.error);
      ASSERT_NE(s.error().As<APIError>(), nullptr);
      EXPECT_EQ(s.error().As<APIError>()->Status, c.status);
    }
    // No token or password in any of them.
    if (!s) {
      EXPECT_EQ(s.error().Text().find(client.Cfg.AccessToken), std::string::npos);
      EXPECT_EQ(s.error().Text().find(test::kAliceLoginPassword), std::string::npos);
    }
  }
}

TEST_F(ServiceTransport, BodyIsCutAtTheCapWhileItStreams) {
  ASSERT_TRUE(login(svc));
  client.BodyCap = 1000;
  // The frame with an empty value is 17 characters long, so the padding is 1000 - 17 = 983 and the
  // whole body lands exactly on the cap.
  const std::string padding(1000 - std::string(R"({"public_key":""})").size(), 'x');
  const std::string exact = Cat(R"({"public_key":")", padding, R"("})");
  ASSERT_EQ(exact.size(), 1000u);
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // The cut comes before parsing. Of the 4 MiB body 1000 bytes remain, which end inside a string
  // and do not parse, so the 200 becomes a format error. The 500 loses the end of its message the
  // same way and falls back to the status number.
  const std::vector<Case> cases = {
      {200, exact, ""},              // exactly the cap: whole
      {200, exact + "garbage", ""},  // what lies beyond the cap is never read
      {200, Cat(R"({"public_key":")", std::string(4 << 20, 'y'), R"("})"), "伺服器回應格式錯誤: "},
      {500, Cat(R"({"message":")", std::string(2000, 'z'), R"("})"), "伺服器回應 500"},
  };
  for (const Case& c : cases) {
    inject(c.status, c.body);
    std::string key;
    Status s = getAccount(&key);
    if (c.error.empty()) {
      ASSERT_TRUE(s.has_value()) << s.error().Text();
      EXPECT_EQ(key, padding);
      continue;
    }
    ASSERT_FALSE(s.has_value());
    // Cutting the transfer short is the client's own doing and must not be reported as a lost
    // connection.
    EXPECT_EQ(s.error().As<ErrOffline>(), nullptr) << s.error().Text();
    EXPECT_TRUE(s.error().Text().starts_with(c.error)) << s.error().Text();
  }
  // The connection cut short does not spoil the next request.
  EXPECT_TRUE(getAccount());
}

TEST_F(ServiceTransport, TimeLimit) {
  ASSERT_TRUE(login(svc));
  // Set after the login and far below the 3000 ms delay, which the path prefix confines to the
  // account request.
  client.Timeout = std::chrono::milliseconds(500);
  svc.Control("delay",
              json::Value::Object({{"ms", json::Value::Int(3000)},
                                   {"path_prefix", json::Value::String("/v1/vault/account")}}));
  Status s = getAccount();
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().As<ErrOffline>(), nullptr);
  // Compares a prefix because libcurl's message goes on with the measured time, which varies from
  // run to run.
  EXPECT_TRUE(s.error().Text().starts_with(Cat("連不上伺服器：GET \"", svc.BaseURL(),
                                               "/v1/vault/account\": Operation timed out after ")))
      << s.error().Text();
}

TEST_F(ServiceTransport, RefusedConnectionIsOffline) {
  // Read before Stop(), so that the login attempt and the expected text use the address the
  // service had.
  const std::string base = svc.BaseURL();
  svc.Stop();
  Status s = Login(client, base, test::kAliceEmail,
                   SecretString(std::string_view(test::kAliceLoginPassword)));
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().As<ErrOffline>(), nullptr);
  EXPECT_TRUE(
      s.error().Text().starts_with(Cat("連不上伺服器：POST \"", base, "/v1/auth/login\": ")))
      << s.error().Text();
  EXPECT_EQ(s.error().Text().find(test::kAliceLoginPassword), std::string::npos);
  EXPECT_FALSE(test::FileExists(client.configPath()));
}

TEST_F(ServiceTransport, LoopbackNeverGoesThroughAProxy) {
  // A proxy that is not there: any request sent through it would fail.
  ScopedEnv a("http_proxy", "http://127.0.0.1:9");
  ScopedEnv b("https_proxy", "http://127.0.0.1:9");
  ScopedEnv c("all_proxy", "http://127.0.0.1:9");
  // Names another host, and the uppercase form is removed below, so no exemption taken from the
  // environment can be the reason that loopback requests skip the proxy.
  ScopedEnv d("no_proxy", "example.com");
  ScopedEnv e("NO_PROXY", std::nullopt);
  EXPECT_TRUE(login(svc));
}

// Starts a service with TLS for each test. There is no ready client, so each test builds one and
// points its Dir at home.
class ServiceTLS : public ::testing::Test {
 protected:
  test::TempDir home;
  VaultService svc{test::DefaultSeed(), test::ServiceOptions{.tls = true, .args = {}}};
};

TEST_F(ServiceTLS, TrustsTheCertificateFileNamedInTheEnvironment) {
  // Removed so that a certificate directory in the surrounding environment cannot decide the
  // outcome; SSL_CERT_FILE is then the one setting that differs between the two logins.
  ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
  {
    // Sits in its own block, so this override ends before the second one is made. Without the
    // service's CA the handshake fails, which counts as offline.
    ScopedEnv file("SSL_CERT_FILE", std::nullopt);
    Client c;
    c.Dir = home.path();
    Status s = Login(c, svc.BaseURL(), test::kAliceEmail,
                     SecretString(std::string_view(test::kAliceLoginPassword)));
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().As<ErrOffline>(), nullptr) << s.error().Text();
  }
  ScopedEnv file("SSL_CERT_FILE", svc.CAFile());
  Client c;
  c.Dir = home.path();
  Status s = Login(c, svc.BaseURL(), test::kAliceEmail,
                   SecretString(std::string_view(test::kAliceLoginPassword)));
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_TRUE(Do(c, "GET", "/v1/vault/account", nullptr, nullptr));
}

// The system's layout: every anchor under its subject-hash name in a directory. The issuer
// is found there; the bundle file (here one that does not exist) is not needed.
TEST_F(ServiceTLS, TrustsAHashedCertificateDirectory) {
  test::TempDir anchors;
  FILE* f = std::fopen(svc.CAFile().c_str(), "r");
  ASSERT_NE(f, nullptr);
  X509* ca = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(ca, nullptr);
  char name[16];
  // OpenSSL looks up an issuer in a directory by the hash of its subject name: eight hex digits, a
  // dot, and a number that counts up from 0 for names with the same hash. The digits, the .0 and
  // the terminating zero take 11 of the 16 bytes.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
  X509_free(ca);
  test::WriteFile(anchors.path() + "/" + name, test::ReadFile(svc.CAFile()));

  ScopedEnv file("SSL_CERT_FILE", home.path() + "/no-bundle.pem");
  ScopedEnv dir("SSL_CERT_DIR", anchors.path());
  Client c;
  c.Dir = home.path();
  Status s = Login(c, svc.BaseURL(), test::kAliceEmail,
                   SecretString(std::string_view(test::kAliceLoginPassword)));
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_TRUE(Do(c, "GET", "/v1/vault/account", nullptr, nullptr));
}

}  // namespace
}  // namespace ks::vaultclient
