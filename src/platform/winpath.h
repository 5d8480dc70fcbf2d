// Path texts by the rules of Windows: "\" and "/" both separate, a volume name ("C:" or the
// "\\server\share" of a network path) comes first, and names compare without regard to case.
// The Windows build's path functions of fs.h are these; being pure text work, they are the
// same on every system and tested everywhere.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ks::platform::winpath {

// The length of the leading volume name: 2 for "C:", the whole "\\server\share" of a
// network path, 0 when there is none.
size_t VolumeNameLength(std::string_view path);
// The shortest equivalent path with "\" separators: repeated separators and "." removed,
// "x\.." pairs removed, ".." right after the root removed; "" gives "."; the volume name is
// kept ("C:" gives "C:.").
std::string Clean(std::string_view path);
// Joins the non-empty elements with "\" and cleans the result. A drive letter alone as the
// first element stays relative ("C:" and "x" give "C:x"), and two elements that are not a
// network path never join into one.
std::string Join(std::initializer_list<std::string_view> parts);
// All but the last element, cleaned; the volume name stays.
std::string Dir(std::string_view path);
// The last element, trailing separators removed ("" -> ".", "\" -> "\").
std::string Base(std::string_view path);
// True for a path with a volume name and a root ("C:\x", "\\server\share\x"); "\x" and "C:x"
// are relative to the current drive or directory.
bool IsAbs(std::string_view path);
// A relative path that names target when joined to base, comparing names without regard to
// case; fails as fs.h's RelPath does.
Result<std::string> Rel(std::string_view base, std::string_view target);

}  // namespace ks::platform::winpath
