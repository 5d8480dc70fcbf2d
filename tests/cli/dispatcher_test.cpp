// The dispatcher in-process: usage screen, unknown commands, help requests, the two commands
// it owns, and how a handler's error becomes the message and the exit status.
#include "cli/dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/flags.h"
#include "cli/handlers.h"
#include "cli/memory_io.h"
#include "support/env.h"
#include "vaultclient/errors.h"

namespace ks::cli {
namespace {

// The full usage screen, compared byte for byte. The unknown-command cases append it to their own
// message, so a reworded command line in the dispatcher has to be repeated here or both tests
// fail.
const std::string kUsage =
    "kestrova — 松果匣保險箱命令列工具\n"
    "\n"
    "用法：kestrova <指令> [參數]\n"
    "\n"
    "  login       登入松果匣帳號\n"
    "  logout      登出並刪除本機所有資料\n"
    "  unlock      解鎖保險箱，輸出 export KESTROVA_SESSION=…\n"
    "  lock        鎖定（刪除 session）\n"
    "  status      目前登入與解鎖狀態\n"
    "  sync        從伺服器同步（只存密文）\n"
    "  list        列出項目（不顯示機密）\n"
    "  get         取出一個欄位（預設：密碼／私鑰／金鑰）\n"
    "  totp        目前的兩步驟驗證碼\n"
    "  read        讀取一個參照\n"
    "  run         把值是 ks:// 的環境變數換成機密後執行指令\n"
    "  inject      把樣板裡的 {{ ks://… }} 換成機密\n"
    "  ssh-config  產生 ssh config（--write 寫入 ~/.ssh）\n"
    "  ssh-agent   在本機跑 SSH agent，載入保險箱裡的金鑰\n"
    "  aws         AWS credential_process 輸出\n"
    "  bt          寶塔 API 簽章（request_time / request_token）\n"
    "  add         新增項目\n"
    "  import      匯入現有的 ssh config、私鑰與 known_hosts（預設 ~/.ssh）\n"
    "  version     版本\n"
    "\n"
    "先登入再解鎖：  kestrova login && eval \"$(kestrova unlock)\"\n"
    "各指令說明：    kestrova <指令> --help\n";

// Standard output and error stay apart because unlock's output is meant for eval: help or an error
// text that slipped into out would be run by the shell.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Sets just the io member, so the rest of Runtime, including the state directory opener, keeps its
// defaults. Use it for arguments that are settled before a state directory is needed; runSeamed
// covers the others.
Outcome run(const std::vector<std::string>& args) {
  test::MemoryIO m;
  int status = Run({.io = m.io()}, args);
  return {status, m.out, m.err};
}

TEST(Dispatch, UsageScreen) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // An empty command line is a usage error with status 2, while asking for the screen succeeds
  // with 0. Words after the help request are ignored: "--help login" gives the general screen, not
  // the one for login.
  const Case cases[] = {
      {{}, 2}, {{"help"}, 0}, {{"help", "extra"}, 0}, {{"-h"}, 0}, {{"--help", "login"}, 0}};
  for (const Case& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, kUsage);
  }
}

TEST(Dispatch, UnknownCommand) {
  struct Case {
    std::string word;
    std::string shown;
  };
  // The word is shown quoted and escaped, so a tab appears as \t and a quote as \", while Chinese
  // text stays readable. Matching is exact: "LOGIN" and "-help" are unknown although "login" and
  // "--help" exist. An empty word is still a command word, so it gets the message rather than the
  // bare screen.
  const Case cases[] = {{"-help", "\"-help\""},
                        {"LOGIN", "\"LOGIN\""},
                        {"", "\"\""},
                        {"a\tb\"c", "\"a\\tb\\\"c\""},
                        {"登入", "\"登入\""}};
  for (const Case& c : cases) {
    Outcome o = run({c.word, "x"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "kestrova: 不認得的指令 " + c.shown + "\n\n" + kUsage);
  }
}

TEST(Dispatch, Version) {
  // Arguments after version are not parsed: neither --help nor an undefined flag changes the
  // output or the status.
  for (const auto& args :
       {std::vector<std::string>{"version"}, {"version", "--help"}, {"version", "-bogus", "x"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "kestrova 1.2.14\n");
    EXPECT_EQ(o.err, "");
  }
}

TEST(Dispatch, SSHAgentHelpAndPlatformText) {
  Outcome o = run({"ssh-agent", "--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  // The flag that takes a value shows its type after the name, unlike the switches of unlock
  // below. Help text goes to standard error even when it was asked for.
  EXPECT_EQ(o.err,
            "用法：kestrova ssh-agent [--socket PATH]\n"
            "  -socket string\n    \tagent socket 的路徑（預設是狀態資料夾裡的 agent.sock）\n");
  // The platform is passed as an argument, so the Windows text can be checked on whatever system
  // runs the tests.
  EXPECT_EQ(sshAgentUnavailable(true),
            "Windows 上的 SSH agent 由松果匣桌面版提供，命令列版只支援 macOS / Linux");
}

TEST(Dispatch, CommandHelpAndFlagErrors) {
  const std::string unlockHelp =
      "用法：kestrova unlock [--raw] [--password-stdin]\n"
      "  -password-stdin\n    \t從 stdin 讀保險箱密碼\n"
      "  -raw\n    \t只輸出 session 值\n";
  Outcome help = run({"unlock", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err, unlockHelp);

  Outcome bad = run({"unlock", "--bogus"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  // The flag error is expected twice: first from parsing, followed by the command's help, then
  // once more as the final message with the "kestrova: " prefix. The flag is reported with one
  // dash although it was typed with two.
  EXPECT_EQ(bad.err, "flag provided but not defined: -bogus\n" + unlockHelp +
                         "kestrova: flag provided but not defined: -bogus\n");
}

// A run whose state directory opener is replaced: it notes the depth it was asked for and
// fails.
struct Seamed {
  int status = 0;
  std::string out;
  std::string err;
  // Depths in the order they were requested. Empty means the command ended before opening
  // anything, and a second open would show as an extra element.
  std::vector<Depth> opened;
};

Seamed runSeamed(const std::vector<std::string>& args) {
  Seamed r;
  test::MemoryIO m;
  // Records the depth first and then fails, which ends the command at that point, so the cases
  // need no login and no running service. The lambda holds r by reference, so Run has to finish
  // before r is returned.
  Runtime rt{.io = m.io(), .open = [&r](const IO&, Depth d) -> Result<Opened> {
               r.opened.push_back(d);
               return Fail("開不了");
             }};
  r.status = Run(rt, args);
  r.out = m.out;
  r.err = m.err;
  return r;
}

TEST(Dispatch, CommandsOpenTheirDepthOnceTheirArgumentsAreChecked) {
  test::ScopedEnv ref("KESTROVA_TEST_REFERENCE", "ks://個人/項目/password");
  struct Case {
    std::vector<std::string> args;
    std::vector<Depth> opened;
    int status;
    std::string err;
  };
  const std::string failed = "kestrova: 開不了\n";
  // Session and account commands stop at Client, unlock and sync need LoggedIn, and those that
  // read items need State. The opener's failure surfaces as status 1 with its text unchanged. The
  // inject case opens State even though its template, /dev/null, is empty.
  const Case cases[] = {
      {{"login", "--email", "a@example.com"}, {Depth::Client}, 1, failed},
      {{"logout"}, {Depth::Client}, 1, failed},
      {{"lock"}, {Depth::Client}, 1, failed},
      {{"status"}, {Depth::Client}, 1, failed},
      {{"unlock", "--password-stdin"}, {Depth::LoggedIn}, 1, failed},
      {{"sync"}, {Depth::LoggedIn}, 1, failed},
      {{"list", "--json"}, {Depth::State}, 1, failed},
      {{"get", "q"}, {Depth::State}, 1, failed},
      {{"totp", "q", "--watch"}, {Depth::State}, 1, failed},
      {{"read", "ks://*/q/password"}, {Depth::State}, 1, failed},
      {{"run", "--", "true"}, {Depth::State}, 1, failed},
      {{"inject", "-i", "/dev/null"}, {Depth::State}, 1, failed},
      {{"aws", "q"}, {Depth::State}, 1, failed},
      {{"bt", "q", "--", "true"}, {Depth::State}, 1, failed},
      // Help, flag and argument errors come before the state directory is touched.
      {{"lock", "-h"}, {}, 0, "用法：kestrova lock\n"},
      {{"sync", "--bogus"},
       {},
       2,
       "flag provided but not defined: -bogus\n用法：kestrova sync\n"
       "kestrova: flag provided but not defined: -bogus\n"},
      {{"read", "q"}, {}, 2, "kestrova: 參照必須是 ks://保險箱/項目/欄位：\"q\"\n"},
      {{"version"}, {}, 0, ""},
  };
  for (const Case& c : cases) {
    Seamed r = runSeamed(c.args);
    // Comparing the whole vector checks both the depth and the number of opens.
    EXPECT_EQ(r.opened, c.opened) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, c.args[0] == "version" ? "kestrova 1.2.14\n" : "") << c.args[0];
  }
}

TEST(ReportError, StatusAndMessage) {
  // Kept in a named variable because one case below passes its address as the wrapped cause.
  const Error ambiguous = Error::Kind("「x」符合多個項目", vaultclient::AmbiguousError{});
  struct Case {
    Error err;
    int status;
    std::string printed;
  };
  // A plain error gives 1, fail(n) gives n, and wrapping adds text in front without losing the
  // status: "外層: " around fail(3, "鎖住了") still ends with 3. Without an exitError the kind decides,
  // so an ambiguous query gives 2 and a missing login 3.
  const Case cases[] = {
      {Error("boom"), 1, "kestrova: boom\n"},
      {Error("第一行\n第二行"), 1, "kestrova: 第一行\n第二行\n"},
      {fail(2, "需要一個查詢字"), 2, "kestrova: 需要一個查詢字\n"},
      {Error::Wrap("外層: ", fail(3, "鎖住了")), 3, "kestrova: 外層: 鎖住了\n"},
      {fail(1, "已取消"), 1, "kestrova: 已取消\n"},
      {Error::Wrap("查詢: ", ambiguous), 2, "kestrova: 查詢: 「x」符合多個項目\n"},
      {vaultclient::ErrNotLoggedIn, 3, "kestrova: 尚未登入，請先執行 kestrova login\n"},
      {Error::Wrap("同步: ", Error::Wrap("x: ", vaultclient::ErrNotLoggedIn)), 3,
       "kestrova: 同步: x: 尚未登入，請先執行 kestrova login\n"},
      // A different error with the same text is not the login sentinel.
      {Error("尚未登入，請先執行 kestrova login"), 1,
       "kestrova: 尚未登入，請先執行 kestrova login\n"},
      // An exitError decides before any kind it wraps.
      {Error::Kind("四", exitError{4}, &ambiguous), 4, "kestrova: 四\n"},
      // A child's status passed on: no message at all.
      {exitSilently(7), 7, ""},
      {Error::Wrap("ctx: ", exitSilently(9)), 9, ""},
      {ErrHelp, 0, ""},
      {Error::Wrap("x: ", ErrHelp), 0, ""},
  };
  for (const Case& c : cases) {
    test::MemoryIO cap;
    // The prefix is printed once, before the first line of a multi-line message, and one newline
    // closes the text. A silent exit or a help request prints nothing, not even the prefix.
    EXPECT_EQ(reportError(c.err, cap.errSink()), c.status) << c.err.Text();
    EXPECT_EQ(cap.err, c.printed);
    EXPECT_EQ(cap.out, "");
  }
}

}  // namespace
}  // namespace ks::cli
