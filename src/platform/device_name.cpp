// Windows device names, recognised the way the system's path parsing does: the part before
// the first dot or colon, without trailing spaces, compared without regard to case.
#include "platform/device_name.h"

namespace ks::platform {

namespace {

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool isPortDigit(std::string_view d) {
  if (d.size() == 1) return d[0] >= '1' && d[0] <= '9';
  return d == "\u00B9" || d == "\u00B2" || d == "\u00B3";
}

}  // namespace

bool IsWindowsDeviceName(std::string_view name) {
  const size_t end = name.find_first_of(".:");
  std::string_view stem = name.substr(0, end);
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equalFoldASCII(stem, device)) return true;
  }
  if (stem.size() >= 4) {
    const std::string_view head = stem.substr(0, 3);
    if ((equalFoldASCII(head, "COM") || equalFoldASCII(head, "LPT")) && isPortDigit(stem.substr(3)))
      return true;
  }
  return false;
}

}  // namespace ks::platform
