// unlock, lock and status as the built program against the local vault service: the session
// values it makes, the session checks as a secret-reading command meets them
// (exit status 3), unlocking offline, the status screen in every state, and the key
// derivation method of the account.
//
// The secret-reading command used here is `inject` with a template that holds no reference:
// it goes through the whole state load and prints the template back on success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "e2e/unlock_commands.h"
#include "e2e/vault_fixture.h"

namespace ks::test {
namespace {

// Follows a session value from unlock through KESTROVA_SESSION into later commands. The value
// works together with session.json: a secret-reading command succeeds when the two match, and
// otherwise names the reason, while status shows the vault as locked and still exits with 0. The
// tests change one side at a time, through a second unlock, a lock, a damaged value or an edited
// file. Others stop the service or remove the cache to show what works offline.
constexpr std::string_view kStale =
    "kestrova: KESTROVA_SESSION 已失效，請重新執行 kestrova unlock\n";
// Expected for a well-formed value when session.json is gone. A value that a newer unlock has
// replaced gets kStale instead.
constexpr std::string_view kLocked = "kestrova: 保險箱已鎖定，請重新執行 kestrova unlock\n";
constexpr std::string_view kMalformed = "kestrova: KESTROVA_SESSION 格式不正確\n";

TEST_F(Unlock, TwoUnlocksInARowLeaveOnlyTheSecondValueWorking) {
  const std::string first = unlock();
  const std::string second = unlock();
  // With equal values the two halves of this test would contradict each other, so it stops here.
  ASSERT_NE(first, second);

  RunResult r = readWith(first);
  EXPECT_EQ(r.err, kStale);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 3);
  // Status doesn't tell a stale session from a locked vault, unlike the command above.
  EXPECT_EQ(statusWith(first), statusScreen("已鎖定"));

  r = readWith(second);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kTemplate);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(statusWith(second), statusScreen("已解鎖"));
}

TEST_F(Unlock, LockEndsEverySession) {
  const std::string value = unlock();
  for (int i = 0; i < 2; ++i) {  // locking again is fine
    RunResult r = run({"lock"});
    EXPECT_EQ(r.err, "已鎖定\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
  }
  // Lock works by removing this file, so the value still held by the caller no longer opens
  // anything.
  EXPECT_FALSE(exists("session.json"));
  RunResult r = readWith(value);
  EXPECT_EQ(r.err, kLocked);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(statusWith(value), statusScreen("已鎖定"));
}

TEST_F(Unlock, MalformedAndEmptySessionValues) {
  const std::string value = unlock();
  // A good value has 43 characters from the URL-safe base64 alphabet, without padding. The cases
  // are one character too many, "=" as the last of 43, "=" added as a 44th, "+" or "/" put in
  // place of the character at index 21 so that the length stays 43, and plain text.
  for (const std::string& bad :
       {value + "A", value.substr(0, 42) + "=", value + "=",
        value.substr(0, 21) + "+" + value.substr(22), value.substr(0, 21) + "/" + value.substr(22),
        std::string("not a session")}) {
    RunResult r = readWith(bad);
    EXPECT_EQ(r.err, kMalformed) << bad;
    EXPECT_EQ(r.status, 3) << bad;
    EXPECT_EQ(statusWith(bad), statusScreen("已鎖定")) << bad;
  }
  // An empty value counts as none: with no console to ask at, the vault is locked.
  RunResult r = readWith("");
  // This differs from kLocked, which is for a value that was given but has no session behind it.
  EXPECT_EQ(r.err, "kestrova: 保險箱已鎖定：先執行 eval \"$(kestrova unlock)\"\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(statusWith(""), statusScreen("已鎖定"));
}

TEST_F(Unlock, ASessionOfAnotherAccount) {
  const std::string value = unlock();
  auto session = readJSON("session.json");
  // Just the owner changes. The value still belongs to this session, so the refusal comes from the
  // account check.
  session.Set("user_id", json::Value::String(std::string(kBobID)));
  WriteFile(state + "/session.json", json::Encode(session, true));
  RunResult r = readWith(value);
  EXPECT_EQ(r.err, "kestrova: session 屬於另一個帳號，請重新執行 kestrova unlock\n");
  EXPECT_EQ(r.status, 3);
}

TEST_F(Unlock, WrongPasswordAndMissingPassword) {
  RunResult r =
      run({"unlock", "--password-stdin"}, "vault-pass \n");  // the space belongs to the password
  EXPECT_EQ(r.err, "kestrova: 保險箱密碼不正確\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  // A failed unlock must not leave a session behind.
  EXPECT_FALSE(exists("session.json"));

  r = run({"unlock"});  // no console and no --password-stdin
  EXPECT_EQ(r.err, "kestrova: 需要輸入密碼，但目前不是互動終端機（可改用 --password-stdin）\n");
  // Having no way to ask for the password ends with 3, while a wrong password ends with 1.
  EXPECT_EQ(r.status, 3);
}

TEST_F(Unlock, OfflineWorksFromTheCacheOnly) {
  // Fills the cache while the service is still up, as the offline unlock depends on it.
  ASSERT_EQ(run({"sync"}).status, 0);
  svc.Stop();
  RunResult r = run({"unlock", "--raw", "--password-stdin"}, Cat(kAliceVaultPassword, "\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.size(), 44u);
  // The raw output is 43 characters plus a newline, which is cut off before the value goes into
  // the environment.
  EXPECT_EQ(statusWith(r.out.substr(0, 43)), statusScreen("已解鎖"));

  // Without a cache there is no account record to open the user key with.
  ASSERT_EQ(run({"lock"}).status, 0);
  std::filesystem::remove(state + "/cache.json");
  r = run({"unlock", "--raw", "--password-stdin"}, Cat(kAliceVaultPassword, "\n"));
  EXPECT_TRUE(r.err.starts_with("kestrova: 連不上伺服器：")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  // The lock above removed the earlier session file, so this shows that the failed unlock made no
  // new one.
  EXPECT_FALSE(exists("session.json"));
}

TEST_F(Unlock, NeedsALogin) {
  ASSERT_EQ(run({"logout"}).status, 0);
  RunResult r = run({"unlock", "--password-stdin"}, Cat(kAliceVaultPassword, "\n"));
  EXPECT_EQ(r.err, "kestrova: 尚未登入，請先執行 kestrova login\n");
  EXPECT_EQ(r.status, 3);
}

TEST_F(Unlock, AnotherKeyDerivationMethodIsRefusedAfterThePasswordIsRead) {
  svc.Control("add_user",
              json::Value::Object({{"email", json::Value::String("carol@example.com")},
                                   {"login_password", json::Value::String("carol-login")},
                                   {"vault_password", json::Value::String("carol-vault")},
                                   {"iterations", json::Value::Int(1000)},
                                   {"kdf_name", json::Value::String("argon2id")}}));
  // SetUp logged alice in, so her login is ended before carol's begins.
  ASSERT_EQ(run({"logout"}).status, 0);
  ASSERT_EQ(
      run({"login", "--email", "carol@example.com", "--password-stdin"}, "carol-login\n").status,
      0);

  // With empty input the error is about reading, not about the method, which proves the order of
  // the two steps.
  RunResult r = run({"unlock", "--password-stdin"});
  EXPECT_EQ(r.err, "kestrova: EOF\n");  // the password is read first
  EXPECT_EQ(r.status, 1);
  r = run({"unlock", "--password-stdin"}, "carol-vault\n");
  EXPECT_EQ(r.err, "kestrova: 不支援的金鑰推導方式\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists("session.json"));
}

TEST_F(Unlock, OfflineReadingTellsTheCacheTime) {
  const std::string value = unlock();
  const json::Value cache = readJSON("cache.json");
  auto syncedAt = ParseRFC3339(cache.Find("synced_at")->AsString());
  ASSERT_TRUE(syncedAt);
  svc.Stop();
  // The sign in a POSIX TZ value is reversed, so UTC-8 in the run below means eight hours ahead of
  // UTC. The offset here is therefore +28800 seconds, and a sync at 00:30 UTC is shown as 08:30.
  const ks::Time local{syncedAt->sec, 0, 8 * 3600};
  RunResult r =
      run({"inject"}, std::string(kTemplate), {{"KESTROVA_SESSION", value}, {"TZ", "UTC-8"}});
  EXPECT_EQ(r.err, Cat("kestrova: 離線中，使用 ", FormatMinute(local), " 的快取\n"));
  // The offline notice goes to standard error, so the output stays exactly the template.
  EXPECT_EQ(r.out, kTemplate);
  EXPECT_EQ(r.status, 0);

  // The session is still valid here, but without a cache or a server there is nothing to read
  // from, hence status 1 and not 3.
  std::filesystem::remove(state + "/cache.json");
  r = readWith(value);
  EXPECT_EQ(r.err, "kestrova: 沒有快取可用，請連線後再試\n");
  EXPECT_EQ(r.status, 1);
}

// Unlike Unlock, this fixture adds no login in SetUp, because the first checks need the state
// before any login.
class StatusCommand : public VaultCommands {};

TEST_F(StatusCommand, EveryStateAndNoServerRequest) {
  // Each call also checks that extra words are accepted, that nothing goes to standard error and
  // that the status is 0, whatever the state.
  auto status = [&](const std::optional<std::string>& session) {
    RunResult r = run({"status", "extra", "words"}, "", {{"KESTROVA_SESSION", session}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
  };
  const std::string locked =
      Cat("伺服器：", svc.BaseURL(), "\n帳號：", kAliceEmail, "\n保險箱：已鎖定\n");
  const std::string unlocked =
      Cat("伺服器：", svc.BaseURL(), "\n帳號：", kAliceEmail, "\n保險箱：已解鎖\n");

  EXPECT_EQ(status(std::nullopt), "尚未登入\n");
  RunResult lock = run({"lock"});  // needs no login
  EXPECT_EQ(lock.err, "已鎖定\n");
  EXPECT_EQ(lock.status, 0);
  login();
  EXPECT_EQ(status(std::nullopt), locked);
  const std::string value = unlock();
  // Cleared after login and unlock, which do talk to the service, so the empty log below speaks
  // for the status runs alone.
  svc.ClearLog();
  EXPECT_EQ(status(value), unlocked);
  EXPECT_EQ(status(std::nullopt), locked);
  EXPECT_EQ(status(""), locked);
  // Well-formed, with the right length and alphabet, but not the value of the current session.
  EXPECT_EQ(status(std::string(43, 'A')), locked);
  EXPECT_TRUE(svc.Log().empty());
  svc.Stop();
  EXPECT_EQ(status(value), unlocked);
  ASSERT_EQ(run({"lock"}).status, 0);
  // The same value that gave unlocked a moment ago now gives locked, as the session file is gone.
  EXPECT_EQ(status(value), locked);
  ASSERT_EQ(run({"logout"}).status, 0);
  // The missing login is reported ahead of the vault state, even with a session value set.
  EXPECT_EQ(status(value), "尚未登入\n");
}

}  // namespace
}  // namespace ks::test
