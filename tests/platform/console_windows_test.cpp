// The standard streams on Windows: a pipe is no console and gets the UTF-8 bytes unchanged;
// the environment and the arguments cross the boundary as UTF-8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/localzone.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/windows_support.h"

namespace ks::platform {
namespace {

// The process's output handle points at the pipe only for the two calls under test. Their results
// wait in locals and are checked once the old handle is back.
TEST(ConsoleWindows, APipeGetsTheBytesUnchanged) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  // One thread writes first and reads afterwards, so the text has to fit in the pipe's 64 KiB
  // buffer or the write would block.
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));
  HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(::SetStdHandle(STD_OUTPUT_HANDLE, writeEnd));
  const bool terminal = IsTerminal(StdStream::Output);
  const std::string text = "松果匣 \xF0\x9F\x98\x80 ok\n";
  Status s = WriteStd(StdStream::Output, text);
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ::CloseHandle(writeEnd);
  EXPECT_FALSE(terminal);
  ASSERT_TRUE(s) << s.error().Text();
  std::string got(256, '\0');
  DWORD n = 0;
  // One read is enough for the 18 bytes of the text. A carriage return added before the newline
  // would make it 19 and fail the comparison.
  ASSERT_TRUE(::ReadFile(readEnd, got.data(), static_cast<DWORD>(got.size()), &n, nullptr));
  got.resize(n);
  ::CloseHandle(readEnd);
  EXPECT_EQ(got, text);
}

TEST(ConsoleWindows, EnvironmentInUTF8) {
  Setenv("KS_名前", "值 \xF0\x9F\x98\x80");
  EXPECT_EQ(Getenv("KS_名前"), "值 \xF0\x9F\x98\x80");
  EXPECT_EQ(Getenv("ks_名前"), "值 \xF0\x9F\x98\x80");  // names without regard to case
  bool listed = false;
  for (const std::string& e : Environ()) listed = listed || e == "KS_名前=值 \xF0\x9F\x98\x80";
  EXPECT_TRUE(listed);
  // An empty value has to stay distinct from an unset name: "" here, nullopt after Unsetenv below.
  Setenv("KS_EMPTY", "");
  EXPECT_EQ(Getenv("KS_EMPTY"), "");
  Unsetenv("KS_名前");
  EXPECT_EQ(Getenv("KS_名前"), std::nullopt);

  const std::optional<std::string> profile = Getenv("USERPROFILE");
  Setenv("USERPROFILE", R"(C:\Users\測試)");
  EXPECT_EQ(HomeDir(), R"(C:\Users\測試)");
  EXPECT_EQ(*UserHomeDir(), R"(C:\Users\測試)");
  if (profile) Setenv("USERPROFILE", *profile);
  EXPECT_FALSE(Hostname().empty());
}

TEST(ConsoleWindows, ClockAndTheZoneThatTZNames) {
  const ks::Time now = Now();
  // Two clocks read one after the other may fall on either side of a second's boundary, so a
  // difference of 1 passes.
  EXPECT_LT(std::llabs(now.sec - static_cast<int64_t>(::time(nullptr))), 2);
  // In a POSIX TZ string the sign counts westward: "JST-9" lies nine hours ahead of UTC, offset
  // 32400, and "EST5" five behind, offset -18000.
  Setenv("TZ", "JST-9");
  ks::Time t;
  t.sec = 1700000000;
  EXPECT_EQ(InLocalZone(t).offset, 9 * 3600);
  Setenv("TZ", "EST5");
  EXPECT_EQ(InLocalZone(t).offset, -5 * 3600);
  Unsetenv("TZ");
}

TEST(ConsoleWindows, ArgumentsComeFromTheWideCommandLine) {
  // With a count of 0 and no array, the arguments can only come from the process's own command
  // line.
  const std::vector<std::string> args = Arguments(0, nullptr);
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_tests"), std::string::npos) << args[0];
}

}  // namespace
}  // namespace ks::platform
