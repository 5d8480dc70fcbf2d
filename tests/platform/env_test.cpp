// Environment variables (the home directory and the host name are in the _posix and _windows
// files).
#include "platform/env.h"

#include <gtest/gtest.h>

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

TEST(EnvTest, GetenvTellsUnsetFromEmpty) {
  SavedEnv saved("KESTROVA_ENV_TEST");
  Unsetenv("KESTROVA_ENV_TEST");
  EXPECT_EQ(Getenv("KESTROVA_ENV_TEST"), std::nullopt);
  Setenv("KESTROVA_ENV_TEST", "");
  EXPECT_EQ(Getenv("KESTROVA_ENV_TEST"), std::optional<std::string>(""));
  Setenv("KESTROVA_ENV_TEST", "a b=c");
  EXPECT_EQ(Getenv("KESTROVA_ENV_TEST"), std::optional<std::string>("a b=c"));
}

// A secret's variable is read whole into wiped memory; unset and empty both give "".
TEST(EnvTest, GetenvSecretGivesTheValueOrNothing) {
  SavedEnv saved("KESTROVA_ENV_TEST");
  Unsetenv("KESTROVA_ENV_TEST");
  EXPECT_EQ(GetenvSecret("KESTROVA_ENV_TEST"), "");
  const std::string longValue(300, 'k');
  for (const std::string& value :
       {std::string(""), std::string("jGThMyQs-_x"), longValue, std::string("值=é")}) {
    Setenv("KESTROVA_ENV_TEST", value);
    EXPECT_EQ(GetenvSecret("KESTROVA_ENV_TEST"), value);
  }
}

}  // namespace
}  // namespace ks::platform
