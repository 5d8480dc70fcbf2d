// Bounded whole-file reads of the files a user names.
#include "cli/input_file.h"

#include <utility>

#include "base/strings.h"
#include "platform/fs.h"

namespace ks::cli {

namespace {

// Leaves reading and enforcing the limit to the platform layer, then rewords its too-large error
// with the path and a readable limit, for plain and secret contents alike.
template <class T>
Result<T> bounded(Result<T> read, const std::string& path, size_t max) {
  if (!read && read.error().template As<platform::FileTooLarge>() != nullptr) {
    return Fail(Cat(path, "：檔案太大（超過 ", ByteSizeText(max), "）"));
  }
  return read;
}

}  // namespace

std::string ByteSizeText(size_t n) {
  // Only a unit that divides n exactly is used, so nothing is rounded: 262144 gives 256 KiB, but
  // 1536 stays in bytes. Zero divides evenly by everything and is kept out.
  if (n != 0 && n % (size_t{1} << 20) == 0) return Cat(n >> 20, " MiB");
  if (n != 0 && n % 1024 == 0) return Cat(n >> 10, " KiB");
  return Cat(n, " 位元組");
}

Result<std::string> ReadNamedFile(const std::string& path, size_t max) {
  return bounded(platform::ReadFile(path, max), path, max);
}

Result<SecretString> ReadNamedSecretFile(const std::string& path, size_t max) {
  return bounded(platform::ReadSecretFile(path, max), path, max);
}

}  // namespace ks::cli
