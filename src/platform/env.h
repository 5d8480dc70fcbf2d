// Facts about the process and the machine: environment variables, the user's home
// directory and the computer's host name.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/secret.h"

namespace ks::platform {

// The value of an environment variable, or nothing when it is not set (a variable set to
// the empty text gives "").
std::optional<std::string> Getenv(const std::string& name);

// The value of an environment variable that holds a secret (the unlock session), read
// straight into wiped memory; empty when it is not set.
SecretString GetenvSecret(const std::string& name);

// Sets or removes a variable of this process's own environment (tests and child set-up).
// Not safe while other threads read the environment.
void Setenv(const std::string& name, const std::string& value);
void Unsetenv(const std::string& name);

// The user's home directory (HOME; on Windows the user-profile directory), or nothing when
// it is unset or empty.
std::optional<std::string> HomeDir();
// The same, or the error "$HOME is not defined" for callers that pass the failure on.
Result<std::string> UserHomeDir();

// The computer's host name, or "" when it cannot be read.
std::string Hostname();

}  // namespace ks::platform
