// The file names that Windows keeps for its devices. A file created under such a name (in
// any directory, with any extension) reaches the device instead: "con.pub" is the console.
#pragma once

#include <string_view>

namespace ks::platform {

// True when a file name (one path element) names a device on Windows: CON, PRN, AUX, NUL,
// COM1 to COM9, LPT1 to LPT9 (also with the superscript digits ¹ ² ³), CONIN$ or CONOUT$, in
// any case, alone or followed by spaces, an extension or a colon ("nul.txt", "Com1 .pub").
bool IsWindowsDeviceName(std::string_view name);

}  // namespace ks::platform
