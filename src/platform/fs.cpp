// The parts of the file interface that are the same on every system.
#include "platform/fs.h"

#include "base/strings.h"

namespace ks::platform {

Error TooLargeError(const std::string& path, size_t limit) {
  return Error::Kind(Cat("read ", path, ": more than ", limit, " bytes"),
                     FileTooLarge{path, limit});
}

bool IsNotExist(const Error& e) {
  const Error* cur = &e;
  while (cur != nullptr) {
    const FileError* fe = cur->As<FileError>();
    if (fe == nullptr) return false;
    if (fe->notExist) return true;
    // As<> gives the first payload along the chain: step past the layer that holds it.
    while (cur != nullptr && cur->As<FileError>() == fe) cur = cur->Cause();
  }
  return false;
}

}  // namespace ks::platform
