// inject -o with a target that names a Windows device: refused after the template is filled
// and before anything is opened, where the write would otherwise vanish into NUL or go to a
// console or port with success reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "e2e/injection.h"
#include "support/process.h"

namespace ks::test {
namespace {

TEST_F(VaultInjection, ATargetThatNamesADeviceIsRefused) {
  const std::vector<std::string> targets = {"NUL", "CON", "COM1", dir / "nul.txt",
                                            dir / "Aux .env"};
  for (const std::string& target : targets) {
    RunResult r = vault->Run({"inject", "-o", target},
                             UnlockedVault::stdinOf("pw={{ ks://個人/GitHub/password }}\n"));
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_EQ(r.out, "") << target;
    EXPECT_EQ(r.err, Cat("kestrova: open ", target, ": names a device\n")) << target;
  }
  // A name that only looks like one is a file.
  RunResult r = vault->Run({"inject", "-o", dir / "null.txt"},
                           UnlockedVault::stdinOf("pw={{ ks://個人/GitHub/password }}\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "null.txt"), "pw=gh-secret\n");
}

}  // namespace
}  // namespace ks::test
