// Files a user names on the command line (an env file, a template, a private key), read
// whole up to a bound, so that an endless source (/dev/zero) is refused instead of filling
// memory; a pipe or process substitution (-i <(…)) is read like a file.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "base/secret.h"

namespace ks::cli {

// The bounds of an env file and of a template (a private key file has the key text's own,
// vaultclient::kMaxKeyText).
inline constexpr size_t kMaxEnvFile = size_t{64} << 20;
inline constexpr size_t kMaxTemplate = size_t{64} << 20;

// A byte count as a message gives a bound: "64 MiB", "256 KiB", "100 位元組".
std::string ByteSizeText(size_t n);

// The file at path read whole. One that gives more than max bytes fails with
// "<path>：檔案太大（超過 <ByteSizeText(max)>）" (status 1) after reading at most max + 1 of
// them; other failures are the platform's file errors unchanged.
Result<std::string> ReadNamedFile(const std::string& path, size_t max);
// The same, read into wiped memory only.
Result<SecretString> ReadNamedSecretFile(const std::string& path, size_t max);

}  // namespace ks::cli
