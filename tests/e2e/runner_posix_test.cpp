// The tests' own program runner against a child that exits without reading its input: the
// write to the closed pipe fails quietly instead of ending the test program with SIGPIPE,
// and the children started after it still get SIGPIPE's default action.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace ks::test {
namespace {

TEST(Runner, AChildThatReadsNoInputDoesNotEndTheTests) {
  RunOptions o;
  o.stdinData = std::string(4 << 20, 'x');  // more than a pipe holds
  RunResult r = ks::test::Run("true", {}, o);
  EXPECT_EQ(r.status, 0);

  // yes ends by SIGPIPE when head is done; with the signal ignored it would complain.
  r = ks::test::Run("sh", {"-c", "yes | head -c 3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "y\ny");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ks::test
