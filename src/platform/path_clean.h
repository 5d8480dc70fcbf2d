// The lexical path cleaning both path syntaxes share, the POSIX one of fs_posix.cpp and the
// Windows one of winpath.cpp (which sets the volume name apart first).
#pragma once

#include <string>
#include <string_view>

namespace ks::platform {

// The shortest equivalent path by lexical processing: repeated separators and "." elements
// removed, "x/.." pairs removed, ".." right after the root removed; "" gives ".". Every
// character of `separators` separates elements on input; the first one joins them on output.
std::string CleanSeparated(std::string_view path, std::string_view separators);

}  // namespace ks::platform
