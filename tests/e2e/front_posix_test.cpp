// The program's two files: the front end answers usage, help, `version`, `lock` and `status`
// by itself and loads the rest of the program only from lib/kestrova/<version> beside its own
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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

// lock and status work on the state directory alone; status hands a session value to check to
// the rest of the program, having printed nothing.
TEST(Front, RunsLockAndStatusWithoutTheRestOfTheProgram) {
  TempDir dir;
  const std::string front = lonelyFront(dir);
  const std::string home = dir / "home";
  RunOptions o;
  o.env["KESTROVA_HOME"] = home;
  o.env["KESTROVA_SESSION"] = std::nullopt;
  RunResult r = test::Run(front, {"status"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "尚未登入\n");
  EXPECT_EQ(r.err, "");

  fs::create_directories(home);
  WriteFile(home + "/cli.json",
            R"({"server":"https://vault.example\u001b","email":"a@example.com","user_id":"u1",)"
            R"("access_token":"a","refresh_token":"r","expires_at":"2030-01-01T00:00:00Z"})");
  WriteFile(home + "/session.json", R"({"user_id":"u1","enc_uk":"x"})");
  for (const std::optional<std::string>& session :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    o.env["KESTROVA_SESSION"] = session;
    r = test::Run(front, {"status", "extra"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "伺服器：https://vault.example\\x1b\n帳號：a@example.com\n保險箱：已鎖定\n");
  }

  o.env["KESTROVA_SESSION"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  r = test::Run(front, {"status"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("kestrova: 無法載入 "), std::string::npos) << r.err;

  r = test::Run(front, {"lock"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "已鎖定\n");
  EXPECT_FALSE(fs::exists(home + "/session.json"));

  r = test::Run(front, {"status", "-x"}, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(r.err.rfind("kestrova: ")),
            "kestrova: flag provided but not defined: -x\n");

  WriteFile(home + "/cli.json", "{");
  r = test::Run(front, {"lock"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find(": ", 10)), Cat("kestrova: 讀取 ", home, "/cli.json"));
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
  RunResult r = test::Run(front, {"sync"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string want =
      Cat("kestrova: 無法載入 ", dir.path(), "/bin/../lib/kestrova/1.2.14/kestrova-core.so：");
  EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;

  // Put where the front end looks, it runs the command.
  fs::create_directories(dir / "lib/kestrova/1.2.14");
  fs::copy_file(core, dir / "lib/kestrova/1.2.14/kestrova-core.so");
  r = test::Run(front, {"sync"}, o);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err, "kestrova: 尚未登入，請先執行 kestrova login\n");
}

}  // namespace
}  // namespace ks::test
