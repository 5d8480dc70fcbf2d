// Account keys and unlock sessions: the user key from the vault password, session.json and
// the session value, the order of the session checks, and the account record with its
// offline fallback to the cache.
#include "vaultclient/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codec.h"
#include "base/strings.h"
#include "platform/fs.h"
#include "support/process.h"
#include "vaultclient/errors.h"
#include "vaultclient/service_client.h"
#include "vaultcrypto/envelope.h"

namespace ks::vaultclient {
namespace {

// Used both to derive the master key and in the account's KDF record. The two must agree, or the
// right password would derive another KEK.
constexpr int64_t kIterations = 1000;

// An account whose user key is sealed under the KEK of `password`.
struct AccountFixture {
  // The salt and count that go into account.KDF are the ones the master key is derived from here,
  // so UserKeyFromPassword can repeat the derivation from the account and the password alone.
  // userKey is made first, in the initializer list, because Seal needs it.
  AccountFixture() : userKey(vaultcrypto::RandomKey().value()) {
    Bytes salt(16, 7);
    account.SetUp = true;
    account.KDF = KDF{"pbkdf2-sha256", kIterations, vaultcrypto::B64(salt)};
    auto master = vaultcrypto::MasterKey("正確的密碼", salt, kIterations);
    account.EncUserKey =
        *vaultcrypto::Seal(vaultcrypto::KEK(*master), userKey, vaultcrypto::kUserKeyLabel);
  }
  SecretBytes userKey;
  Account account;
};

TEST(UserKeyFromPassword, OpensTheUserKeyWithTheRightPassword) {
  AccountFixture f;
  auto key = UserKeyFromPassword("正確的密碼", f.account);
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(*key, f.userKey);

  // Another password derives another KEK, which cannot open EncUserKey. That must come back as
  // ErrWrongPassword, not as a general decryption error.
  auto wrong = UserKeyFromPassword("錯的", f.account);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(ErrWrongPassword));
  EXPECT_EQ(wrong.error().Text(), "保險箱密碼不正確");
}

// Each case changes one KDF field of an account that otherwise opens, and the password stays
// right, so the error can only come from that field. The method name is matched exactly, capitals
// included.
TEST(UserKeyFromPassword, RefusesWhatItCannotStretch) {
  struct Case {
    std::string name;
    std::function<void(Account&)> change;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no kdf", [](Account& a) { a.KDF.reset(); }, "不支援的金鑰推導方式"},
      {"another method", [](Account& a) { a.KDF->Name = "argon2id"; }, "不支援的金鑰推導方式"},
      {"method in capitals", [](Account& a) { a.KDF->Name = "PBKDF2-SHA256"; },
       "不支援的金鑰推導方式"},
      {"salt not Base64", [](Account& a) { a.KDF->Salt = "!!"; },
       "illegal base64 data at input byte 0"},
  };
  for (const Case& k : cases) {
    AccountFixture f;
    k.change(f.account);
    auto key = UserKeyFromPassword("正確的密碼", f.account);
    ASSERT_FALSE(key) << k.name;
    EXPECT_EQ(key.error().Text(), k.text) << k.name;
  }
}

// Works on local files only, without a service. The user id is set by hand because it is written
// to session.json and compared again when the session is used.
class Session : public ::testing::Test {
 protected:
  Session() : userKey(vaultcrypto::RandomKey().value()) {
    c.Dir = dir / "state";
    c.Cfg.UserID = "user-1";
  }
  test::TempDir dir;
  Client c;
  SecretBytes userKey;
};

TEST_F(Session, ANewSessionGivesBackTheUserKey) {
  auto value = NewSession(c, userKey);
  ASSERT_TRUE(value) << value.error().Text();
  // The length of 32 bytes in unpadded base64url: 256 bits at 6 bits a character is 42.67, rounded
  // up to 43.
  EXPECT_EQ(value->size(), 43u);
  EXPECT_EQ(value->view().find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string_view::npos);

  const std::string file = test::ReadFile(c.sessionPath());
  EXPECT_EQ(test::FileMode(c.sessionPath()), 0600);
  // The file must not contain the session value. It holds the user key only in the enc_uk member,
  // and SessionUserKey needs the value as well as the file to give the key back.
  EXPECT_EQ(file.find(value->view()), std::string::npos);
  auto v = json::Parse(file);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->Members().size(), 3u);
  EXPECT_EQ(v->Members()[0].first, "user_id");
  EXPECT_EQ(v->Members()[0].second.AsString(), "user-1");
  EXPECT_EQ(v->Members()[1].first, "enc_uk");
  EXPECT_EQ(v->Members()[2].first, "created_at");

  auto key = SessionUserKey(c, value->view());
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(*key, userKey);
}

// The second call replaces session.json, so only the newest value opens it. Both calls get the
// same user key, so the values differ by more than the key they protect.
TEST_F(Session, ANewUnlockMakesTheOldValueStale) {
  auto first = NewSession(c, userKey);
  auto second = NewSession(c, userKey);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->view(), second->view());
  auto old = SessionUserKey(c, first->view());
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().Text(), "KESTROVA_SESSION 已失效，請重新執行 kestrova unlock");
  EXPECT_TRUE(SessionUserKey(c, second->view()));
}

TEST_F(Session, TheChecksComeInOrder) {
  auto value = NewSession(c, userKey);
  ASSERT_TRUE(value);
  const std::string good(value->view());
  const std::string file = test::ReadFile(c.sessionPath());

  // The value's form is checked before anything is read.
  const std::string malformed = "KESTROVA_SESSION 格式不正確";
  // The good value has 43 characters. The list covers an empty value, lengths 42 and 44, padding,
  // and the + and / of the standard alphabet put at index 40 so that the length stays 43. The 33
  // bytes encode to 44 characters that are all in the alphabet, so there only the length is wrong.
  for (const std::string& bad :
       {std::string(), good + "A", good.substr(0, 42), good.substr(0, 42) + "=",
        good.substr(0, 40) + "+" + good.substr(41), good.substr(0, 40) + "/" + good.substr(41),
        codec::B64URLEncodeRaw(Bytes(33, 1)), good + "="}) {
    auto key = SessionUserKey(c, bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error().Text(), malformed) << bad;
  }

  // From here the value's form is right, so the file decides. After Lock, a session file that is
  // empty, cut short, not an object or has members of the wrong type must give the same answer as
  // the locked state, not a parse error.
  ASSERT_TRUE(c.Lock());
  const std::string locked = "保險箱已鎖定，請重新執行 kestrova unlock";
  EXPECT_EQ(SessionUserKey(c, good).error().Text(), locked);
  for (const std::string broken :
       {"", "{", "[]", R"({"user_id": 1})", R"({"created_at": "yesterday"})"}) {
    test::WriteFile(c.sessionPath(), broken);
    EXPECT_EQ(SessionUserKey(c, good).error().Text(), locked) << broken;
  }

  // With the original file back, only the user id differs. The value would still open the file, so
  // the message about another account shows that the user is checked as well as the key.
  test::WriteFile(c.sessionPath(), file);
  c.Cfg.UserID = "user-2";
  EXPECT_EQ(SessionUserKey(c, good).error().Text(),
            "session 屬於另一個帳號，請重新執行 kestrova unlock");
  c.Cfg.UserID = "user-1";
  // 32 bytes have the right form and the user matches again, so this reaches the last check, where
  // the value fails to open the file.
  EXPECT_EQ(SessionUserKey(c, codec::B64URLEncodeRaw(Bytes(32, 1))).error().Text(),
            "KESTROVA_SESSION 已失效，請重新執行 kestrova unlock");
  // None of the refusals above may damage the session: the first value still works.
  EXPECT_TRUE(SessionUserKey(c, good));
}

using Account_ = test::ServiceClient;

TEST_F(Account_, ComesFromTheServerAndFromTheCacheWhenOffline) {
  auto online = GetAccount(c);
  ASSERT_TRUE(online) << online.error().Text();
  EXPECT_TRUE(online->SetUp);
  ASSERT_TRUE(online->KDF.has_value());
  EXPECT_EQ(online->KDF->Name, "pbkdf2-sha256");
  EXPECT_EQ(online->KDF->Iterations, test::kSeedIterations);
  // Sync must run while the service is up. It writes the cache that GetAccount falls back to after
  // Stop.
  ASSERT_TRUE(Sync(c));

  svc.Stop();
  auto offline = GetAccount(c);
  ASSERT_TRUE(offline) << offline.error().Text();
  EXPECT_EQ(offline->EncUserKey, online->EncUserKey);

  // A cache of another user does not count.
  vaultclient::Cache foreign = ReadCache();
  // Only the owner changes; the rest of the cache stays usable. GetAccount must then report the
  // connection failure itself, still of type ErrOffline, and not hand out another user's account.
  foreign.UserID = std::string(test::kBobID);
  WriteCache(foreign);
  auto none = GetAccount(c);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().As<ErrOffline>(), nullptr);
  EXPECT_TRUE(none.error().Text().starts_with("連不上伺服器：")) << none.error().Text();
}

// The service still answers here, so the refusal comes from the account's state and the offline
// fallback plays no part.
TEST_F(Account_, AnAccountNotSetUpIsRefusedOnline) {
  svc.Control("set_up", json::Value::Object({{"email", test::Str(test::kAliceEmail)},
                                             {"on", json::Value::Bool(false)}}));
  auto a = GetAccount(c);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Text(), "這個帳號還沒啟用保險箱，請先在 App 裡啟用");
}

}  // namespace
}  // namespace ks::vaultclient
