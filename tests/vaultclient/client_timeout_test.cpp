// The time limit a client opened for a command carries: the default, or a shorter one that
// a whole-program test asks for in the environment.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/env.h"
#include "support/process.h"
#include "vaultclient/client.h"

namespace ks::vaultclient {
namespace {

TEST(OpenTest, TimeLimitFromTheEnvironment) {
  struct Case {
    std::optional<std::string> env;
    int64_t ms;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 30000}, {"500", 500},  {"29999", 29999}, {"30000", 30000}, {"60000", 30000},
      {"0", 30000},          {"-5", 30000}, {"1.5", 30000},   {"abc", 30000},   {"", 30000},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    test::ScopedEnv env(std::string(kTestRequestTimeoutEnv), c.env);
    Result<Client> opened = Open(dir.path());
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(opened->Timeout, std::chrono::milliseconds(c.ms)) << c.env.value_or("(unset)");
  }
}

}  // namespace
}  // namespace ks::vaultclient
