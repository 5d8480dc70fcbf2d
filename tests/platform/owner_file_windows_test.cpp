// Owner-only in-place writes on Windows against targets that name a device: refused before
// anything is opened, in any directory and with any extension, while names that only look
// like one are ordinary files.
#include "platform/windows_support.h"
// (keep this order)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/fs.h"
#include "platform/owner_file.h"

namespace ks::platform {
namespace {

TEST(WriteOwnerOnlyWindows, RefusesTargetsThatNameADevice) {
  wchar_t tmp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, tmp);
  const std::string dir = JoinPath(win::Narrow(tmp, ::wcslen(tmp)), "kestrova-owner-devices");
  ASSERT_TRUE(MakeDirs(dir, Access::OwnerOnly));
  const std::vector<std::string> devices = {"NUL",
                                            "nul",
                                            "nul.txt",
                                            "CON",
                                            "COM1",
                                            "conout$",
                                            "Lpt9.log",
                                            JoinPath(dir, "Com1 .pub"),
                                            JoinPath(dir, "aux.env"),
                                            R"(\\.\NUL)"};
  for (const std::string& path : devices) {
    Status s = WriteOwnerOnly(path, "secret");
    ASSERT_FALSE(s) << path;
    EXPECT_EQ(s.error().Text(), Cat("open ", path, ": names a device"));
    EXPECT_FALSE(IsNotExist(s.error()));
  }
  for (const char* name : {"null.txt", "console", "com10", "nul-out"}) {
    const std::string path = JoinPath(dir, name);
    Status s = WriteOwnerOnly(path, "secret");
    ASSERT_TRUE(s) << path << ": " << s.error().Text();
    Result<std::string> back = ReadFile(path);
    ASSERT_TRUE(back) << path;
    EXPECT_EQ(*back, "secret");
    EXPECT_TRUE(Remove(path));
  }
  EXPECT_TRUE(Remove(dir));
}

}  // namespace
}  // namespace ks::platform
