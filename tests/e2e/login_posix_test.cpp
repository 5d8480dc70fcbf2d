// login and logout where POSIX systems alone show it: cli.json's permission bits and this
// system's device name, the prompts at a pseudo-terminal with echo off, and the system's error
// texts for state files that cannot be read or removed.
#include <gtest/gtest.h>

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
#include "support/pty.h"
#include "support/service.h"

namespace ks::test {
namespace {

// The tests drive the client against the fixture's local service, then check both sides: the files
// under `state` and the requests the service logged. The Login tests start with no state
// directory, so the login itself has to create it. The Logout tests first put state files in
// place, by a real login or by hand, and then make a removal or a read fail.
TEST_F(Login, SuccessWritesTheConfiguration) {
  const int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  RunResult r = loginAlice();
  EXPECT_EQ(r.err, loggedInLine(kAliceEmail, svc.BaseURL()));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);

  const std::string text = ReadFile(state + "/cli.json");
  // The comparison ends where the access token's value begins, since that value is not known
  // beforehand.
  EXPECT_TRUE(text.starts_with(Cat("{\n  \"server\": ", json::Quote(svc.BaseURL()),
                                   ",\n  \"email\": \"", kAliceEmail, "\",\n  \"user_id\": \"",
                                   kAliceID, "\",\n  \"access_token\": \"")))
      << text;
  EXPECT_FALSE(text.ends_with("\n"));
  json::Value c = config();
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.Members()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"server", "email", "user_id", "access_token",
                                            "refresh_token", "expires_at"}));
  EXPECT_FALSE(cfg("access_token").empty());
  EXPECT_FALSE(cfg("refresh_token").empty());
  Result<ks::Time> expires = ParseRFC3339(cfg("expires_at"));
  ASSERT_TRUE(expires.has_value());
  // `before` was taken ahead of the login, so a one-hour token expires at about `before` + 3600.
  // With `before` at 1000, 4595 to 4660 passes, which leaves room for a slow run.
  EXPECT_GE(expires->sec, before + 3600 - 5);
  EXPECT_LE(expires->sec, before + 3600 + 60);
  EXPECT_EQ(FileMode(state + "/cli.json"), 0600);
  EXPECT_EQ(FileMode(state), 0700);

  // The login request: the typed e-mail and password, this device, no bearer token.
  std::vector<json::Value> logins = logOf("/v1/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].Find("headers")->Find("Authorization"), nullptr);
  auto body = json::Parse(logins[0].Find("body")->AsString());
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->Find("email")->AsString(), kAliceEmail);
  EXPECT_EQ(body->Find("password")->AsString(), kAliceLoginPassword);
  EXPECT_TRUE(body->Find("device")->AsString().starts_with("kestrova CLI linux"));
}

TEST_F(Login, AtTheConsole) {
  PtyProcess p = PtyProcess::Spawn(KESTROVA_BIN, {"login"}, Env({.server = svc.BaseURL()}));
  ASSERT_TRUE(p.ReadUntil("Email："));
  p.Write("  alice@example.com \r");
  ASSERT_TRUE(p.ReadUntil("登入密碼："));
  ASSERT_TRUE(p.WaitForEcho(false));
  p.Write(Cat(kAliceLoginPassword, "\r"));
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_NE(p.Output().find(Cat("已登入 ", kAliceEmail, "（", svc.BaseURL(), "）")),
            std::string::npos)
      << p.Output();
  EXPECT_EQ(p.Output().find(kAliceLoginPassword), std::string::npos) << "the password was echoed";
  EXPECT_EQ(cfg("email"), kAliceEmail);
}

TEST_F(Logout, ReportsAFileThatCouldNotBeRemoved) {
  // The login also creates the state directory that the next writes need, and the cli.json whose
  // removal is checked later.
  ASSERT_EQ(loginAlice().status, 0);
  WriteFile(state + "/session.json", "{}");
  // A non-empty directory where the cache should be cannot be removed.
  std::filesystem::create_directories(state + "/cache.json/inside");
  RunResult r = run({"logout"});
  EXPECT_EQ(r.err, Cat("kestrova: 刪除 ", state, "/cache.json: directory not empty\n"));
  EXPECT_EQ(r.status, 1);
  // Every other removal was still made.
  EXPECT_FALSE(FileExists(state + "/cli.json"));
  EXPECT_FALSE(FileExists(state + "/session.json"));

  // The first failure is the one reported.
  std::filesystem::create_directories(state + "/session.json/inside");
  // cache.json/inside is still there from the first run, so two removals now fail. Naming
  // session.json shows that it is tried before cache.json.
  r = run({"logout"});
  EXPECT_EQ(r.err, Cat("kestrova: 刪除 ", state, "/session.json: directory not empty\n"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(Logout, RefusesAnUnreadableConfiguration) {
  std::filesystem::create_directories(state);
  // This is valid JSON, but `yesterday` is not an RFC 3339 time, so reading the configuration
  // fails. Logout then stops with an error and leaves the file in place.
  WriteFile(state + "/cli.json", R"({"server":"https://x","expires_at":"yesterday"})");
  RunResult r = run({"logout"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(Cat("kestrova: 讀取 ", state, "/cli.json: "))) << r.err;
  EXPECT_TRUE(FileExists(state + "/cli.json"));
}

}  // namespace
}  // namespace ks::test
