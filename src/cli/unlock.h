// What `unlock` prints: the assignment of the session value to KESTROVA_SESSION in the
// shell of the platform, and the hint shown when standard output is a console.
#pragma once

#include <string_view>

#include "base/secret.h"
#include "platform/os.h"

namespace ks::cli {

// True when this build's shell is PowerShell (the Windows build).
inline constexpr bool kPowerShell = platform::kPowerShell;

// The line `unlock` prints without --raw: export KESTROVA_SESSION="<value>" (a POSIX
// shell), or $env:KESTROVA_SESSION="<value>" for PowerShell; with a line feed.
SecretString sessionAssignment(std::string_view value, bool powerShell = kPowerShell);

inline constexpr std::string_view kUnlockHint =
    "\n已解鎖。要在目前的 shell 生效，請改用：eval \"$(kestrova unlock)\"\n";

}  // namespace ks::cli
