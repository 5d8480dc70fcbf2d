// Writing a file that only its owner may read, in place: used for output that holds secrets
// and goes to a path the user chose (so no temporary file and rename next to it).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ks::platform {

// Writes data to path, replacing what the file held. A new file is created with permission
// 600 (whatever the umask); an existing regular file first loses every group and other
// permission (its bits become mode & 0700) and is emptied only after that, so neither the
// old nor the new contents are ever readable by others through it. Symbolic links are
// followed; something that is not a regular file (a terminal, a pipe) is written as it is.
// An existing target owned by another user, whatever its type (a file, a pipe, a terminal),
// is refused untouched ("open <path>: owned by another user"), checked before the open and
// again on the opened descriptor; the system's character devices owned by root (/dev/null,
// /dev/tty) are not another user's. On Windows a target that names a device (NUL, CON,
// COM1, nul.txt) is refused ("open <path>: names a device").
// Errors are file errors ("open <path>: permission denied").
Status WriteOwnerOnly(const std::string& path, std::string_view data);

}  // namespace ks::platform
