// unlock in its POSIX form: the shell assignment it prints, the session file's permission
// bits, and the prompt at a pseudo-terminal with echo off.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/strings.h"
#include "e2e/unlock_commands.h"
#include "support/process.h"
#include "support/pty.h"

namespace ks::test {
namespace {

TEST_F(Unlock, PrintsTheAssignmentOrTheRawValue) {
  RunResult r = run({"unlock", "--password-stdin"}, Cat(kAliceVaultPassword, "\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // standard output is not a console: no hint
  ASSERT_EQ(r.out.size(), std::string_view("export KESTROVA_SESSION=\"\"\n").size() + 43) << r.out;
  EXPECT_TRUE(r.out.starts_with("export KESTROVA_SESSION=\"")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\"\n")) << r.out;
  EXPECT_EQ(test::FileMode(state + "/session.json"), 0600);

  r = run({"unlock", "--raw", "--password-stdin"}, Cat(kAliceVaultPassword, "\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.size(), 44u);
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(
      r.out.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      43u);
  EXPECT_EQ(read("session.json").find(r.out.substr(0, 43)), std::string::npos);
  // unlock refreshes the cache on the way.
  EXPECT_TRUE(exists("cache.json"));
}

TEST_F(Unlock, AtTheConsoleWithTheHint) {
  PtyProcess p = PtyProcess::Spawn(KESTROVA_BIN, {"unlock"}, options().env);
  ASSERT_TRUE(p.ReadUntil("保險箱密碼："));
  ASSERT_TRUE(p.WaitForEcho(false));
  p.Write(Cat(kAliceVaultPassword, "\r"));
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_NE(p.Output().find("export KESTROVA_SESSION=\""), std::string::npos) << p.Output();
  EXPECT_NE(
      p.Output().find("\r\n已解鎖。要在目前的 shell 生效，請改用：eval \"$(kestrova unlock)\"\r\n"),
      std::string::npos)
      << p.Output();
  EXPECT_EQ(p.Output().find(kAliceVaultPassword), std::string::npos) << "the password was echoed";
}

}  // namespace
}  // namespace ks::test
