// run and inject as the built program: references that need a login or fail to resolve stop
// the run before its child starts, and templates are filled from a file or standard input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/injection.h"
#include "support/process.h"

namespace ks::test {
namespace {

// The client is judged from outside, by its exit status and output. Where a child must not start,
// that child is `touch`, so a `started` file would show that it ran. This first test has no login
// at all, while the VaultInjection tests share one unlocked vault.
TEST(RunWithoutVault, AReferenceNeedsALogin) {
  TempDir dir;
  RunResult r = runWithoutVault(dir, {"run", "--", "touch", dir / "started"},
                                {{"DB", "ks://個人/GitHub/password"}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "kestrova: 尚未登入，請先執行 kestrova login\n");
  EXPECT_FALSE(FileExists(dir / "started"));
}

TEST_F(VaultInjection, RunFailingReferenceNamesTheVariableAndStartsNothing) {
  struct Case {
    std::string value;
    int status;
    std::string errPrefix;
  } cases[] = {
      {"ks://個人/Nope/password", 1, "kestrova: DB：找不到「Nope」\n"},
      {"ks://個人/GitHub/nofield", 1, "kestrova: DB：「GitHub」沒有 nofield 欄位\n"},
      {"ks://*/GitHub/password", 2, "kestrova: DB：「GitHub」對到 2 項"},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.env = {{"DB", c.value}};
    RunResult r = vault->Run({"run", "--", "touch", dir / "started"}, o);
    EXPECT_EQ(r.status, c.status) << c.value;
    // The ambiguous case's expected text stops before the end of its line, so only that many bytes
    // are compared.
    EXPECT_EQ(r.err.substr(0, c.errPrefix.size()), c.errPrefix) << r.err;
  }
  EXPECT_FALSE(FileExists(dir / "started"));
}

constexpr std::string_view kTemplate =
    "a{{ks://個人/GitHub/password}}b{{ ks://個人/GitHub/username }}c\n"
    "{{ks://個人/GitHub/password} {{ ks://個人/GitHub pass }} {{\tks://個人/Database/password\n}}";
// A single closing brace or a space inside the path leaves the text as written, while a tab or
// newline around a reference is dropped. The Database password itself holds a placeholder, which
// stays unfilled because inserted values are not scanned again.
constexpr std::string_view kFilled =
    "agh-secretboctoc\n"
    "{{ks://個人/GitHub/password} {{ ks://個人/GitHub pass }} db pass=1 {{ "
    "ks://個人/GitHub/password }}";

TEST_F(VaultInjection, InjectFillsTemplatesFromFileAndStdin) {
  WriteFile(dir / "tmpl", std::string(kTemplate));
  RunResult r = vault->Run({"inject", "-i", dir / "tmpl", "ignored"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFilled);
  EXPECT_EQ(r.err, "");

  r = vault->Run({"inject"}, UnlockedVault::stdinOf(std::string(kTemplate)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFilled);
}

}  // namespace
}  // namespace ks::test
