// The home directory on POSIX systems: HOME, and the error when it is unset or empty; the host
// name, as uname(1) gives it. POSIX only: Windows takes the user profile
// (console_windows_test.cpp) and its computer name (env_windows_test.cpp).
#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/process.h"

namespace ks::platform {
namespace {

// Restores one environment variable when the test ends.
class SavedEnv {
 public:
  explicit SavedEnv(std::string name) : name_(std::move(name)), old_(Getenv(name_)) {}
  ~SavedEnv() {
    if (old_) {
      Setenv(name_, *old_);
    } else {
      Unsetenv(name_);
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(EnvTest, HomeDir) {
  SavedEnv saved("HOME");
  Setenv("HOME", "/home/someone");
  EXPECT_EQ(HomeDir(), std::optional<std::string>("/home/someone"));
  EXPECT_EQ(UserHomeDir().value(), "/home/someone");
  for (bool set : {true, false}) {
    if (set) {
      Setenv("HOME", "");
    } else {
      Unsetenv("HOME");
    }
    EXPECT_EQ(HomeDir(), std::nullopt);
    Result<std::string> r = UserHomeDir();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "$HOME is not defined");
  }
}

TEST(EnvTest, Hostname) {
  test::RunResult r = test::Run("uname", {"-n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Hostname() + "\n", r.out);
}

}  // namespace
}  // namespace ks::platform
