// Loading the rest of the program as a DLL from the running program's folder.
#include <windows.h>

#include <string>

#include "base/strings.h"
#include "base/text.h"
#include "platform/program_part.h"
#include "platform/utf16.h"

namespace ks::platform {

Result<ProgramEntry> LoadProgramPart(std::string_view relative, const char* entry) {
  std::u16string self(32768, u'\0');
  const DWORD n = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(self.data()),
                                     static_cast<DWORD>(self.size()));
  if (n == 0 || n >= self.size()) return Fail(std::string("找不到程式本身的位置"));
  self.resize(n);
  std::u16string path = self.substr(0, self.find_last_of(u"\\/") + 1) + ToUTF16(relative);
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  // Only the named file: neither it nor its dependencies are searched for in the current
  // folder or along PATH.
  HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t*>(path.c_str()), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return Fail(Cat("無法載入 ", text::Escape(FromUTF16(path))));
  FARPROC f = GetProcAddress(module, entry);
  if (f == nullptr) return Fail(Cat("無法載入 ", text::Escape(FromUTF16(path))));
  return reinterpret_cast<ProgramEntry>(reinterpret_cast<void*>(f));
}

}  // namespace ks::platform
