// Loading the rest of the program with the dynamic loader, from the running program's folder.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/strings.h"
#include "base/text.h"
#include "platform/program_part.h"

namespace ks::platform {

namespace {

std::string loaderError() {
  const char* e = dlerror();
  return e != nullptr ? std::string(e) : std::string("unknown error");
}

}  // namespace

Result<ProgramEntry> LoadProgramPart(std::string_view relative, const char* entry) {
  std::string self(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0 || static_cast<size_t>(n) >= self.size()) {
    return Fail(Cat("找不到程式本身的位置：", n < 0 ? std::strerror(errno) : "路徑太長"));
  }
  self.resize(static_cast<size_t>(n));
  const std::string path = Cat(self.substr(0, self.rfind('/') + 1), relative);
  // Bound now, so that a missing symbol is an error here rather than a crash later.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    return Fail(Cat("無法載入 ", text::Escape(path), "：", text::Escape(loaderError())));
  }
  void* f = dlsym(module, entry);
  if (f == nullptr) {
    return Fail(Cat("無法載入 ", text::Escape(path), "：", text::Escape(loaderError())));
  }
  return reinterpret_cast<ProgramEntry>(f);
}

}  // namespace ks::platform
