// The program is one file: a copy of it, alone in a folder of its own, runs every command.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/strings.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace ks::test {
namespace {

namespace fs = std::filesystem;

// A copy of the program alone, as bin/kestrova under dir.
std::string lonelyCopy(const TempDir& dir) {
  fs::create_directories(dir / "bin");
  const std::string copy = dir / "bin/kestrova";
  fs::copy_file(fs::canonical(KESTROVA_BIN), copy);
  return copy;
}

TEST(CopiedProgram, AnswersTheTable) {
  TempDir dir;
  const std::string copy = lonelyCopy(dir);
  RunResult r = test::Run(copy, {"version", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kestrova 1.2.14\n");
  EXPECT_EQ(r.err, "");

  RunResult usage = Kestrova({"help"});
  r = test::Run(copy, {"help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, usage.err);
  r = test::Run(copy, {"LOGIN"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kestrova: 不認得的指令 \"LOGIN\"\n\n" + usage.err);
}

// lock and status work on the state directory alone; status checks a session value itself.
TEST(CopiedProgram, RunsLockAndStatus) {
  TempDir dir;
  const std::string copy = lonelyCopy(dir);
  const std::string home = dir / "home";
  RunOptions o;
  o.env = IsolatedEnv(home, dir.path());
  RunResult r = test::Run(copy, {"status"}, o);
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
    r = test::Run(copy, {"status", "extra"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "伺服器：https://vault.example\\x1b\n帳號：a@example.com\n保險箱：已鎖定\n");
  }

  // A session value that does not open session.json shows as locked, without the reason.
  o.env["KESTROVA_SESSION"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  r = test::Run(copy, {"status"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "伺服器：https://vault.example\\x1b\n帳號：a@example.com\n保險箱：已鎖定\n");
  EXPECT_EQ(r.err, "");

  r = test::Run(copy, {"lock"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "已鎖定\n");
  EXPECT_FALSE(fs::exists(home + "/session.json"));

  r = test::Run(copy, {"status", "-x"}, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(r.err.rfind("kestrova: ")),
            "kestrova: flag provided but not defined: -x\n");

  WriteFile(home + "/cli.json", "{");
  r = test::Run(copy, {"lock"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find(": ", 10)), Cat("kestrova: 讀取 ", home, "/cli.json"));
}

// A command that needs the whole program (OpenSSL, libcurl, the vault code) runs from the
// copy, wherever its current folder is.
TEST(CopiedProgram, RunsTheOtherCommands) {
  TempDir dir;
  const std::string copy = lonelyCopy(dir);
  fs::create_directories(dir / "elsewhere");
  RunOptions o;
  o.cwd = dir / "elsewhere";
  o.env = IsolatedEnv(dir / "home", dir.path());
  RunResult r = test::Run(copy, {"sync"}, o);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kestrova: 尚未登入，請先執行 kestrova login\n");
}

}  // namespace
}  // namespace ks::test
