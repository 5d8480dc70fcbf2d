// totp --watch on a pseudo-terminal: the self-refreshing line until Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>

#include "e2e/reading_vault.h"
#include "support/process.h"
#include "support/pty.h"

namespace ks::test {
namespace {

using namespace std::chrono_literals;

TEST_F(Reading, TOTPWatchRedrawsUntilCtrlC) {
  PtyProcess::Env env;
  for (const auto& [k, v] : vault().Env()) env[k] = v;
  PtyProcess p = PtyProcess::Spawn(KESTROVA_BIN, {"totp", "--watch", "雲端 2FA"}, env);
  // The first line at once, then at least one redraw of it.
  ASSERT_TRUE(p.ReadUntil(" 秒 ")) << p.Output();
  // The end of the first frame: a redraw that came at once may already have been read with it.
  const size_t first = p.Output().find(" 秒 ") + std::string_view(" 秒 ").size();
  ASSERT_TRUE(p.ReadUntil(" 秒 \r雲端 2FA  ", 5s)) << p.Output();
  ASSERT_GT(p.Output().size(), first);
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0);
  const std::string out = p.Output();
  // Every frame "\r<title>  <code>  剩 NN 秒 ", then the line feed (shown as \r\n).
  static const std::regex frames("(\r雲端 2FA  [0-9]{6}  剩 [ 1-3][0-9] 秒 ){2,}\r\n");
  EXPECT_TRUE(std::regex_match(out, frames)) << out;
  // The last frame shows the code of its step.
  const size_t last = out.rfind("\r雲端 2FA  ");
  const std::string code = out.substr(last + std::string("\r雲端 2FA  ").size(), 6);
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(code == cloudCodeAt(now) || code == cloudCodeAt(now - 2s)) << code;
}

}  // namespace
}  // namespace ks::test
