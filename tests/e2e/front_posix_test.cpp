// The program's two files: the front end answers usage, help and `version` by itself and
// loads the rest of the program only from lib/kestrova/<version> beside its own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/strings.h"
#include "support/process.h"

namespace ks::test {
namespace {

namespace fs = std::filesystem;

// A copy of the front end alone, as bin/kestrova under dir.
std::string lonelyFront(const TempDir& dir) {
  fs::create_directories(dir / "bin");
  const std::string front = dir / "bin/kestrova";
  fs::copy_file(fs::canonical(KESTROVA_BIN), front);
  return front;
}

TEST(Front, AnswersTheTableWithoutTheRestOfTheProgram) {
  TempDir dir;
  const std::string front = lonelyFront(dir);
  RunResult r = test::Run(front, {"version", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kestrova 1.2.14\n");
  EXPECT_EQ(r.err, "");

  RunResult usage = Kestrova({"help"});
  r = test::Run(front, {"help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, usage.err);
  r = test::Run(front, {"LOGIN"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kestrova: 不認得的指令 \"LOGIN\"\n\n" + usage.err);
}

// Without lib/kestrova/1.2.14/kestrova-core.so beside it, a command that needs the rest of the
// program fails with the path it looked at; the current folder and LD_LIBRARY_PATH are not
// searched.
TEST(Front, LoadsTheRestOnlyFromBesideItsOwnFolder) {
  TempDir dir;
  const std::string front = lonelyFront(dir);
  const fs::path core =
      fs::path(KESTROVA_BIN).parent_path() / "../lib/kestrova/1.2.14/kestrova-core.so";
  ASSERT_TRUE(fs::exists(core)) << core;
  fs::create_directories(dir / "elsewhere");
  fs::copy_file(core, dir / "elsewhere/kestrova-core.so");

  RunOptions o;
  o.cwd = dir / "elsewhere";
  o.env["LD_LIBRARY_PATH"] = dir / "elsewhere";
  o.env["KESTROVA_HOME"] = dir / "home";
  RunResult r = test::Run(front, {"status"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string want =
      Cat("kestrova: 無法載入 ", dir.path(), "/bin/../lib/kestrova/1.2.14/kestrova-core.so：");
  EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;

  // Put where the front end looks, it runs the command.
  fs::create_directories(dir / "lib/kestrova/1.2.14");
  fs::copy_file(core, dir / "lib/kestrova/1.2.14/kestrova-core.so");
  r = test::Run(front, {"status"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "尚未登入\n");
}

}  // namespace
}  // namespace ks::test
