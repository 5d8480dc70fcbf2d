// login and logout where POSIX systems alone show it: the prompts at a pseudo-terminal with
// echo off, and the system's error text for a file that cannot be removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/strings.h"
#include "e2e/login_commands.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/service.h"

namespace ks::test {
namespace {

TEST_F(Login, AtTheConsole) {
  std::map<std::string, std::optional<std::string>> env = {
      {"KESTROVA_HOME", state}, {"HOME", root / "home"}, {"KESTROVA_SERVER", svc.BaseURL()}};
  PtyProcess p = PtyProcess::Spawn(KESTROVA_BIN, {"login"}, env);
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
  r = run({"logout"});
  EXPECT_EQ(r.err, Cat("kestrova: 刪除 ", state, "/session.json: directory not empty\n"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(Logout, RefusesAnUnreadableConfiguration) {
  std::filesystem::create_directories(state);
  WriteFile(state + "/cli.json", R"({"server":"https://x","expires_at":"yesterday"})");
  RunResult r = run({"logout"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(Cat("kestrova: 讀取 ", state, "/cli.json: "))) << r.err;
  EXPECT_TRUE(FileExists(state + "/cli.json"));
}

}  // namespace
}  // namespace ks::test
