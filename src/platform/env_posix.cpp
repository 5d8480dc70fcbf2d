// Environment, home directory and host name on POSIX systems.
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/env.h"

namespace ks::platform {

std::optional<std::string> Getenv(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  // Copied at once, since a later setenv or unsetenv may invalidate the pointer that getenv
  // returns.
  return std::string(v);
}

SecretString GetenvSecret(const std::string& name) {
  // Calls getenv directly because going through Getenv would leave the secret in an ordinary
  // std::string as well.
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return SecretString();
  return SecretString(v);
}

void Setenv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void Unsetenv(const std::string& name) { ::unsetenv(name.c_str()); }

std::optional<std::string> HomeDir() {
  std::optional<std::string> home = Getenv("HOME");
  if (!home || home->empty()) return std::nullopt;
  return home;
}

Result<std::string> UserHomeDir() {
  std::optional<std::string> home = HomeDir();
  if (!home) return Fail("$HOME is not defined");
  return *home;
}

std::string Hostname() {
  // The array starts zeroed and gethostname is told of one byte less, so the last byte stays NUL
  // and ends the text even if the name fills the rest.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return std::string(buf);
}

}  // namespace ks::platform
