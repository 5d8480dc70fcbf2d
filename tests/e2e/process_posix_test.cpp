// The process as a whole: its memory stays out of core dumps, `run` as PID 1 passes SIGTERM
// on to its child, and a command that runs out of memory ends with an ordinary error instead
// of an abort.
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
#include "support/process.h"
#include "support/sandbox.h"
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
  o.env = IsolatedEnv(dir / "no-state", dir.path());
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

// As PID 1 of a PID namespace (a container's init), the client still hands a SIGTERM sent
// from outside the namespace to its child and ends with the child's status: the kernel
// delivers no signal to a namespace's init that it has no handler for, so without the
// forwarding the signal would be dropped and the child would run on.
TEST(Process, RunAsPID1PassesSIGTERMOn) {
  if (test::Run("unshare", {"--pid", "--fork", "--mount-proc", "true"}).status != 0) {
    GTEST_SKIP() << "cannot make a PID namespace here (unshare --pid --fork --mount-proc needs "
                    "root or user namespaces)";
  }
  struct Case {
    std::string script;  // the child, which writes "ready <its parent's PID>" when set up
    int status;
  } cases[] = {
      {"trap 'exit 7' TERM; echo ready $PPID >\"$0\"; while :; do sleep 0.1; done", 7},
      {"echo ready $PPID >\"$0\"; exec sleep 60", 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string ready = dir / "ready";
    // unshare forks the client into the new namespace; the client's PID outside it is
    // unshare's only child. After the SIGTERM, a bounded wait: a client that drops the
    // signal is killed and shows as 128 + SIGKILL.
    const std::string script =
        Cat("unshare --pid --fork --mount-proc \"$0\" run -- sh -c \"$1\" \"$2\" & u=$!; ",
            "while [ ! -s \"$2\" ]; do sleep 0.05; done; ",
            "k=$(cat /proc/$u/task/$u/children); kill -TERM $k; ",
            "i=0; while kill -0 $k 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; ",
            "kill -KILL $k 2>/dev/null; wait $u");
    RunOptions o;
    o.env = IsolatedEnv(dir / "no-state", dir.path());
    RunResult r = test::Run("/bin/sh", {"-c", script, KESTROVA_BIN, c.script, ready}, o);
    EXPECT_EQ(ReadFile(ready), "ready 1\n");  // the child's parent is the client, as PID 1
    EXPECT_EQ(r.status, c.status) << c.script << "\n" << r.err;
  }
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
    RunOptions o = options({{"KESTROVA_SESSION", session}});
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
