// The command shell where POSIX systems alone show it: the ssh-agent command, and the
// terminal's mode left as it was found.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "support/process.h"
#include "support/pty.h"

namespace ks::test {
namespace {

TEST(Shell, SSHAgentWithoutASession) {
  RunOptions opts;
  opts.env = {{"KESTROVA_SESSION", std::nullopt}};
  RunResult r = Kestrova({"ssh-agent", "--socket", "/nonexistent/agent.sock"}, opts);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kestrova: 保險箱已鎖定：先執行 eval \"$(kestrova unlock)\"\n");
}

TEST(Shell, OnATerminal) {
  PtyProcess p = PtyProcess::Spawn(KESTROVA_BIN, {"version"});
  const termios& before = p.InitialMode();
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Output(), "kestrova 1.2.14\r\n");
  termios after = p.Mode();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

}  // namespace
}  // namespace ks::test
