// run and inject with POSIX programs and files: children started through sh with their
// statuses and signals, Ctrl-C at a pseudo-terminal, the child's exact environment, the -o
// file's permission bits, and the system's error texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "e2e/injection.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/sandbox.h"

namespace ks::test {
namespace {

constexpr std::string_view kRunUsage =
    "用法：kestrova run [--env-file FILE] -- <指令…>\n"
    "  -env-file string\n"
    "    \t額外讀取的 .env 檔（值可以是 ks:// 參照）\n";

TEST(RunWithoutVault, ExitStatusesAndStartFailures) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"run", "--", "sh", "-c", "exit 0"}, 0, "", ""},
      {{"run", "--", "sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\n", "err\n"},
      {{"run", "--", "sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, "", ""},
      {{"run", "--", "kestrova-no-such-program", "x"},
       1,
       "",
       "kestrova: exec: \"kestrova-no-such-program\": executable file not found in $PATH\n"},
      // Flags after "--" belong to the child.
      {{"run", "--", "printf", "[%s]", "--port", "3000", "--env-file"},
       0,
       "[--port][3000][--env-file]",
       ""},
      {{"run", "printf", "--port"},
       2,
       "",
       Cat("flag provided but not defined: -port\n", kRunUsage,
           "kestrova: flag provided but not defined: -port\n")},
      {{"run"}, 2, "", Cat(kRunUsage, "kestrova: 需要要執行的指令（放在 -- 後面）\n")},
      {{"run", "--"}, 2, "", Cat(kRunUsage, "kestrova: 需要要執行的指令（放在 -- 後面）\n")},
  };
  for (const Case& c : cases) {
    RunResult r = runWithoutVault(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // Nothing needed the state directory, so nothing made it.
  EXPECT_FALSE(std::filesystem::exists(dir / "no-state"));
}

TEST(RunWithoutVault, EnvFileWithoutReferences) {
  TempDir dir;
  WriteFile(dir / "app.env", "# settings\nexport  DB = \"p w\" \nFOO='from file'\n\nNEW=1\n");
  RunResult r = runWithoutVault(dir,
                                {"run", "--env-file", dir / "app.env", "--", "sh", "-c",
                                 "printf '%s|%s|%s' \"$DB\" \"$FOO\" \"$NEW\""},
                                {{"FOO", "inherited"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "p w|from file|1");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "no-state"));
}

TEST(RunWithoutVault, EnvFileErrors) {
  TempDir dir;
  WriteFile(dir / "bad.env", "A=1\n# c\nMY KEY=2\n");
  WriteFile(dir / "long.env", "A=" + std::string(64 * 1024, 'x') + "\n");
  struct Case {
    std::string file, err;
  } cases[] = {
      {dir / "missing.env",
       Cat("kestrova: open ", dir / "missing.env", ": no such file or directory\n")},
      {dir / "bad.env",
       Cat("kestrova: ", dir / "bad.env", "：第 3 行格式錯誤（要是 KEY=VALUE）\n")},
      {dir / "long.env", Cat("kestrova: ", dir / "long.env", "：第 1 行太長（超過 64 KiB）\n")},
      {dir.path(), Cat("kestrova: ", dir.path(), "：read ", dir.path(), ": is a directory\n")},
  };
  for (const Case& c : cases) {
    RunResult r =
        runWithoutVault(dir, {"run", "--env-file", c.file, "--", "touch", dir / "started"});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(FileExists(dir / "started"));
}

// Ctrl-C typed at the terminal reaches the whole foreground group: the child's trap decides
// its status, and the client, which ignores it, lives on to pass that status on.
TEST(RunWithoutVault, CtrlCReachesTheChildNotTheClient) {
  TempDir dir;
  PtyProcess p =
      PtyProcess::Spawn(KESTROVA_BIN,
                        {"run", "--", "sh", "-c",
                         "trap 'echo caught; exit 7' INT; echo ready; while :; do sleep 0.1; done"},
                        IsolatedEnv(dir / "no-state", dir.path()));
  ASSERT_TRUE(p.ReadUntil("ready")) << p.Output();
  p.Write("\x03");
  EXPECT_EQ(p.Wait(), 7) << p.Output();
  EXPECT_NE(p.Output().find("caught"), std::string::npos) << p.Output();
}

// A supervisor's stop signal sent to the client alone reaches the child; the client waits for
// it and ends with its status: the trap's, or 128 + N when the signal ended the child.
TEST(RunWithoutVault, StopSignalsArePassedToTheChild) {
  TempDir dir;
  struct Case {
    int sig;
    std::string script;
    int status;
  } cases[] = {
      {SIGTERM, "trap 'echo caught; exit 7' TERM; echo ready; while :; do sleep 0.1; done", 7},
      {SIGHUP, "trap 'echo caught; exit 8' HUP; echo ready; while :; do sleep 0.1; done", 8},
      {SIGQUIT, "trap 'echo caught; exit 9' QUIT; echo ready; while :; do sleep 0.1; done", 9},
      {SIGTERM, "echo ready $$.; exec sleep 60", 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    PtyProcess p = PtyProcess::Spawn(KESTROVA_BIN, {"run", "--", "sh", "-c", c.script},
                                     IsolatedEnv(dir / "no-state", dir.path()));
    ASSERT_TRUE(p.ReadUntil("ready")) << p.Output();
    p.Signal(c.sig);
    EXPECT_EQ(p.Wait(), c.status) << c.sig << ": " << p.Output();
    if (c.status < 128) {
      EXPECT_NE(p.Output().find("caught"), std::string::npos) << p.Output();
      continue;
    }
    // The child is gone too, not left running on its own.
    const std::string& out = p.Output();
    const size_t at = out.find("ready ");
    ASSERT_NE(at, std::string::npos) << out;
    const pid_t child =
        static_cast<pid_t>(std::stol(out.substr(at + 6, out.find('.', at) - at - 6)));
    EXPECT_NE(::kill(child, 0), 0) << "child " << child << " still runs";
    if (::kill(child, 0) == 0) ::kill(child, SIGKILL);
  }
}

TEST_F(VaultInjection, RunChildSeesTheMergedResolvedEnvironmentInOrder) {
  WriteFile(dir / "app.env", "FOO=from-file\nexport BAR='ks://個人/GitHub/username'\n");
  RunOptions o;
  o.clearEnv = true;  // only PATH and the variables below: the whole environment is known
  o.env = {{"AAA", "first"},
           {"FOO", "old"},
           {"REF", " ks://個人/GitHub/password "},
           {"TEXT", "x ks://個人/GitHub/password"},
           {"ZZZ", "last"}};
  RunResult r = vault->Run({"run", "--env-file", dir / "app.env", "--", "/usr/bin/env"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "kestrova: 已帶入 2 個機密\n");

  // The client's own environment in its order (names sorted by the test runner), with the
  // file's FOO in FOO's place, the references resolved, and the file's new BAR appended.
  std::map<std::string, std::string> base;
  for (const auto& [k, v] : o.env) base[k] = *v;
  for (const auto& [k, v] : vault->Env()) {
    if (v) base[k] = *v;
  }
  base["PATH"] = std::getenv("PATH");
  base["FOO"] = "from-file";
  base["REF"] = "gh-secret";
  std::string want;
  for (const auto& [k, v] : base) want += Cat(k, "=", v, "\n");
  want += "BAR=octo\n";
  EXPECT_EQ(r.out, want);
}

TEST_F(VaultInjection, RunPassesTheChildStatusAfterResolving) {
  RunOptions o;
  o.env = {{"DB", "ks://個人/Database/password"}};
  RunResult r = vault->Run({"run", "--", "sh", "-c", "printf '%s' \"$DB\"; exit 3"}, o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "db pass=1 {{ ks://個人/GitHub/password }}");
  EXPECT_EQ(r.err, "kestrova: 已帶入 1 個機密\n");
}

TEST_F(VaultInjection, InjectOutputFileIsOwnerOnly) {
  WriteFile(dir / "tmpl", "pw={{ ks://個人/GitHub/password }}\n");
  RunResult r = vault->Run({"inject", "-i", dir / "tmpl", "-o", dir / "new.conf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(dir / "new.conf"), "pw=gh-secret\n");
  EXPECT_EQ(FileMode(dir / "new.conf"), 0600);

  // An existing, readable-by-all file is tightened and replaced.
  WriteFile(dir / "old.conf", "an older and longer content\n");
  ASSERT_EQ(::chmod((dir / "old.conf").c_str(), 0644), 0);
  r = vault->Run({"inject", "-i", dir / "tmpl", "-o", dir / "old.conf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "old.conf"), "pw=gh-secret\n");
  EXPECT_EQ(FileMode(dir / "old.conf"), 0600);
}

TEST_F(VaultInjection, InjectFailureWritesNothing) {
  // The first reference fails; the second (ambiguous) is never looked at.
  WriteFile(dir / "tmpl", "{{ ks://個人/Nope/password }} {{ ks://*/GitHub/password }}");
  WriteFile(dir / "out.conf", "keep me\n");
  ASSERT_EQ(::chmod((dir / "out.conf").c_str(), 0644), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"inject", "-i", dir / "tmpl"},
        std::vector<std::string>{"inject", "-i", dir / "tmpl", "-o", dir / "out.conf"},
        std::vector<std::string>{"inject", "-i", dir / "tmpl", "-o", dir / "never.conf"}}) {
    RunResult r = vault->Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kestrova: 找不到「Nope」\n");
  }
  EXPECT_EQ(ReadFile(dir / "out.conf"), "keep me\n");
  EXPECT_EQ(FileMode(dir / "out.conf"), 0644);
  EXPECT_FALSE(FileExists(dir / "never.conf"));
}

TEST_F(VaultInjection, InjectErrors) {
  RunResult r = vault->Run({"inject", "-i", dir / "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Cat("kestrova: open ", dir / "missing", ": no such file or directory\n"));

  WriteFile(dir / "tmpl", "x={{ ks://個人/GitHub/password }}");
  r = vault->Run({"inject", "-i", dir / "tmpl", "-o", dir / "no/such/dir/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            Cat("kestrova: open ", dir / "no/such/dir/out", ": no such file or directory\n"));

  // The vault is opened even for a template without placeholders.
  RunResult locked = runWithoutVault(dir, {"inject"}, {});
  EXPECT_EQ(locked.status, 3);
  EXPECT_EQ(locked.err, "kestrova: 尚未登入，請先執行 kestrova login\n");
}

}  // namespace
}  // namespace ks::test
