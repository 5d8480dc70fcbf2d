// The command shell as the built program: usage screen, unknown commands, command help,
// flag errors, and the version command, with whole outputs and statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/dispatcher.h"
#include "support/process.h"

namespace ks::test {
namespace {

// The usage screen as the dispatcher writes it (its exact text is checked in the cli tests).
std::string usageScreen() {
  std::string err;
  // Appending keeps the screen whole even if the dispatcher hands it over in several pieces.
  cli::usage([&err](std::string_view t) { err.append(t); });
  return err;
}

TEST(Shell, UsageScreen) {
  const std::string usage = usageScreen();
  // The expected text comes from the dispatcher's own code, so an empty screen on both sides would
  // compare equal. Requiring one known line first rules that out.
  ASSERT_NE(usage.find("  ssh-config  產生 ssh config"), std::string::npos);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // No command at all is a usage error, status 2, while asking for help gives 0. Arguments after
  // the help word change nothing, and the screen goes to standard error in every case.
  const Case cases[] = {{{}, 2}, {{"help", "extra"}, 0}, {{"-h"}, 0}, {{"--help", "x", "y"}, 0}};
  for (const Case& c : cases) {
    RunResult r = Kestrova(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
  }
}

TEST(Shell, UnknownCommands) {
  const std::string usage = usageScreen();
  // "-help" with one dash is not among the spellings of help, and command names are matched by
  // case, so both are reported as typed, ahead of the usage screen.
  for (const std::string word : {"-help", "LOGIN"}) {
    RunResult r = Kestrova({word});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kestrova: 不認得的指令 \"" + word + "\"\n\n" + usage);
  }
}

// Requested help succeeds but still leaves standard output empty. The flags are listed by name
// (email, password-stdin, server), not in the order of the usage line.
TEST(Shell, LoginHelp) {
  RunResult r = Kestrova({"login", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "用法：kestrova login [--server URL] [--email EMAIL] [--password-stdin]\n"
            "  -email string\n"
            "    \t帳號 email\n"
            "  -password-stdin\n"
            "    \t從 stdin 讀登入密碼\n"
            "  -server string\n"
            "    \t伺服器網址（預設 https://vault.songguo.app，或環境變數 KESTROVA_SERVER）\n");
}

TEST(Shell, UnknownFlagShownTwice) {
  RunResult r = Kestrova({"unlock", "--bogus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // The error stands bare above the command's help and again below it with the program's prefix.
  // The flag typed as --bogus is reported with one dash.
  EXPECT_EQ(r.err,
            "flag provided but not defined: -bogus\n"
            "用法：kestrova unlock [--raw] [--password-stdin]\n"
            "  -password-stdin\n"
            "    \t從 stdin 讀保險箱密碼\n"
            "  -raw\n"
            "    \t只輸出 session 值\n"
            "kestrova: flag provided but not defined: -bogus\n");
}

TEST(Shell, Version) {
  // The first element spells out its type because auto cannot deduce one from bare nested braces;
  // the second list is then converted to it. With --help, version still prints only the version.
  for (const auto& args : {std::vector<std::string>{"version"}, {"version", "--help"}}) {
    RunResult r = Kestrova(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kestrova 1.2.14\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Shell, VersionWithoutStandardInput) {
  RunOptions opts;
  // The command needs no input, so a child without standard input must print the same line and
  // succeed.
  opts.closeStdin = true;
  RunResult r = Kestrova({"version"}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kestrova 1.2.14\n");
}

}  // namespace
}  // namespace ks::test
