// The state directory's owner and permission bits, as OpenSSH judges ~/.ssh: one that another
// user owns or that its group or others may write in is refused before cli.json is read, so a
// cli.json put there cannot choose the server of the next login.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/strings.h"
#include "e2e/login_commands.h"
#include "support/env.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

// A cli.json as someone else would leave it: the server of the next login is the local
// service, which plays the server that someone runs.
std::string plantedConfig(const std::string& server) {
  return Cat("{\n  \"server\": \"", server,
             "\",\n  \"email\": \"\",\n  \"user_id\": \"\",\n  \"access_token\": \"\",\n"
             "  \"refresh_token\": \"\",\n  \"expires_at\": \"0001-01-01T00:00:00Z\"\n}");
}

class StateDir : public Login {
 protected:
  void plant(mode_t mode) {
    std::filesystem::create_directories(state);
    WriteFile(state + "/cli.json", plantedConfig(svc.BaseURL()));
    ASSERT_EQ(::chmod(state.c_str(), mode), 0);
  }
  // login without --server: the stored server would be used.
  RunResult loginStored() {
    return run({"login", "--email", std::string(kAliceEmail), "--password-stdin"},
               Cat(kAliceLoginPassword, "\n"));
  }
  void expectUntouched() {
    EXPECT_EQ(ReadFile(state + "/cli.json"), plantedConfig(svc.BaseURL()));
    EXPECT_TRUE(svc.Log().empty());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(state))
      names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"cli.json"});
  }
};

TEST_F(StateDir, WritableByGroupOrOthersIsRefused) {
  struct Case {
    mode_t mode;
    std::string shown;
  };
  for (const Case& c : {Case{0770, "0770"}, Case{0702, "0702"}, Case{01777, "1777"}}) {
    plant(c.mode);
    const std::string refusal = Cat("kestrova: 狀態資料夾 ", state, " 可被群組或其他人寫入（權限 ",
                                    c.shown, "），不予使用；請先執行 chmod go-w ", state, "\n");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"status"}, {"logout"}, {"lock"}}) {
      RunResult r = run(args);
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.out, "") << args[0];
      EXPECT_EQ(r.err, refusal) << args[0];
    }
    RunResult r = loginStored();
    EXPECT_EQ(r.status, 1) << c.shown;
    EXPECT_EQ(r.err, refusal) << c.shown;
    expectUntouched();
    EXPECT_EQ(FileMode(state), static_cast<int>(c.mode));
  }
}

TEST_F(StateDir, OwnedByAnotherUserIsRefused) {
  KS_REQUIRE_ROOT("giving a directory to another user needs root");
  plant(0700);
  ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((state + "/cli.json").c_str(), 65534, 65534), 0);
  RunResult r = loginStored();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Cat("kestrova: 狀態資料夾 ", state, " 屬於其他使用者，不予使用\n"));
  expectUntouched();
}

TEST_F(StateDir, TheUsersOwnWith0751StillServes) {
  std::filesystem::create_directories(state);
  ASSERT_EQ(::chmod(state.c_str(), 0751), 0);
  RunResult r = loginAlice();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, loggedInLine(kAliceEmail, svc.BaseURL()));
  EXPECT_EQ(FileMode(state), 0751);
  EXPECT_EQ(FileMode(state + "/cli.json"), 0600);
  r = run({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace ks::test
