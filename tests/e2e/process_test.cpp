// The process as a whole: its memory stays out of core dumps, and a command that runs out of
// memory ends with an ordinary error instead of an abort.
#include "support/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "e2e/vault_fixture.h"
#include "support/service.h"

namespace ks::test {
namespace {

// The names in dir that start with "core".
std::vector<std::string> cores(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().starts_with("core")) out.push_back(e.path().filename());
  }
  return out;
}

// A crash of the client, made here by its own child with SIGSEGV, leaves no core file behind,
// where a program without the protection does leave one.
TEST(Process, NoCoreDump) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer handles SIGSEGV itself and never dumps core";
#endif
  TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.env = {{"KESTROVA_HOME", dir / "no-state"}, {"KESTROVA_SESSION", std::nullopt}};
  RunResult control =
      test::Run("/bin/sh", {"-c", "ulimit -c unlimited && sh -c 'kill -SEGV $$'"}, o);
  if (cores(dir).empty())
    GTEST_SKIP() << "this system writes no core files into the working directory";
  for (const auto& name : cores(dir)) std::filesystem::remove(dir / name);

  RunResult r = test::Run("/bin/sh",
                          {"-c", Cat("ulimit -c unlimited && exec ", KESTROVA_BIN,
                                     " run -- sh -c 'kill -SEGV $PPID; sleep 1'")},
                          o);
  EXPECT_EQ(r.status, 128 + 11) << r.err;
  EXPECT_EQ(cores(dir), std::vector<std::string>{});
}

// True while pid names a process that has not ended (a zombie has ended).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The local service ends when the process that started it ends, even without stopping it.
TEST(LocalService, EndsWithItsParent) {
  TempDir dir;
  WriteFile(dir / "seed.json", json::Encode(DefaultSeed(), true));
  RunResult r = test::Run(
      "/bin/sh", {"-c", Cat(KESTROVA_SERVICE_BIN, " --seed ", dir / "seed.json", " --port-file ",
                            dir / "port", " >/dev/null 2>&1 & ", "while [ ! -f ", dir / "port",
                            " ]; do sleep 0.05; done; echo $!")});
  ASSERT_EQ(r.status, 0) << r.err;
  const pid_t pid = static_cast<pid_t>(std::stol(r.out));
  for (int i = 0; i < 200 && alive(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(alive(pid));
  if (alive(pid)) ::kill(pid, SIGKILL);
}

// Answers that would cost far more memory than their size. The client runs with its address
// space limited to 640 MiB, far below what building them whole would take.
class HostileAnswers : public VaultCommands {
 protected:
  RunResult limited(const std::vector<std::string>& args) {
    RunOptions o;
    o.env = {{"KESTROVA_HOME", state},           {"HOME", root / "home"},
             {"KESTROVA_SERVER", svc.BaseURL()}, {"KESTROVA_SESSION", session},
             {"SSL_CERT_FILE", std::nullopt},    {"TZ", "UTC0"}};
    std::vector<std::string> argv = {"-c", "ulimit -v 655360 && exec \"$0\" \"$@\"", KESTROVA_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Run("/bin/sh", argv, o);
  }
  void answer(std::string_view path, std::string body) {
    svc.Control("inject",
                json::Value::Object({{"path_prefix", json::Value::String(std::string(path))},
                                     {"status", json::Value::Int(200)},
                                     {"body", json::Value::String(std::move(body))}}));
  }
  // "[0,0,…]" of about n bytes.
  static std::string zeros(size_t n) {
    std::string s = "[0";
    s.reserve(n + 2);
    while (s.size() < n) s += ",0";
    return s + "]";
  }
  std::string session;
};

TEST_F(HostileAnswers, EndInAnOrdinaryError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer's shadow memory";
#endif
  login();
  session = unlock();
  ASSERT_EQ(limited({"sync"}).status, 0);
  const std::string cacheBefore = read("cache.json");
  const std::string configBefore = read("cli.json");

  // The account record is a small record: read up to 64 KiB only, the rest is cut off.
  answer("/v1/vault/account", zeros(16 << 20));
  RunResult r = limited({"sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("kestrova: 伺服器回應格式錯誤: ")) << r.err;

  // The sync answer may be large, but its values are budgeted.
  answer("/v1/vault/sync", Cat(R"({"cursor":1,"items":)", zeros(16 << 20), "}"));
  r = limited({"sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrova: 伺服器回應格式錯誤: json: more than 1048576 values\n");
  EXPECT_EQ(read("cache.json"), cacheBefore);
  EXPECT_EQ(read("cli.json"), configBefore);
}

// An item record of more values than any record needs is never built whole: its title
// still lists, its other fields read as absent, and the other items read as usual.
TEST_F(HostileAnswers, OversizedRecordIsNotBuilt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer's shadow memory";
#endif
  putItem(kWorkVaultID, "11111111-0000-4000-8000-000000000001", "Fine");
  svc.Control(
      "put_item",
      json::Value::Object(
          {{"vault", json::Value::String(std::string(kWorkVaultID))},
           {"record", *json::Parse(Cat(R"({"title":"Huge","junk":)", zeros(160000), "}"))}}));
  login();
  session = unlock();
  RunResult r = limited({"get", "Fine", "--field", "title"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Fine\n");
  r = limited({"get", "Huge", "--field", "junk"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrova: 「Huge」沒有 junk 欄位\n");
}

}  // namespace
}  // namespace ks::test
