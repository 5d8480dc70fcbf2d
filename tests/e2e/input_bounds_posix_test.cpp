// The files a user names that are read whole (add ssh --key-file, run --env-file, inject -i
// and inject's standard input) against sources larger than their bounds: regular files,
// pipes one byte over, and /dev/zero, which never ends. Pipes and process substitution
// within the bound are read as files are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "e2e/injection.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace ks::test {
namespace {

// The cases build their sizes from these two bounds, but the expected messages spell out 256 KiB
// and 64 MiB as text, so a changed bound needs both edited.
constexpr size_t kKeyBound = 256 * 1024;
constexpr size_t kTemplateBound = 64 * 1024 * 1024;

// A shell script run by bash with $KS the built program and $D the test's directory.
RunResult shell(const TempDir& dir, const std::string& script,
                std::map<std::string, std::optional<std::string>> env) {
  RunOptions o;
  // KS and D are set after the caller's map is moved in, so they replace entries of the same name.
  o.env = std::move(env);
  o.env["KS"] = KESTROVA_BIN;
  o.env["D"] = dir.path();
  // The scripts need bash for <(...). Without pipefail a pipeline's status is its last command's,
  // so a head cut off by a closed pipe does not count.
  return Run("/bin/bash", {"-c", script}, o);
}

RunResult loggedOut(const TempDir& dir, const std::string& script) {
  return shell(dir, script,
               IsolatedEnv(dir / "no-state", dir.path(), {.server = "http://127.0.0.1:1"}));
}

struct Case {
  std::string script;
  std::string err;
};

// Runs each script logged out and expects status 1 with only the size message. A logged-out inject
// would otherwise end with status 3 and ask for a login, so this also pins that the input is read
// first.
void expectRefused(const TempDir& dir, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    RunResult r = loggedOut(dir, c.script);
    EXPECT_EQ(r.status, 1) << c.script;
    EXPECT_EQ(r.out, "") << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
  }
  // Checked once after all the cases: no run reached its touch command, and none created the state
  // directory.
  EXPECT_FALSE(FileExists(dir / "started"));
  EXPECT_FALSE(FileExists(dir / "no-state"));
}

TEST(InputBounds, OneByteOverTheBoundIsRefused) {
  TempDir dir;
  WriteFile(dir / "big.key", std::string(kKeyBound + 1, 'k'));
  // This is a single line far over the 64 KiB line limit, yet the message expected is the one for
  // the whole file, so the size has to be checked before the lines.
  WriteFile(dir / "big.env", std::string(kTemplateBound + 1, '#'));
  const std::string overKey = Cat("head -c ", kKeyBound + 1, " /dev/zero | ");
  const std::string overTemplate = Cat("head -c ", kTemplateBound + 1, " /dev/zero | ");
  expectRefused(dir,
                {
                    {R"("$KS" add ssh --host h --key-file "$D/big.key")",
                     Cat("kestrova: ", dir / "big.key", "：檔案太大（超過 256 KiB）\n")},
                    {overKey + R"("$KS" add ssh --host h --key-file /dev/stdin)",
                     "kestrova: /dev/stdin：檔案太大（超過 256 KiB）\n"},
                    {R"("$KS" run --env-file "$D/big.env" -- touch "$D/started")",
                     Cat("kestrova: ", dir / "big.env", "：檔案太大（超過 64 MiB）\n")},
                    {overTemplate + R"("$KS" run --env-file /dev/stdin -- touch "$D/started")",
                     "kestrova: /dev/stdin：檔案太大（超過 64 MiB）\n"},
                    {overTemplate + R"("$KS" inject -i /dev/stdin)",
                     "kestrova: /dev/stdin：檔案太大（超過 64 MiB）\n"},
                    {overTemplate + R"("$KS" inject)", "kestrova: 標準輸入太大（超過 64 MiB）\n"},
                });
}

TEST(InputBounds, AnEndlessSourceIsRefusedAtTheBound) {
  TempDir dir;
  // The /dev/fd/63 in the expected text is the path bash substitutes for <(...), not one chosen
  // here.
  expectRefused(
      dir, {
               {R"("$KS" add ssh --host h --key-file /dev/zero)",
                "kestrova: /dev/zero：檔案太大（超過 256 KiB）\n"},
               {R"("$KS" run --env-file /dev/zero -- touch "$D/started")",
                "kestrova: /dev/zero：檔案太大（超過 64 MiB）\n"},
               {R"("$KS" inject -i /dev/zero)", "kestrova: /dev/zero：檔案太大（超過 64 MiB）\n"},
               {R"("$KS" inject -i <(cat /dev/zero))",
                "kestrova: /dev/fd/63：檔案太大（超過 64 MiB）\n"},
               {R"("$KS" inject < /dev/zero)", "kestrova: 標準輸入太大（超過 64 MiB）\n"},
           });
}

TEST_F(VaultInjection, PipesWithinTheBoundAreRead) {
  const std::map<std::string, std::optional<std::string>> env = vault->Env();
  RunResult r =
      shell(dir, R"("$KS" inject -i <(printf 'pw={{ ks://個人/GitHub/password }}\n'))", env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "pw=gh-secret\n");
  EXPECT_EQ(r.err, "");

  // The single quotes keep $PW from the outer bash, so the child sh expands it from the
  // environment that run gave it.
  r = shell(dir,
            R"("$KS" run --env-file <(printf 'PW=ks://個人/GitHub/password\n') -- )"
            R"(sh -c 'printf %s "$PW"')",
            env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "gh-secret");

  // A template of exactly the bound, through a pipe.
  r = shell(dir, Cat("head -c ", kTemplateBound, R"( /dev/zero | "$KS" inject | wc -c)"), env);
  // This is the status of wc; a failing inject would show in the byte count or on stderr instead.
  EXPECT_EQ(r.status, 0) << r.err;
  // Zero bytes hold no placeholder, so all 67108864 come out unchanged.
  EXPECT_EQ(r.out, Cat(kTemplateBound, "\n"));
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ks::test
