// The name of the operating system this program was built for, as it appears in texts the
// program sends (the device description of a login).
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

}  // namespace ks::platform
