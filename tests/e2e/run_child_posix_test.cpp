// The test runner's children start with SIGPIPE at its default, as a shell starts them, even
// when the test program itself was started with the signal ignored.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/process.h"

namespace ks::test {
namespace {

TEST(RunChild, StartsWithSIGPIPEAtItsDefaultWhateverTheTestsHave) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  // yes ends on the signal when head has gone; had it inherited the ignoring, it would
  // report the failed write on standard error ("yes: standard output: Broken pipe").
  RunResult r = ks::test::Run("sh", {"-c", "yes | head -n 1"});
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "y\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ks::test
