// Child programs on Windows: the quoted command line split back by the system's own
// CommandLineToArgvW, the program search (never the current directory), exit statuses, the
// environment block with one entry per name, and batch files refused what cmd.exe would read.
#include "platform/windows_support.h"
// (keep this order)
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace ks::platform {
namespace {

std::vector<std::string> splitBySystem(const std::string& line) {
  int n = 0;
  LPWSTR* argv = ::CommandLineToArgvW(win::Wide(line).c_str(), &n);
  std::vector<std::string> out;
  if (argv == nullptr) return out;
  for (int i = 0; i < n; ++i) out.push_back(win::Narrow(argv[i], ::wcslen(argv[i])));
  ::LocalFree(argv);
  return out;
}

TEST(CommandLineWindows, SystemSplitsTheQuotedLineBackExactly) {
  const std::vector<std::string> args = {"",         "plain",      "a b",
                                         "a\tb",     R"(a"b)",     R"(")",
                                         R"(a\"b)",  R"(a\\"b)",   R"(C:\dir with space\)",
                                         R"(x y\\)", R"(\\srv\s)", R"(trailing\)",
                                         R"(\"\\")", "日本 語",    "--flag=\"quoted value\"",
                                         R"(a\\\b)", R"(""")",     " leading",
                                         "trailing "};
  const std::string program = R"(C:\Program Files\Tool\tool.exe)";
  std::vector<std::string> want = {program};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(splitBySystem(CommandLine(program, args)), want);
}

// The environment for the children: this process's, with the names asked for laid over it.
std::vector<std::string> envWith(std::initializer_list<std::string> extra) {
  std::vector<std::string> env = Environ();
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

TEST(CommandLineWindows, ExitStatusAndTheLaterOfTwoNamesThatDifferInCase) {
  Result<int> r = RunProgram({"cmd", "/c", "exit", "7"}, envWith({}));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, 7);
  r = RunProgram({"cmd", "/c", "exit", "%KS_TWICE%"}, envWith({"KS_TWICE=5", "ks_twice=6"}));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, 6);
  const std::vector<SecretString> secretEnv = {SecretString("SystemRoot=C:\\windows"),
                                               SecretString("KS_SECRET=9")};
  r = RunProgram({R"(C:\windows\system32\cmd.exe)", "/c", "exit", "%KS_SECRET%"}, secretEnv);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, 9);
}

TEST(CommandLineWindows, NotFoundAndNeverTheCurrentDirectory) {
  Result<int> r = RunProgram({"kestrova-no-such-program"}, envWith({}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            R"(exec: "kestrova-no-such-program": executable file not found in %PATH%)");
  ASSERT_NE(r.error().As<StartError>(), nullptr);
  EXPECT_TRUE(r.error().As<StartError>()->notFound);

  // A program in the current directory only is not found by its bare name, but is by a path.
  wchar_t tmp[MAX_PATH];
  ASSERT_NE(::GetTempPathW(MAX_PATH, tmp), 0u);
  const std::string dir = JoinPath(win::Narrow(tmp, ::wcslen(tmp)), "kestrova-cwd-test");
  ASSERT_TRUE(MakeDirs(dir, Access::OwnerOnly));
  const std::string copy = JoinPath(dir, "ks-cwd-only.exe");
  ASSERT_TRUE(::CopyFileW(LR"(C:\windows\system32\cmd.exe)", win::Wide(copy).c_str(), FALSE));
  wchar_t before[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(::SetCurrentDirectoryW(win::Wide(dir).c_str()));
  r = RunProgram({"ks-cwd-only", "/c", "exit", "3"}, envWith({}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().As<StartError>()->notFound);
  r = RunProgram({R"(.\ks-cwd-only)", "/c", "exit", "3"}, envWith({}));
  ::SetCurrentDirectoryW(before);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, 3);
  (void)Remove(copy);
  (void)Remove(dir);
}

TEST(CommandLineWindows, BatchFilesGetOnlyPlainArguments) {
  wchar_t tmp[MAX_PATH];
  ASSERT_NE(::GetTempPathW(MAX_PATH, tmp), 0u);
  const std::string bat = JoinPath(win::Narrow(tmp, ::wcslen(tmp)), "kestrova-test.bat");
  ASSERT_TRUE(WriteFile(bat, "@exit /b 4\r\n", Access::OwnerOnly));
  Result<int> r = RunProgram({bat, "a&calc"}, envWith({}));
  ASSERT_FALSE(r);
  std::string quoted;  // the path as %q writes it: backslashes doubled
  for (char c : bat) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(r.error().Text(),
            "exec: \"" + quoted +
                "\": cmd.exe would take \"&\" in an argument of a batch file as its own syntax");
  r = RunProgram({bat, "plain", "two words"}, envWith({}));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, 4);
  (void)Remove(bat);
}

}  // namespace
}  // namespace ks::platform
