// Windows command lines, program search and environment blocks. The quoted forms follow the
// splitting rules Microsoft documents for CommandLineToArgvW and the C runtime ("Parsing C++
// command-line arguments"); the Windows build also splits them back with the system's own
// CommandLineToArgvW (command_line_windows_test.cpp).
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks::platform {
namespace {

TEST(CommandLineTest, QuotesEachArgumentForTheChildsSplitting) {
  struct Case {
    std::string arg, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"abc", "abc"},
      {R"(a\b)", R"(a\b)"},  // backslashes alone are literal
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {"a\vb", "\"a\vb\""},
      {R"(a"b)", R"("a\"b")"},
      {R"(")", R"("\"")"},
      {R"(a\"b)", R"("a\\\"b")"},                           // one backslash before a quote: 2*1+1
      {R"(a\\"b)", R"("a\\\\\"b")"},                        // two: 2*2+1
      {R"(C:\Program Files\)", R"("C:\Program Files\\")"},  // doubled before the closing quote
      {R"(x y\\)", R"("x y\\\\")"},
      {R"(\\server\share dir)", R"("\\server\share dir")"},
      {"日本 語", "\"日本 語\""},
  };
  for (const Case& c : cases) {
    std::string line;
    AppendQuotedArgument(line, c.arg);
    EXPECT_EQ(line, c.want) << c.arg;
    SecretString secret;
    AppendQuotedArgument(secret, c.arg);
    EXPECT_EQ(secret.view(), c.want) << c.arg;
  }
}

TEST(CommandLineTest, ProgramPathFirstThenTheArguments) {
  EXPECT_EQ(CommandLine(R"(C:\Program Files\Git\cmd\git.exe)", {"commit", "-m", "a \"b\"", ""}),
            R"("C:\Program Files\Git\cmd\git.exe" commit -m "a \"b\"" "")");
  EXPECT_EQ(CommandLine(R"(C:\t.exe)", {}), R"("C:\t.exe")");
}

TEST(CommandLineTest, BatchFilesRefuseWhatCmdWouldReadAgain) {
  EXPECT_TRUE(IsBatchFile(R"(C:\x\npm.cmd)"));
  EXPECT_TRUE(IsBatchFile(R"(C:\x\RUN.BAT)"));
  EXPECT_FALSE(IsBatchFile(R"(C:\x\git.exe)"));
  EXPECT_FALSE(IsBatchFile(R"(C:\x\cmd)"));
  for (const char* ok : {"install", "--save-dev", "a b", R"(C:\dir\file.txt)", "x=1", ""}) {
    EXPECT_EQ(BatchArgumentProblem(ok), "") << ok;
  }
  for (const char* bad :
       {"\"", "%PATH%", "a&calc", "a|b", "<x", ">x", "^", "!x!", "(", ")", "a\nb", "a\rb"}) {
    EXPECT_NE(BatchArgumentProblem(bad), "") << bad;
  }
  EXPECT_EQ(BatchArgumentProblem("a&calc"),
            "cmd.exe would take \"&\" in an argument of a batch file as its own syntax");
  EXPECT_EQ(BatchArgumentProblem("a\nb"),
            "cmd.exe would take a line feed in an argument of a batch file as its own syntax");
}

TEST(CommandLineTest, ProgramCandidatesNeverTheCurrentDirectory) {
  struct Case {
    std::string name, path, pathExt;
    std::vector<std::string> want;
  };
  const std::string path = R"(C:\Git\cmd;;.;relative\bin;"C:\Program Files\x";\\srv\tools)";
  const Case cases[] = {
      {"git",
       path,
       ".COM;.EXE",
       {R"(C:\Git\cmd\git.COM)", R"(C:\Git\cmd\git.EXE)", R"(C:\Program Files\x\git.COM)",
        R"(C:\Program Files\x\git.EXE)", R"(\\srv\tools\git.COM)", R"(\\srv\tools\git.EXE)"}},
      // A name that already has one of the extensions is tried as it is first.
      {"git.exe",
       R"(C:\Git\cmd)",
       ".COM;.EXE",
       {R"(C:\Git\cmd\git.exe)", R"(C:\Git\cmd\git.exe.COM)", R"(C:\Git\cmd\git.exe.EXE)"}},
      {"tool.txt", R"(C:\b)", ".EXE", {R"(C:\b\tool.txt.EXE)"}},
      // No PATHEXT: the system's default list.
      {"x", R"(C:\b)", "", {R"(C:\b\x.COM)", R"(C:\b\x.EXE)", R"(C:\b\x.BAT)", R"(C:\b\x.CMD)"}},
      // A name with a directory part is not searched for.
      {R"(.\tool)", path, ".EXE", {R"(.\tool.EXE)"}},
      {"sub/tool.exe", path, ".EXE", {"sub/tool.exe", "sub/tool.exe.EXE"}},
      {R"(C:\abs\tool.EXE)", path, ".exe", {R"(C:\abs\tool.EXE)", R"(C:\abs\tool.EXE.exe)"}},
      {"D:tool", path, ".EXE", {"D:tool.EXE"}},
      // Only relative entries (and the current directory) on the path: nothing to try.
      {"git", R"(.;bin;\rooted-without-drive)", ".EXE", {}},
      {"", path, ".EXE", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgramCandidates(c.name, c.path, c.pathExt), c.want) << c.name << " in " << c.path;
  }
}

TEST(CommandLineTest, EnvironmentBlockHasOneEntryPerNameSorted) {
  const std::vector<std::string> env = {"Path=C:\\old", "foo=1",  "=C:=C:\\work", "ZED=z",
                                        "PATH=C:\\new", "BAR=2",  "no-equals",    "=",
                                        "FOO=3",        "EMPTY=", "a_b=under",    "AB=ab"};
  // "=" sorts before letters and "_" (0x5F) after the upper-case ones; names compare
  // upper-cased; of Path/PATH and foo/FOO the later one stays.
  const std::vector<std::string> want = {"=C:=C:\\work", "AB=ab", "a_b=under",    "BAR=2",
                                         "EMPTY=",       "FOO=3", "PATH=C:\\new", "ZED=z"};
  EXPECT_EQ(EnvironmentBlockEntries(env), want);

  std::vector<SecretString> secrets;
  for (const std::string& e : env) secrets.emplace_back(e);
  const std::vector<SecretString> got = EnvironmentBlockEntries(secrets);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].view(), want[i]);
}

}  // namespace
}  // namespace ks::platform
