// The host name on Windows: the computer's DNS host name, as the system's hostname command
// gives it. Host names are compared without letter case, as DNS does: hostname under wine
// prints the name in capitals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/env.h"
#include "support/process.h"

namespace ks::platform {
namespace {

std::string lowerASCII(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return s;
}

TEST(EnvTest, Hostname) {
  test::RunResult r = test::Run("hostname", {});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want = r.out;
  while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(lowerASCII(Hostname()), lowerASCII(want));
}

}  // namespace
}  // namespace ks::platform
