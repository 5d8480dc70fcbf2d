// run in its Windows form, with a Windows child in place of sh: the child's arguments as its
// command line gives them back, its status passed on, and its environment with the references
// resolved and one entry per name, compared without case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/injection.h"
#include "support/process.h"

namespace ks::test {
namespace {

TEST(RunWithoutVault, TheChildGetsItsArgumentsAndGivesItsStatus) {
  TempDir dir;
  RunResult r = runWithoutVault(dir,
                                {"run", "--", KESTROVA_TEST_CHILD, "a b", "", "say \"hi\"",
                                 "back\\slash\\", "tab\there", "個人", "--port"},
                                {{"KS_CHILD_EXIT", "3"}});
  EXPECT_EQ(r.out, "[a b][][say \"hi\"][back\\slash\\][tab\there][個人][--port]\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(std::filesystem::exists(dir / "no-state"));
}

TEST_F(VaultInjection, RunChildSeesTheResolvedValuesOncePerName) {
  WriteFile(dir / "app.env", "FOO=from-file\nexport BAR='ks://個人/GitHub/username'\n");
  RunOptions o;
  o.env = {{"REF", " ks://個人/GitHub/password "},
           {"TEXT", "x ks://個人/GitHub/password"},
           {"Foo", "inherited"},
           {"KS_CHILD_PRINT", "REF,TEXT,FOO,BAR"}};
  RunResult r = vault->Run({"run", "--env-file", dir / "app.env", "--", KESTROVA_TEST_CHILD}, o);
  EXPECT_EQ(r.out, "REF=gh-secret\nTEXT=x ks://個人/GitHub/password\nFOO=from-file\nBAR=octo\n");
  EXPECT_EQ(r.err, "kestrova: 已帶入 2 個機密\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace ks::test
