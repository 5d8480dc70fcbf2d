// Environment variables set for one test and put back afterwards.
#pragma once

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/env.h"

namespace ks::test {

// Sets (or, with nullopt, removes) an environment variable until the end of its scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), prev_(platform::Getenv(name_)) {
    set(value);
  }
  ~ScopedEnv() { set(prev_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
    if (v) {
      platform::Setenv(name_, *v);
    } else {
      platform::Unsetenv(name_);
    }
  }
  std::string name_;
  std::optional<std::string> prev_;
};

// True in continuous integration (CI=true), where a test that needs an outside program fails
// when the program is missing instead of skipping.
inline bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace ks::test

// Skips the test when `present` is false, or fails it in CI: a tool that scripts/install-deps
// installs must be there when the suite is run for real. The reason is printed with the
// left-out tests at the end of the ctest run.
#define KS_REQUIRE_TOOL(present, what)                                \
  do {                                                                \
    if (!(present)) {                                                 \
      if (::ks::test::InCI()) FAIL() << (what) << " (missing in CI)"; \
      GTEST_SKIP() << (what);                                         \
    }                                                                 \
  } while (0)

#if !defined(_WIN32)
// Skips the test when it does not run as root, or fails it in CI, which runs as root: a test
// that only root can run must not vanish from the suite that is run for real.
#define KS_REQUIRE_ROOT(what)                                                        \
  do {                                                                               \
    if (::geteuid() != 0) {                                                          \
      if (::ks::test::InCI()) FAIL() << (what) << " (CI runs as root, this is not)"; \
      GTEST_SKIP() << (what);                                                        \
    }                                                                                \
  } while (0)
#endif
