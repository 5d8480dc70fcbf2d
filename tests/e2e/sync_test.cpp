// sync as the built program against the local vault service: the first and the incremental
// sync, a login that is missing, an account that is not set up, an unreachable server, and
// two syncs running at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "e2e/vault_fixture.h"

namespace ks::test {
namespace {

using Strings = std::vector<std::string>;

// Runs sync from a logged-in state and checks both ends of it: the since value the service was
// asked for, and the files left in the state directory. The cursor saved in cache.json by one sync
// becomes the since value of the next. The failure tests sync once where they need a login or
// cache to compare with, then break one condition and check the message, the exit status and what
// became of the files.
class Sync : public VaultCommands {
 protected:
  void SetUp() override { login(); }
};

TEST_F(Sync, FirstThenIncremental) {
  putItem(kPersonalVaultID, "i1", "一");
  svc.ClearLog();
  // The extra argument has no effect on the result.
  RunResult r = run({"sync", "ignored"});
  EXPECT_EQ(r.err, "已同步\n");
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(syncQueries(), Strings{"since=0"});
  json::Value cache = readJSON("cache.json");
  EXPECT_EQ(cache.Find("user_id")->AsString(), kAliceID);
  const int64_t cursor = cache.Find("cursor")->AsInt();
  // A cursor of 0 would make the second query look like a first sync, so the test stops here if it
  // hasn't moved.
  ASSERT_GT(cursor, 0);
  EXPECT_NE(cache.Find("items")->Find("i1"), nullptr);
  EXPECT_EQ(FileMode(state + "/cache.json"), 0600);

  putItem(kWorkVaultID, "i2", "二");
  svc.ClearLog();
  r = run({"sync"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(syncQueries(), Strings{Cat("since=", cursor)});
  cache = readJSON("cache.json");
  // i1 was stored before the cursor, so it must survive the merge of the incremental answer that
  // brings i2.
  EXPECT_NE(cache.Find("items")->Find("i1"), nullptr);
  EXPECT_NE(cache.Find("items")->Find("i2"), nullptr);
  // The exact listing also fails on a temporary file left behind by writing the cache.
  EXPECT_EQ(stateFiles(), (Strings{"cache.json", "cli.json"}));
}

TEST_F(Sync, NeedsALoginButNoUnlock) {
  ASSERT_EQ(run({"logout"}).status, 0);
  RunResult r = run({"sync"});
  EXPECT_EQ(r.err, "kestrova: 尚未登入，請先執行 kestrova login\n");
  EXPECT_EQ(r.status, 3);
}

TEST_F(Sync, ARefusedRefreshEndsTheLoginWithStatus3) {
  ASSERT_EQ(run({"sync"}).status, 0);
  const std::string config = read("cli.json");
  const json::Value alice =
      json::Value::Object({{"email", json::Value::String(std::string(kAliceEmail))}});
  // The expired access makes the program try a refresh, which the next control then refuses. The
  // pair is needed to reach that path.
  svc.Control("expire_access", alice);
  svc.Control("refuse_refresh", alice);
  RunResult r = run({"sync"});
  EXPECT_EQ(r.err, "kestrova: 尚未登入，請先執行 kestrova login\n");
  EXPECT_EQ(r.status, 3);
  // The stored login stays as it was until the next login or logout.
  EXPECT_EQ(read("cli.json"), config);
}

TEST_F(Sync, AnAccountNotSetUpLosesItsCache) {
  ASSERT_EQ(run({"sync"}).status, 0);
  // Without a cache at this point, the check at the end that it is gone would prove nothing.
  ASSERT_TRUE(exists("cache.json"));
  svc.Control("set_up",
              json::Value::Object({{"email", json::Value::String(std::string(kAliceEmail))},
                                   {"on", json::Value::Bool(false)}}));
  RunResult r = run({"sync"});
  EXPECT_EQ(r.err, "kestrova: 這個帳號還沒啟用保險箱，請先在 App 裡啟用\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists("cache.json"));
}

TEST_F(Sync, AnUnreachableServerLeavesTheCacheAsItWas) {
  ASSERT_EQ(run({"sync"}).status, 0);
  // Kept as text so that the comparison after the failed sync covers the whole file, not just its
  // items.
  const std::string before = read("cache.json");
  svc.Stop();
  RunResult r = run({"sync"});
  EXPECT_TRUE(r.err.starts_with("kestrova: 連不上伺服器：")) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read("cache.json"), before);
}

TEST_F(Sync, TwoAtOnceBothSucceedAndLeaveOneWholeCache) {
  for (int i = 0; i < 20; ++i) putItem(kPersonalVaultID, Cat("item-", i), Cat("項目 ", i));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // With no cache and so no saved cursor, both processes have to fetch and write the full set of
    // 20 items in each round.
    std::filesystem::remove(state + "/cache.json");
    // Both answers are held back together, so both processes write at about the same time.
    svc.Control("delay",
                json::Value::Object({{"ms", json::Value::Int(300)},
                                     {"count", json::Value::Int(2)},
                                     {"path_prefix", json::Value::String("/v1/vault/sync")}}));
    RunResult a, b;
    std::thread other([&] { b = run({"sync"}); });
    a = run({"sync"});
    // Joined before b is read, since the other thread writes it.
    other.join();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    json::Value cache = readJSON("cache.json");
    EXPECT_EQ(cache.Find("items")->Members().size(), 20u);
    EXPECT_EQ(stateFiles(), (Strings{"cache.json", "cli.json"}));
  }
}

}  // namespace
}  // namespace ks::test
