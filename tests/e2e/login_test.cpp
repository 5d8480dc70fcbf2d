// login and logout as the built program against the local vault service: the success and
// failure messages, exit statuses, which server is chosen, cli.json, and which state files
// survive a change of account or a logout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "base/time.h"
#include "e2e/login_commands.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

constexpr std::string_view kLoggedOut = "已登出，本機資料已刪除\n";
// A loopback address where nothing listens.
constexpr std::string_view kDeadServer = "http://127.0.0.1:1";

TEST_F(Login, ServerChoice) {
  // The flag wins over KESTROVA_SERVER.
  RunResult r = run(
      {"login", "--server", svc.BaseURL(), "--email", std::string(kAliceEmail), "--password-stdin"},
      Cat(kAliceLoginPassword, "\n"), {{"KESTROVA_SERVER", std::string(kDeadServer)}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cfg("server"), svc.BaseURL());

  // Without the flag the stored server is used ...
  svc.ClearLog();
  r = run({"login", "--email", std::string(kAliceEmail), "--password-stdin"},
          Cat(kAliceLoginPassword, "\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(logOf("/v1/auth/login").size(), 1u);

  // ... unless KESTROVA_SERVER names one, which wins over the stored server.
  r = run({"login", "--email", std::string(kAliceEmail), "--password-stdin"},
          Cat(kAliceLoginPassword, "\n"), {{"KESTROVA_SERVER", std::string(kDeadServer)}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with(Cat("kestrova: 連不上伺服器：POST \"", kDeadServer, "/v1/auth/login\": ")))
      << r.err;
  EXPECT_EQ(cfg("server"), svc.BaseURL());  // a failed login leaves the configuration alone

  // An empty KESTROVA_SERVER counts as unset.
  r = run({"login", "--email", std::string(kAliceEmail), "--password-stdin"},
          Cat(kAliceLoginPassword, "\n"), {{"KESTROVA_SERVER", ""}});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Login, HelpShowsTheDefaultServer) {
  RunResult r = run({"login", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "用法：kestrova login [--server URL] [--email EMAIL] [--password-stdin]\n"
            "  -email string\n"
            "    \t帳號 email\n"
            "  -password-stdin\n"
            "    \t從 stdin 讀登入密碼\n"
            "  -server string\n"
            "    \t伺服器網址（預設 https://vault.songguo.app，或環境變數 KESTROVA_SERVER）\n");
}

TEST_F(Login, TrimsTheServerURLAndTheEmail) {
  RunResult r = run({"login", "--server", Cat("  ", svc.BaseURL(), "///  "), "--email",
                     "  ALICE@example.com \t", "--password-stdin"},
                    Cat(kAliceLoginPassword, "\n"));
  // The line shows the stored server and the e-mail as the server returned it.
  EXPECT_EQ(r.err, loggedInLine(kAliceEmail, svc.BaseURL()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(cfg("server"), svc.BaseURL());
  EXPECT_EQ(cfg("email"), kAliceEmail);
  auto body = json::Parse(logOf("/v1/auth/login").at(0).Find("body")->AsString());
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->Find("email")->AsString(), "ALICE@example.com");
}

TEST_F(Login, PasswordIsTakenExactlyAsRead) {
  // Trailing spaces belong to the password, so this one is wrong.
  RunResult r = loginAs(kAliceEmail, Cat(kAliceLoginPassword, "  "), svc.BaseURL());
  EXPECT_EQ(r.status, 1);
  r = loginAs(kAliceEmail, Cat(kAliceLoginPassword, "\r"), svc.BaseURL());
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Login, Failures) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string in;
    std::string err;
    int status;
    bool requested;  // whether the service saw a login
  };
  const std::string base = svc.BaseURL();
  const std::vector<Case> cases = {
      {"wrong password",
       {"login", "--server", base, "--email", "alice@example.com", "--password-stdin"},
       "not-the-password\n",
       "kestrova: 帳號或密碼錯誤\n",
       1,
       true},
      {"unknown account",
       {"login", "--server", base, "--email", "carol@example.com", "--password-stdin"},
       "login-pass\n",
       "kestrova: 帳號或密碼錯誤\n",
       1,
       true},
      {"no e-mail with --password-stdin",
       {"login", "--server", base, "--password-stdin"},
       "login-pass\n",
       "kestrova: 需要 --email\n",
       2,
       false},
      {"no e-mail and no console",
       {"login", "--server", base},
       "alice@example.com\nlogin-pass\n",
       "kestrova: 需要 --email\n",
       2,
       false},
      {"no console for the password",
       {"login", "--server", base, "--email", "alice@example.com"},
       "login-pass\n",
       "kestrova: 需要輸入密碼，但目前不是互動終端機（可改用 --password-stdin）\n",
       3,
       false},
      {"empty password input",
       {"login", "--server", base, "--email", "alice@example.com", "--password-stdin"},
       "",
       "kestrova: EOF\n",
       1,
       false},
      {"plain http to another host",
       {"login", "--server", "http://vault.example.com", "--email", "a@b", "--password-stdin"},
       "pw\n",
       "kestrova: 伺服器網址必須是 https://（本機測試可用 http://localhost）\n",
       1,
       false},
      {"no scheme",
       {"login", "--server", "vault.example.com", "--email", "a@b", "--password-stdin"},
       "pw\n",
       "kestrova: 伺服器網址必須是 https://（本機測試可用 http://localhost）\n",
       1,
       false},
      {"nothing left of the URL",
       {"login", "--server", " // ", "--email", "a@b", "--password-stdin"},
       "pw\n",
       "kestrova: 需要伺服器網址（--server）\n",
       1,
       false},
  };
  for (const Case& c : cases) {
    svc.ClearLog();
    RunResult r = run(c.args, c.in);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(logOf("/v1/auth/login").size(), c.requested ? 1u : 0u) << c.name;
    EXPECT_FALSE(FileExists(state)) << c.name;
  }
}

// An answer without the user or a token is refused, and an existing login stays as it was.
TEST_F(Login, IncompleteAnswerChangesNothing) {
  ASSERT_EQ(loginAlice().status, 0);
  const std::string before = ReadFile(state + "/cli.json");
  const std::string token =
      R"("access_token":"a","refresh_token":"r","expires_at":"2030-01-01T00:00:00Z")";
  const struct {
    std::string body, missing;
  } cases[] = {
      {"{}", "user.id"},
      {Cat(R"({"user":{"email":"alice@example.com"},)", token, "}"), "user.id"},
      {R"({"user":{"id":"u1"},"refresh_token":"r"})", "access_token"},
      {R"({"user":{"id":"u1"},"access_token":"a","refresh_token":""})", "refresh_token"},
  };
  for (const auto& c : cases) {
    svc.Control("inject",
                json::Value::Object({{"path_prefix", json::Value::String("/v1/auth/login")},
                                     {"status", json::Value::Int(200)},
                                     {"body", json::Value::String(c.body)}}));
    RunResult r = loginAlice();
    EXPECT_EQ(r.err, Cat("kestrova: 伺服器回應格式錯誤: 缺少 ", c.missing, "\n")) << c.body;
    EXPECT_EQ(r.status, 1) << c.body;
    EXPECT_EQ(ReadFile(state + "/cli.json"), before) << c.body;
  }
}

TEST_F(Login, ServerDown) {
  const std::string base = svc.BaseURL();
  svc.Stop();
  RunResult r = loginAs(kAliceEmail, kAliceLoginPassword, base);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(Cat("kestrova: 連不上伺服器：POST \"", base, "/v1/auth/login\": ")))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("\n"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_EQ(r.err.find(kAliceLoginPassword), std::string::npos);
  EXPECT_FALSE(FileExists(state));
}

TEST_F(Login, AsAnotherAccountRemovesSessionAndCache) {
  ASSERT_EQ(loginAlice().status, 0);
  WriteFile(state + "/session.json", "{}");
  WriteFile(state + "/cache.json", "{}");
  // The same account again keeps both.
  ASSERT_EQ(loginAlice().status, 0);
  EXPECT_TRUE(FileExists(state + "/session.json"));
  EXPECT_TRUE(FileExists(state + "/cache.json"));
  // Another account removes both.
  RunResult r = loginAs(kBobEmail, kBobLoginPassword, svc.BaseURL());
  EXPECT_EQ(r.err, loggedInLine(kBobEmail, svc.BaseURL()));
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(FileExists(state + "/session.json"));
  EXPECT_FALSE(FileExists(state + "/cache.json"));
  EXPECT_EQ(cfg("user_id"), kBobID);
}

TEST_F(Login, OverTLS) {
  VaultService tls(DefaultSeed(), ServiceOptions{.tls = true, .args = {}});
  // Without the test CA the certificate is not trusted.
  RunResult r = loginAs(kAliceEmail, kAliceLoginPassword, tls.BaseURL());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(
      Cat("kestrova: 連不上伺服器：POST \"", tls.BaseURL(), "/v1/auth/login\": ")))
      << r.err;
  EXPECT_FALSE(FileExists(state));
  // With it (SSL_CERT_FILE), the login goes through.
  r = run({"login", "--email", std::string(kAliceEmail), "--password-stdin"},
          Cat(kAliceLoginPassword, "\n"), tls.ClientEnv());
  EXPECT_EQ(r.err, loggedInLine(kAliceEmail, tls.BaseURL()));
  EXPECT_EQ(r.status, 0);
}

TEST_F(Logout, RemovesTheStateFilesAndEndsTheLogin) {
  ASSERT_EQ(loginAlice().status, 0);
  const std::string refreshToken = cfg("refresh_token");
  WriteFile(state + "/session.json", "{}");
  WriteFile(state + "/cache.json", "{}");
  WriteFile(state + "/known_hosts", "keep me");
  svc.ClearLog();
  RunResult r = run({"logout", "ignored", "words"});
  EXPECT_EQ(r.err, kLoggedOut);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  for (const char* f : {"cli.json", "session.json", "cache.json"})
    EXPECT_FALSE(FileExists(state + "/" + f)) << f;
  EXPECT_EQ(ReadFile(state + "/known_hosts"), "keep me");

  std::vector<json::Value> logouts = logOf("/v1/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].Find("headers")->Find("Authorization"), nullptr);
  EXPECT_EQ(logouts[0].Find("body")->AsString(),
            Cat(R"({"refresh_token":)", json::Quote(refreshToken), "}"));
  // The server ended the login: the refresh token no longer works.
  HTTPReply refreshed = svc.Call("POST", "/v1/auth/refresh",
                                 Cat(R"({"refresh_token":)", json::Quote(refreshToken), "}"));
  EXPECT_EQ(refreshed.status, 401);

  // Logging out again, with nothing left, still succeeds.
  r = run({"logout"});
  EXPECT_EQ(r.err, kLoggedOut);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Logout, WorksWithTheServerDown) {
  ASSERT_EQ(loginAlice().status, 0);
  WriteFile(state + "/session.json", "{}");
  WriteFile(state + "/cache.json", "{}");
  svc.Stop();
  RunResult r = run({"logout"});
  EXPECT_EQ(r.err, kLoggedOut);
  EXPECT_EQ(r.status, 0);
  for (const char* f : {"cli.json", "session.json", "cache.json"})
    EXPECT_FALSE(FileExists(state + "/" + f)) << f;
}

TEST_F(Logout, WithoutAnyState) {
  RunResult r = run({"logout"});
  EXPECT_EQ(r.err, kLoggedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(FileExists(state));
}

TEST_F(Logout, NeverSendsTheTokenToAPlainTextServer) {
  // A hand-edited cli.json pointing at a plain-http server that is not this machine: the
  // logout call is not made, the local files go anyway.
  std::filesystem::create_directories(state);
  WriteFile(
      state + "/cli.json",
      R"({"server":"http://vault.example.com","email":"a@b","user_id":"u","access_token":"at",)"
      R"("refresh_token":"rt","expires_at":"2030-01-01T00:00:00Z"})");
  RunResult r = run({"logout"}, "", {{"http_proxy", svc.BaseURL()}, {"HTTP_PROXY", svc.BaseURL()}});
  EXPECT_EQ(r.err, kLoggedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(svc.Log().empty());  // nothing went out, not even through a proxy
  EXPECT_FALSE(FileExists(state + "/cli.json"));
}

}  // namespace
}  // namespace ks::test
