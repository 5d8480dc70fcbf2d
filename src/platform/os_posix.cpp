// Operating-system facts of POSIX systems.
#include "platform/os.h"

namespace ks::platform {

bool IsReservedFileName(std::string_view) { return false; }

}  // namespace ks::platform
