// The device names of Windows, from Microsoft's "Naming Files, Paths, and Namespaces": CON,
// PRN, AUX, NUL, COM1-9, LPT1-9 and the superscript-digit forms, also followed by an
// extension; CONIN$ and CONOUT$ open the console.
#include "platform/device_name.h"

#include <gtest/gtest.h>

namespace ks::platform {
namespace {

TEST(DeviceNameTest, Table) {
  for (const char* device :
       {"con",     "CON",        "Con",           "prn",       "aux",   "nul",
        "NUL",     "com1",       "COM9",          "lpt1",      "LPT9",  "con.pub",
        "nul.txt", "aux.tar.gz", "Com1 .pub",     "nul ",      "lpt3.", "conin$",
        "CONOUT$", "com\u00B9",  "LPT\u00B2.pub", "com\u00B3", "nul:",  "con:stream"}) {
    EXPECT_TRUE(IsWindowsDeviceName(device)) << device;
  }
  for (const char* plain :
       {"",     "web",  "console",   "cons",  "nul1",  "com0",          "com10",
        "lpt0", "lpt",  "com",       "xcon",  "con-1", "auxiliary.pub", "prn_host",
        ".con", " con", "com\u00B4", "com1x", "conin", "coNOUT"}) {
    EXPECT_FALSE(IsWindowsDeviceName(plain)) << plain;
  }
}

}  // namespace
}  // namespace ks::platform
