// Environment variables set for one test and put back afterwards.
#pragma once

#include <optional>
#include <string>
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

}  // namespace ks::test
