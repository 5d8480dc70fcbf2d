// The user key of a command (session, console prompt, or the locked error), the decrypted
// state with its offline line, and the session assignment printed by unlock.
#include "cli/state_loader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/strings.h"
#include "cli/memory_io.h"
#include "cli/unlock.h"
#include "platform/env.h"
#include "support/env.h"
#include "vaultclient/errors.h"
#include "vaultclient/service_client.h"
#include "vaultclient/session.h"

namespace ks::cli {
namespace {

using test::MemoryIO;
using test::ScopedEnv;

// Looks for an exitError anywhere As can reach and falls back to 1, as for a plain error. It does
// not apply reportError's other rules: an AmbiguousError, which ends with 2 there, reads as 1
// here.
int exitCode(const Error& e) {
  const exitError* x = e.As<exitError>();
  return x == nullptr ? 1 : x->code;
}

TEST(SessionAssignment, PosixShellAndPowerShell) {
  // Includes - and _, which need no escaping between double quotes in either shell.
  const std::string value = "AbC-_0123456789abcdefghijklmnopqrstuvwxyzABC";
  EXPECT_EQ(sessionAssignment(value, false).view(),
            Cat("export KESTROVA_SESSION=\"", value, "\"\n"));
  EXPECT_EQ(sessionAssignment(value, true).view(), Cat("$env:KESTROVA_SESSION=\"", value, "\"\n"));
  // Leaving out the second argument has to pick the syntax of the platform the program was built
  // for.
  EXPECT_EQ(sessionAssignment(value).view(), sessionAssignment(value, kPowerShell).view());
  EXPECT_EQ(kPowerShell, platform::kOSName == "windows");
}

TEST(OfflineLine, TheCacheTimeInTheLocalZone) {
  // POSIX TZ texts: "UTC-8" is eight hours east of UTC.
  struct Case {
    std::string tz;
    ks::Time syncAt;
    std::string want;
  };
  // 1735787045 is 2025-01-02 03:04:05 UTC, so eight hours east it reads 11:04 and five hours west
  // 22:04 on the day before. The offset stored in the Time itself makes no difference. 1704067199
  // is one second before 2024 and must stay at 23:59, since seconds are cut off and not rounded.
  const Case cases[] = {
      {"UTC-8", {1735787045, 0, 0}, "kestrova: 離線中，使用 2025-01-02 11:04 的快取\n"},
      {"UTC-8",
       {1735787045, 999999999, -5 * 3600},
       "kestrova: 離線中，使用 2025-01-02 11:04 的快取\n"},
      {"UTC+5", {1735787045, 0, 8 * 3600}, "kestrova: 離線中，使用 2025-01-01 22:04 的快取\n"},
      {"UTC0", {1704067199, 0, 0}, "kestrova: 離線中，使用 2023-12-31 23:59 的快取\n"},
  };
  for (const Case& k : cases) {
    // TZ changes between cases within one process, so offlineLine has to follow the current value
    // rather than a zone remembered from an earlier call.
    ScopedEnv tz("TZ", k.tz);
    EXPECT_EQ(offlineLine(k.syncAt), k.want) << k.tz;
  }
}

class KeyOfCommand : public test::ServiceClient {
 protected:
  // The base fixture must run first because it prepares c, which the sync then uses. A failed sync
  // here keeps the test body from running.
  void SetUp() override {
    ServiceClient::SetUp();
    ASSERT_TRUE(vaultclient::Sync(c));
  }
  // Cleared so that a session or state directory from the developer's own shell cannot decide a
  // result.
  ScopedEnv home{"KESTROVA_HOME", std::nullopt};
  ScopedEnv session{"KESTROVA_SESSION", std::nullopt};
};

TEST_F(KeyOfCommand, FromTheSessionWithoutAsking) {
  const SecretBytes want = UserKey();
  auto value = vaultclient::NewSession(c, want);
  ASSERT_TRUE(value);
  platform::Setenv("KESTROVA_SESSION", std::string(value->view()));
  MemoryIO console;
  console.stdinTTY = true;
  // A tripwire: a console is present, so if userKey prompted despite the session, this failure
  // would come back instead of the key.
  console.hiddenLine = [] { return Result<SecretString>(Fail("asked")); };
  auto key = userKey(console.io(), c);
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(*key, want);
}

TEST_F(KeyOfCommand, ASessionThatFailsEndsWithStatusThree) {
  MemoryIO console;
  console.stdinTTY = true;
  console.hiddenLine = [] { return Result<SecretString>(Fail("asked")); };
  // A malformed value and a well-formed one that opens nothing get different messages but the same
  // status 3. Neither falls back to the prompt, although a console is available.
  platform::Setenv("KESTROVA_SESSION", "bad=");
  auto key = userKey(console.io(), c);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Text(), "KESTROVA_SESSION 格式不正確");
  EXPECT_EQ(exitCode(key.error()), 3);

  platform::Setenv("KESTROVA_SESSION", std::string(43, 'A'));
  key = userKey(console.io(), c);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Text(), "保險箱已鎖定，請重新執行 kestrova unlock");
  EXPECT_EQ(exitCode(key.error()), 3);
}

TEST_F(KeyOfCommand, AsksOnTheConsoleWhenNoSessionIsSet) {
  platform::Setenv("KESTROVA_SESSION", "");  // empty counts as not set
  // A wrong password ends with status 1, not the 3 used for a locked vault.
  for (const auto& [typed, code, text] :
       {std::tuple{test::kAliceVaultPassword, 0, ""},
        std::tuple{std::string_view("wrong"), 1, "保險箱密碼不正確"}}) {
    int asked = 0;
    MemoryIO out;
    out.stdinTTY = true;
    // typed is a structured binding, which a C++17 lambda cannot capture directly, so it is copied
    // into pw.
    out.hiddenLine = [&, pw = typed] {
      ++asked;
      return Result<SecretString>(SecretString(std::string_view(pw)));
    };
    auto key = userKey(out.io(), c);
    // One prompt per call: a wrong password is not asked for again.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(out.err, "保險箱密碼：\n");
    // Typing the password unlocks this one command and leaves no session file behind.
    EXPECT_FALSE(platform::Exists(c.sessionPath()));
    if (code == 0) {
      ASSERT_TRUE(key) << key.error().Text();
      EXPECT_EQ(*key, UserKey());
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().Text(), text);
      EXPECT_EQ(exitCode(key.error()), code);
    }
  }
}

TEST_F(KeyOfCommand, WithoutConsoleOrSessionTheVaultIsLocked) {
  MemoryIO out;
  // SetUp has already synced, so the log is emptied first; finding it still empty at the end shows
  // that the locked error came without a request.
  svc.ClearLog();
  auto key = userKey(out.io(), c);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Text(), "保險箱已鎖定：先執行 eval \"$(kestrova unlock)\"");
  EXPECT_EQ(exitCode(key.error()), 3);
  EXPECT_EQ(out.err, "");
  EXPECT_TRUE(svc.Log().empty());
}

TEST_F(KeyOfCommand, LoadStatePrintsTheOfflineLineAndCarriesOn) {
  PutItem(test::kPersonalVaultID, "i1", test::Record("離線"));
  const auto clock = [] { return ks::Time{1735787045, 0, 0}; };
  // Fixes the time before syncing, so the cache carries the timestamp that the offline line prints
  // later.
  c.Clock = clock;
  ASSERT_TRUE(vaultclient::Sync(c));
  auto value = vaultclient::NewSession(c, UserKey());
  ASSERT_TRUE(value);
  // loadState builds its own client from the environment, so it is pointed at the directory c has
  // just synced.
  platform::Setenv("KESTROVA_HOME", c.Dir);
  platform::Setenv("KESTROVA_SESSION", std::string(value->view()));
  ScopedEnv tz("TZ", "UTC-8");

  {
    MemoryIO out;
    out.now = clock;
    auto loaded = loadState(out.io());
    ASSERT_TRUE(loaded) << loaded.error().Text();
    EXPECT_FALSE(loaded->state.Offline);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, "");
  }

  // With the service gone, the same call must succeed from the cache, and the only visible
  // difference is the line on standard error. The session still supplies the key, so the item can
  // be decrypted offline.
  svc.Stop();
  MemoryIO out;
  out.now = clock;
  auto loaded = loadState(out.io());
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_TRUE(loaded->state.Offline);
  EXPECT_EQ(out.err, "kestrova: 離線中，使用 2025-01-02 11:04 的快取\n");
  EXPECT_EQ(out.out, "");
  ASSERT_EQ(loaded->state.Entries.size(), 1u);
  EXPECT_EQ(loaded->state.Entries[0].Title(), "離線");
  EXPECT_EQ(loaded->client.Cfg.UserID, test::kAliceID);
}

TEST(LoadState, NeedsALogin) {
  test::TempDir dir;
  ScopedEnv home("KESTROVA_HOME", dir.path());
  MemoryIO io;
  auto loaded = loadState(io.io());
  ASSERT_FALSE(loaded);
  // Checked by identity and not by text, because reportError gives status 3 to this sentinel but 1
  // to another error with the same wording.
  EXPECT_TRUE(loaded.error().Is(vaultclient::ErrNotLoggedIn));
}

}  // namespace
}  // namespace ks::cli
