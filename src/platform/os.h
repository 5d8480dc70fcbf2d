// Facts about the operating system this program was built for: its name as it appears in
// texts the program sends (the device description of a login), the shell whose assignment
// `unlock` prints, and the file names it keeps for itself.
#pragma once

#include <string_view>

namespace ks::platform {

#if defined(_WIN32)
inline constexpr std::string_view kOSName = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kOSName = "darwin";
#else
inline constexpr std::string_view kOSName = "linux";
#endif

// True when this system's shell is PowerShell (Windows), so that an environment variable is
// set by `$env:NAME="value"`; otherwise it is a POSIX shell (`export NAME="value"`).
inline constexpr bool kPowerShell = kOSName == "windows";

// True when this system keeps a file name for itself, so that a file of that name cannot be
// made in an ordinary directory (the device names of Windows, such as "con.pub"). Never on
// POSIX systems.
bool IsReservedFileName(std::string_view name);

}  // namespace ks::platform
