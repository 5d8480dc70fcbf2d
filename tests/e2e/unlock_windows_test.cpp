// unlock in its Windows form: the PowerShell assignment it prints, whose value then opens the
// vault.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/strings.h"
#include "e2e/unlock_commands.h"
#include "support/process.h"

namespace ks::test {
namespace {

TEST_F(Unlock, PrintsThePowerShellAssignment) {
  constexpr std::string_view kPrefix = "$env:KESTROVA_SESSION=\"";
  RunResult r = run({"unlock", "--password-stdin"}, Cat(kAliceVaultPassword, "\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // standard output is not a console: no hint
  ASSERT_EQ(r.out.size(), kPrefix.size() + 43 + 2) << r.out;
  EXPECT_TRUE(r.out.starts_with(kPrefix)) << r.out;
  EXPECT_TRUE(r.out.ends_with("\"\n")) << r.out;

  const std::string value = r.out.substr(kPrefix.size(), 43);
  RunResult read = readWith(value);
  EXPECT_EQ(read.err, "");
  EXPECT_EQ(read.out, kTemplate);
  EXPECT_EQ(read.status, 0);
}

}  // namespace
}  // namespace ks::test
