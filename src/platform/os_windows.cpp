// Operating-system facts of Windows.
#include "platform/device_name.h"
#include "platform/os.h"

namespace ks::platform {

bool IsReservedFileName(std::string_view name) { return IsWindowsDeviceName(name); }

}  // namespace ks::platform
