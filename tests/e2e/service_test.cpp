// The local vault service as the other end-to-end tests rely on it: logins and tokens,
// sync, writes, the control endpoints, and data that opens with the account's own keys.
#include "support/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "base/time.h"
#include "support/json.h"
#include "support/process.h"
#include "vaultcrypto/envelope.h"

namespace ks::test {
namespace {

namespace vc = ks::vaultcrypto;

// Error answers are compared as whole strings, so key order, spacing and the message text all
// count, not only the code.
constexpr std::string_view kUnauthorized =
    R"({"code":"unauthorized","message":"登入已失效，請重新登入"})";
constexpr std::string_view kBadRequest = R"({"code":"bad_request","message":"請求格式錯誤"})";
// Carries the same message as kUnauthorized. Only the code tells a refused refresh token from a
// refused access token, so the tests must compare with the right one of the two.
constexpr std::string_view kBadRefresh =
    R"({"code":"invalid_refresh_token","message":"登入已失效，請重新登入"})";

// A member that is absent or not a string reads as "", so a wrong answer shows up as a failed
// comparison instead of a null dereference. An expected "" therefore cannot tell an empty member
// from a missing one; where that matters, the tests look at Find directly.
std::string Str(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.Find(key);
  return v != nullptr && v->IsString() ? std::string(v->AsString().view()) : std::string();
}

// Gives -1 for a member that is absent or not an integer. None of the tests expects -1 as a real
// value, so a missing number fails its comparison.
int64_t Int(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.Find(key);
  return v != nullptr && v->IsInt() ? v->AsInt() : -1;
}

// The expected texts list members in alphabetical order: a record seeded as type, title, password
// is compared as password, title, type.
std::string Compact(const json::Value& v) { return json::Encode(v); }

// The two tokens are copied out because nearly every test needs them; the whole answer is kept so
// that a test can still read other members, such as expires_at.
struct Tokens {
  std::string access;
  std::string refresh;
  json::Value session;
};

// Each call starts a login of its own, with its own tokens, even for the same user; the logout
// test depends on that. Both values go through json::Quote, so they may hold characters that JSON
// must escape.
Tokens Login(VaultService& svc, std::string_view email, std::string_view password) {
  HTTPReply r = svc.Call("POST", "/v1/auth/login",
                         Cat(R"({"device":"kestrova CLI windows test","email":)",
                             json::Quote(email), R"(,"password":)", json::Quote(password), "}"));
  // Throws rather than returning empty tokens, so a test stops at the refused login and not at
  // some later 401. Tests that expect a refusal call the endpoint themselves.
  if (r.status != 200) throw std::runtime_error("login failed: " + r.body);
  json::Value s = r.JSON();
  return Tokens{Str(s, "access_token"), Str(s, "refresh_token"), s};
}

// Returns the raw reply without checking the status, because the callers test refusals as often as
// successes.
HTTPReply Refresh(VaultService& svc, const std::string& refreshToken) {
  return svc.Call("POST", "/v1/auth/refresh",
                  Cat(R"({"device":"d","refresh_token":)", json::Quote(refreshToken), "}"));
}

// With since 0 the answer lists the live items and leaves deleted ones out. With the cursor of an
// earlier answer it lists only what changed after it, and there deleted items do appear, marked as
// such.
json::Value Sync(VaultService& svc, const std::string& access, int64_t since) {
  HTTPReply r = svc.Call("GET", Cat("/v1/vault/sync?since=", since), "", access);
  if (r.status != 200) throw std::runtime_error("sync failed: " + r.body);
  return r.JSON();
}

// Item IDs of a sync answer, with "-" after deleted ones, in answer order.
std::vector<std::string> ItemIDs(const json::Value& sync) {
  std::vector<std::string> ids;
  // The answer has to carry an items array even when nothing changed, since the result of Find is
  // used without a null check.
  for (const auto& it : sync.Find("items")->Items()) {
    // An item without a "deleted" member counts as live. A deleted item-github comes out as
    // "item-github-", so one comparison covers IDs, order and deletions together.
    const json::Value* del = it.Find("deleted");
    ids.push_back(Str(it, "id") + (del != nullptr && del->AsBool() ? "-" : ""));
  }
  return ids;
}

// The result points into the list that was passed in, so that list must outlive it. Passing a
// temporary sync answer works only when the pointer is used within the same expression, as in the
// null comparisons of the control test.
const json::Value* FindByID(const json::Value& list, std::string_view id) {
  for (const auto& v : list.Items()) {
    if (Str(v, "id") == id) return &v;
  }
  return nullptr;
}

// The account's private key, opened the way the client does it from the vault password.
SecretBytes PrivateKey(VaultService& svc, const std::string& access, std::string_view password) {
  json::Value acct = svc.Call("GET", "/v1/vault/account", "", access).JSON();
  const json::Value* kdf = acct.Find("kdf");
  EXPECT_NE(kdf, nullptr);
  // Salt and iteration count are taken from the account's own answer, not from the seed constants,
  // so the same helper serves alice and bob.
  auto salt = vc::UnB64(Str(*kdf, "salt"));
  EXPECT_TRUE(salt.has_value());
  auto master = vc::MasterKey(password, *salt, Int(*kdf, "iterations"));
  EXPECT_TRUE(master.has_value());
  // The keys form a chain: the password gives the master key, the key derived from that opens only
  // the user key, and the user key opens the private key. Each Open gets the label of its own
  // step, so the two labels cannot be swapped.
  auto userKey = vc::Open(vc::KEK(*master), Str(acct, "enc_user_key"), vc::kUserKeyLabel);
  EXPECT_TRUE(userKey.has_value());
  auto priv = vc::Open(*userKey, Str(acct, "enc_private_key"), vc::kPrivateKeyLabel);
  EXPECT_TRUE(priv.has_value());
  // ASSERT macros need a function that returns void, so this helper uses EXPECT and hands back an
  // empty secret when the last step fails. The account test checks for that before it goes on.
  return priv ? *priv : SecretBytes();
}

// The plain record of an ItemDTO, opened with a vault key unwrapped from a VaultDTO.
json::Value OpenItem(const SecretBytes& priv, const json::Value& vault, const json::Value& item) {
  // The vault's ID is the label for unwrapping, so the ID and the wrapped key must come from the
  // same vault entry. The private key must be that of the user whose sync answer it is, because
  // each member has a wrapped key of their own.
  auto key = vc::Unwrap(priv, Str(vault, "wrapped_key"), Str(vault, "id"));
  if (!key) throw std::runtime_error("unwrap failed: " + key.error().Text());
  // The label is built from both IDs, so the item has to belong to the vault passed in. After a
  // key rotation, vault and item must also come from answers of the same key version.
  auto plain = vc::Open(*key, Str(item, "data"), vc::AADItem(Str(vault, "id"), Str(item, "id")));
  if (!plain) throw std::runtime_error("open failed: " + plain.error().Text());
  return J(AsText(*plain));
}

// The order matters: the tests expect the items in this order and a first cursor of 3, one step
// for each item. The second call names its vault by ID and the others by name; both forms are
// accepted. The trashed note is still a live item to the service, so the personal vault counts two
// items.
json::Value SeedWithItems() {
  json::Value seed = DefaultSeed();
  AddSeedItem(seed, kPersonalVaultName, J(R"({"type":"login","title":"GitHub","password":"gh"})"),
              "item-github");
  AddSeedItem(seed, kPersonalVaultID, J(R"({"type":"note","title":"舊筆記","notes":"x"})"),
              "item-old", /*trashed=*/true);
  AddSeedItem(seed, kWorkVaultName, J(R"({"type":"totp","title":"AWS","totp":"JBSWY3DPEHPK3PXP"})"),
              "item-aws");
  return seed;
}

TEST(ServiceTest, LoginAnswersASessionOrRefuses) {
  VaultService svc(DefaultSeed());
  // Taken before the request, so the issue time cannot lie before it.
  auto before = std::chrono::system_clock::now();
  HTTPReply ok = svc.Call("POST", "/v1/auth/login",
                          R"({"device":"d","email":"alice@example.com","password":"login-pass"})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.Header("Content-Type"), "application/json");
  json::Value s = ok.JSON();
  // Comparing the whole user object also proves that the login answer gives away no further
  // members about the user.
  EXPECT_EQ(Compact(*s.Find("user")),
            R"({"email":"alice@example.com","id":")" + std::string(kAliceID) + R"("})");
  EXPECT_EQ(Str(s, "access_token").size(), 43u);
  EXPECT_EQ(Str(s, "refresh_token").size(), 43u);
  EXPECT_NE(Str(s, "access_token"), Str(s, "refresh_token"));
  auto expires = ParseRFC3339(Str(s, "expires_at"));
  ASSERT_TRUE(expires.has_value());
  int64_t start =
      std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  // The second of slack below allows for rounding to whole seconds, the thirty above for a slow
  // run. A start of 1000.9 s is cut to 1000, so expiry times from 4599 to 4630 pass.
  EXPECT_GE(expires->sec, start + 3600 - 1);
  EXPECT_LE(expires->sec, start + 3600 + 30);

  // The e-mail address is matched without regard to ASCII case.
  EXPECT_EQ(svc.Call("POST", "/v1/auth/login",
                     R"({"device":"d","email":"Alice@Example.com","password":"login-pass"})")
                .status,
            200);

  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // One answer serves a wrong password and an unknown address alike, so a caller cannot learn from
  // it which accounts exist.
  const std::string refused = R"({"code":"invalid_credentials","message":"帳號或密碼錯誤"})";
  // The first case sends the vault password, which must not work as the login password. An empty
  // password is a well-formed request that fails the check and gets 401, while a missing password
  // or one of the wrong type makes the request itself malformed and gets 400.
  const std::vector<Case> cases = {
      {R"({"device":"d","email":"alice@example.com","password":"vault-pass"})", 401, refused},
      {R"({"device":"d","email":"nobody@example.com","password":"login-pass"})", 401, refused},
      {R"({"device":"d","email":"alice@example.com","password":""})", 401, refused},
      {R"({"device":"d","email":"alice@example.com"})", 400, std::string(kBadRequest)},
      {R"({"device":"d","email":"alice@example.com","password":7})", 400, std::string(kBadRequest)},
      {R"(["alice@example.com"])", 400, std::string(kBadRequest)},
      {"not json", 400, std::string(kBadRequest)},
  };
  for (const auto& c : cases) {
    HTTPReply r = svc.Call("POST", "/v1/auth/login", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
}

TEST(ServiceTest, VaultPathsNeedAValidBearerToken) {
  VaultService svc(DefaultSeed());
  Tokens t = Login(svc, kAliceEmail, kAliceLoginPassword);
  // The first entry sends no header at all. The entries with the right token under another scheme
  // show that the scheme must read exactly "Bearer", with a capital B.
  const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
      {},
      {{"Authorization", "Bearer"}},
      {{"Authorization", "Bearer "}},
      {{"Authorization", "Bearer nope"}},
      {{"Authorization", "bearer " + t.access}},
      {{"Authorization", "Basic " + t.access}},
      {{"Authorization", "Bearer " + t.refresh}},  // a refresh token is no access token
  };
  for (const auto& path : {"/v1/vault/account", "/v1/vault/sync?since=0"}) {
    for (const auto& headers : refused) {
      // Goes through HTTPCall because these cases need hand-written header lists, where svc.Call
      // takes just a token.
      HTTPReply r = HTTPCall(svc.BaseURL(), "GET", path, "", headers);
      EXPECT_EQ(r.status, 401) << path;
      EXPECT_EQ(r.body, kUnauthorized) << path;
    }
    // The same path answers 200 with a good token, which shows that the 401s above came from the
    // headers and not from the path.
    EXPECT_EQ(svc.Call("GET", path, "", t.access).status, 200) << path;
  }
  // The body is well formed and the vault exists, so the missing token is the only reason left to
  // refuse this write.
  HTTPReply put = svc.Call("PUT", Cat("/v1/vaults/", kPersonalVaultID, "/items/x"),
                           R"({"base_revision":0,"data":"AA==","key_version":1})");
  EXPECT_EQ(put.status, 401);
  EXPECT_EQ(put.body, kUnauthorized);
}

TEST(ServiceTest, RefreshRotatesBothTokensAndTheOldOneLastsForTheGrace) {
  VaultService svc(DefaultSeed());
  Tokens first = Login(svc, kAliceEmail, kAliceLoginPassword);

  HTTPReply r1 = Refresh(svc, first.refresh);
  ASSERT_EQ(r1.status, 200) << r1.body;
  json::Value s1 = r1.JSON();
  EXPECT_EQ(Str(*s1.Find("user"), "id"), kAliceID);
  EXPECT_NE(Str(s1, "access_token"), first.access);
  EXPECT_NE(Str(s1, "refresh_token"), first.refresh);

  // A second command that refreshed with the same token at the same time keeps its login.
  HTTPReply r2 = Refresh(svc, first.refresh);
  ASSERT_EQ(r2.status, 200) << r2.body;
  json::Value s2 = r2.JSON();
  std::set<std::string> refreshTokens = {first.refresh, Str(s1, "refresh_token"),
                                         Str(s2, "refresh_token")};
  // A set drops duplicates, so three entries mean that both new tokens differ from the old one and
  // from each other.
  EXPECT_EQ(refreshTokens.size(), 3u);
  // Both answers must stay usable: the second refresh may not revoke what the first one handed
  // out, or one of two parallel commands would lose its login.
  for (const auto& s : {s1, s2}) {
    EXPECT_EQ(svc.Call("GET", "/v1/vault/account", "", Str(s, "access_token")).status, 200);
    EXPECT_EQ(Refresh(svc, Str(s, "refresh_token")).status, 200);
  }

  // A token the service does not know gets 401, while a request without the member is malformed
  // and gets 400.
  HTTPReply unknown = Refresh(svc, "unknown");
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.body, kBadRefresh);
  EXPECT_EQ(svc.Call("POST", "/v1/auth/refresh", R"({"device":"d"})").status, 400);
}

TEST(ServiceTest, AReplacedRefreshTokenStopsAfterTheGrace) {
  // With a grace of 0 a replaced token is dead at once, so the test need not wait for a period to
  // pass.
  VaultService svc(DefaultSeed(), {.args = {"--refresh-grace", "0"}});
  Tokens t = Login(svc, kAliceEmail, kAliceLoginPassword);
  HTTPReply r1 = Refresh(svc, t.refresh);
  ASSERT_EQ(r1.status, 200);
  HTTPReply again = Refresh(svc, t.refresh);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body, kBadRefresh);
  // The refused reuse does not end the login: the token that replaced the old one still refreshes.
  EXPECT_EQ(Refresh(svc, Str(r1.JSON(), "refresh_token")).status, 200);
}

TEST(ServiceTest, LogoutRevokesTheWholeLogin) {
  VaultService svc(DefaultSeed());
  Tokens t = Login(svc, kAliceEmail, kAliceLoginPassword);
  Tokens other = Login(svc, kAliceEmail, kAliceLoginPassword);
  // Refreshing first gives this login two generations of tokens, so the logout can be shown to
  // reach both.
  json::Value rotated = Refresh(svc, t.refresh).JSON();

  // The logout names the older, already replaced refresh token and sends no access token; that is
  // enough to end the login.
  HTTPReply out =
      svc.Call("POST", "/v1/auth/logout", Cat(R"({"refresh_token":)", json::Quote(t.refresh), "}"));
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(out.body, "");
  // Every token of that login is gone, including the ones a refresh made from it.
  EXPECT_EQ(Refresh(svc, t.refresh).status, 401);
  EXPECT_EQ(Refresh(svc, Str(rotated, "refresh_token")).status, 401);
  EXPECT_EQ(svc.Call("GET", "/v1/vault/account", "", t.access).status, 401);
  EXPECT_EQ(svc.Call("GET", "/v1/vault/account", "", Str(rotated, "access_token")).status, 401);
  // Another login of the same user stays.
  EXPECT_EQ(svc.Call("GET", "/v1/vault/account", "", other.access).status, 200);
  // Logging out with a token that is not known is not an error.
  EXPECT_EQ(svc.Call("POST", "/v1/auth/logout", R"({"refresh_token":"gone"})").status, 204);
}

TEST(ServiceTest, AccessTokensExpire) {
  VaultService svc(DefaultSeed(), {.args = {"--token-ttl", "5"}});
  auto start = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  Tokens t = Login(svc, kAliceEmail, kAliceLoginPassword);
  auto expires = ParseRFC3339(Str(t.session, "expires_at"));
  ASSERT_TRUE(expires.has_value());
  // Same rounding slack as in the login test: with a lifetime of 5 s and a start of 1000, expiry
  // times from 1004 to 1035 pass.
  EXPECT_GE(expires->sec, start + 4);
  EXPECT_LE(expires->sec, start + 5 + 30);

  // expire_access: the current access tokens stop working; a refresh gives a working one.
  svc.Control("expire_access", J(R"({"email":"alice@example.com"})"));
  EXPECT_EQ(svc.Call("GET", "/v1/vault/account", "", t.access).body, kUnauthorized);
  // Only the access tokens were expired, so the refresh token from the same login still works.
  json::Value s = Refresh(svc, t.refresh).JSON();
  EXPECT_EQ(svc.Call("GET", "/v1/vault/account", "", Str(s, "access_token")).status, 200);

  // token_ttl 0: tokens issued from now on are expired when they arrive.
  svc.Control("token_ttl", J(R"({"seconds":0})"));
  // The login itself still has to answer 200, otherwise Login would throw; only the token it
  // brings is already dead.
  Tokens dead = Login(svc, kAliceEmail, kAliceLoginPassword);
  EXPECT_EQ(svc.Call("GET", "/v1/vault/account", "", dead.access).status, 401);
  svc.Control("token_ttl", J(R"({"seconds":3600})"));
  // A fresh login is needed here, because the lifetime is fixed when a token is issued.
  Tokens live = Login(svc, kAliceEmail, kAliceLoginPassword);
  EXPECT_EQ(svc.Call("GET", "/v1/vault/account", "", live.access).status, 200);
}

TEST(ServiceTest, RefuseRefreshEndsTheLoginUntilTurnedOff) {
  VaultService svc(DefaultSeed());
  Tokens t = Login(svc, kAliceEmail, kAliceLoginPassword);
  // bob is the control case: his refresh must go on working while alice's is refused.
  Tokens bob = Login(svc, kBobEmail, kBobLoginPassword);
  svc.Control("refuse_refresh", J(R"({"email":"alice@example.com","on":true})"));
  EXPECT_EQ(Refresh(svc, t.refresh).body, kBadRefresh);
  EXPECT_EQ(Refresh(svc, bob.refresh).status, 200);
  svc.Control("refuse_refresh", J(R"({"email":"alice@example.com","on":false})"));
  // The very token that was refused works again, so the refusal neither used it up nor revoked it.
  EXPECT_EQ(Refresh(svc, t.refresh).status, 200);
}

TEST(ServiceTest, AccountRecordOpensWithTheVaultPassword) {
  VaultService svc(DefaultSeed());
  Tokens t = Login(svc, kAliceEmail, kAliceLoginPassword);
  json::Value acct = svc.Call("GET", "/v1/vault/account", "", t.access).JSON();
  EXPECT_TRUE(acct.Find("set_up")->AsBool());
  const json::Value* kdf = acct.Find("kdf");
  ASSERT_NE(kdf, nullptr);
  EXPECT_EQ(Str(*kdf, "name"), "pbkdf2-sha256");
  EXPECT_EQ(Int(*kdf, "iterations"), kSeedIterations);
  EXPECT_EQ(vc::UnB64(Str(*kdf, "salt"))->size(), 16u);
  EXPECT_FALSE(Str(acct, "rc_enc_user_key").empty());
  // The private key opens and belongs to the published public key.
  SecretBytes priv = PrivateKey(svc, t.access, kAliceVaultPassword);
  ASSERT_FALSE(priv.empty());
  EXPECT_TRUE(vc::ParsePrivateKey(priv).has_value());
  auto pub = vc::UnB64(Str(acct, "public_key"));
  ASSERT_TRUE(pub.has_value());
  // A random key is wrapped with the public key and unwrapped with the private one under the same
  // label. It comes back unchanged only if the two keys are a pair.
  SecretBytes probe = vc::RandomKey().value();
  auto wrapped = vc::Wrap(*pub, probe, "probe");
  ASSERT_TRUE(wrapped.has_value());
  auto back = vc::Unwrap(priv, *wrapped, "probe");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, probe);

  // A wrong vault password does not open the user key.
  auto salt = vc::UnB64(Str(*kdf, "salt"));
  // Salt and iteration count are the right ones, so the added "!" in the password is the only
  // reason for Open to fail.
  auto wrong = vc::MasterKey("vault-pass!", *salt, kSeedIterations);
  EXPECT_FALSE(vc::Open(vc::KEK(*wrong), Str(acct, "enc_user_key"), vc::kUserKeyLabel));

  // Once set-up is turned off, the whole body must be this one member: no key material may come
  // along with it.
  svc.Control("set_up", J(R"({"email":"alice@example.com","on":false})"));
  EXPECT_EQ(svc.Call("GET", "/v1/vault/account", "", t.access).body, R"({"set_up":false})");
}

TEST(ServiceTest, SyncListsVaultsAndLiveItemsThenChanges) {
  VaultService svc(SeedWithItems());
  Tokens t = Login(svc, kAliceEmail, kAliceLoginPassword);
  json::Value full = Sync(svc, t.access, 0);
  int64_t cursor = Int(full, "cursor");
  // The cursor moves by one for each seeded item, and the later checks count on from this value.
  EXPECT_EQ(cursor, 3);
  EXPECT_EQ(ItemIDs(full), (std::vector<std::string>{"item-github", "item-old", "item-aws"}));

  const json::Value& vaults = *full.Find("vaults");
  ASSERT_EQ(vaults.Items().size(), 2u);
  const json::Value& personal = vaults.Items()[0];
  const json::Value& work = vaults.Items()[1];
  EXPECT_EQ(Str(personal, "id"), kPersonalVaultID);
  EXPECT_EQ(Str(personal, "kind"), "personal");
  EXPECT_EQ(Str(personal, "role"), "owner");
  EXPECT_EQ(Int(personal, "key_version"), 1);
  // The trashed note is included. Trashing only puts a mark into the sealed record, while a
  // deletion takes the item out of the count.
  EXPECT_EQ(Int(personal, "item_count"), 2);
  EXPECT_EQ(Str(work, "kind"), "shared");
  EXPECT_EQ(Int(work, "item_count"), 1);
  json::Value acct = svc.Call("GET", "/v1/vault/account", "", t.access).JSON();
  const json::Value& members = *work.Find("members");
  ASSERT_EQ(members.Items().size(), 2u);
  // A copy, so that the long public key can be checked by itself and then erased, leaving a short
  // object to compare as a whole.
  json::Value alice = members.Items()[0];
  EXPECT_EQ(Str(alice, "public_key"), Str(acct, "public_key"));
  alice.Erase("public_key");
  EXPECT_EQ(Compact(alice), Cat(R"({"email":"alice@example.com","id":")", kAliceID,
                                R"(","name":"Alice","role":"owner"})"));
  EXPECT_EQ(Str(members.Items()[1], "email"), kBobEmail);
  EXPECT_EQ(Str(members.Items()[1], "role"), "editor");

  // Every vault name and item opens with the keys of the account.
  SecretBytes priv = PrivateKey(svc, t.access, kAliceVaultPassword);
  auto key = vc::Unwrap(priv, Str(personal, "wrapped_key"), kPersonalVaultID);
  ASSERT_TRUE(key.has_value());
  auto name = vc::Open(*key, Str(personal, "enc_name"), vc::AADVaultName(kPersonalVaultID));
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(AsText(*name), kPersonalVaultName);
  const json::Value& items = *full.Find("items");
  EXPECT_EQ(Compact(OpenItem(priv, personal, items.Items()[0])),
            R"({"password":"gh","title":"GitHub","type":"login"})");
  // The trash time sits inside the sealed record and not among the item's outer members, so it can
  // be read only after opening the item.
  json::Value trashed = OpenItem(priv, personal, items.Items()[1]);
  EXPECT_FALSE(Str(trashed, "trashed_at").empty());
  EXPECT_EQ(Str(OpenItem(priv, work, items.Items()[2]), "title"), "AWS");
  const json::Value& first = items.Items()[0];
  EXPECT_EQ(Str(first, "vault_id"), kPersonalVaultID);
  EXPECT_EQ(Int(first, "revision"), 1);
  EXPECT_EQ(Int(first, "key_version"), 1);
  EXPECT_FALSE(first.Find("deleted")->AsBool());
  EXPECT_TRUE(ParseRFC3339(Str(first, "updated_at")).has_value());

  // Nothing changed: an empty change list and the same cursor.
  json::Value none = Sync(svc, t.access, cursor);
  EXPECT_EQ(Int(none, "cursor"), cursor);
  EXPECT_TRUE(ItemIDs(none).empty());
  // The vault list is sent in full even when no item changed.
  EXPECT_EQ(none.Find("vaults")->Items().size(), 2u);

  // A deletion and a new item arrive as changes; the deleted one is marked.
  svc.Control("delete_item", J(R"({"vault":"個人","item":"GitHub"})"));
  svc.Control("put_item", J(R"({"vault":"工作","id":"item-new","record":{"title":"新"}})"));
  json::Value changes = Sync(svc, t.access, cursor);
  // Two changes move the cursor by two, from 3 to 5.
  EXPECT_EQ(Int(changes, "cursor"), cursor + 2);
  EXPECT_EQ(ItemIDs(changes), (std::vector<std::string>{"item-github-", "item-new"}));
  // A deletion counts as a revision too: the item was seeded at 1 and is deleted at 2.
  EXPECT_EQ(Int(changes.Find("items")->Items()[0], "revision"), 2);
  // A client that starts from 0 never had the deleted item, so it is left out here instead of
  // being marked.
  EXPECT_EQ(ItemIDs(Sync(svc, t.access, 0)),
            (std::vector<std::string>{"item-old", "item-aws", "item-new"}));
  // The count went from 2 to 1; what remains is the trashed note.
  EXPECT_EQ(Int(Sync(svc, t.access, 0).Find("vaults")->Items()[0], "item_count"), 1);

  // bob sees the shared vault only, with his own role and key.
  Tokens bob = Login(svc, kBobEmail, kBobLoginPassword);
  json::Value bobSync = Sync(svc, bob.access, 0);
  ASSERT_EQ(bobSync.Find("vaults")->Items().size(), 1u);
  // A reference into bobSync, which therefore has to stay alive while bobWork is in use.
  const json::Value& bobWork = bobSync.Find("vaults")->Items()[0];
  EXPECT_EQ(Str(bobWork, "role"), "editor");
  EXPECT_EQ(ItemIDs(bobSync), (std::vector<std::string>{"item-aws", "item-new"}));
  SecretBytes bobPriv = PrivateKey(svc, bob.access, kBobVaultPassword);
  EXPECT_EQ(Str(OpenItem(bobPriv, bobWork, bobSync.Find("items")->Items()[0]), "title"), "AWS");
  // alice's wrapped key is not bob's.
  EXPECT_FALSE(vc::Unwrap(bobPriv, Str(work, "wrapped_key"), kWorkVaultID).has_value());

  // The empty entry sends "since=" with no value, and "%zz" is a broken percent escape. Both must
  // be refused and not read as 0, which would quietly return a full sync.
  for (const auto& bad : {"abc", "-1", "1.5", "", "%zz"}) {
    HTTPReply r = svc.Call("GET", Cat("/v1/vault/sync?since=", bad), "", t.access);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, kBadRequest) << bad;
  }
}

TEST(ServiceTest, RotateKeyReSealsEverythingUnderANewVersion) {
  VaultService svc(SeedWithItems());
  Tokens t = Login(svc, kAliceEmail, kAliceLoginPassword);
  SecretBytes priv = PrivateKey(svc, t.access, kAliceVaultPassword);
  json::Value before = Sync(svc, t.access, 0);
  // Taken before the rotation, so the next sync from here shows only what the rotation touched.
  int64_t cursor = Int(before, "cursor");
  const json::Value& oldVault = before.Find("vaults")->Items()[0];
  auto oldKey = vc::Unwrap(priv, Str(oldVault, "wrapped_key"), kPersonalVaultID);
  ASSERT_TRUE(oldKey.has_value());

  json::Value rotated = svc.Control("rotate_key", J(R"({"vault":"個人"})"));
  EXPECT_EQ(Compact(rotated), R"({"key_version":2})");

  json::Value changes = Sync(svc, t.access, cursor);
  // Both personal items arrive as changes although their contents are the same, because a client
  // has to fetch the re-sealed data. The work item is absent, since its vault kept its key.
  EXPECT_EQ(ItemIDs(changes), (std::vector<std::string>{"item-github", "item-old"}));
  const json::Value* vault = FindByID(*changes.Find("vaults"), kPersonalVaultID);
  ASSERT_NE(vault, nullptr);
  EXPECT_EQ(Int(*vault, "key_version"), 2);
  EXPECT_EQ(Int(*FindByID(*changes.Find("vaults"), kWorkVaultID), "key_version"), 1);
  auto newKey = vc::Unwrap(priv, Str(*vault, "wrapped_key"), kPersonalVaultID);
  ASSERT_TRUE(newKey.has_value());
  EXPECT_NE(*newKey, *oldKey);
  auto name = vc::Open(*newKey, Str(*vault, "enc_name"), vc::AADVaultName(kPersonalVaultID));
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(AsText(*name), kPersonalVaultName);
  for (const auto& it : changes.Find("items")->Items()) {
    EXPECT_EQ(Int(it, "key_version"), 2);
    // Re-sealing is no edit: an item seeded with revision 1 and key version 1 comes back with
    // revision 1 and key version 2.
    EXPECT_EQ(Int(it, "revision"), 1);
    // The label holds only the two IDs and stays the same across a rotation, so the old key's
    // failure below is due to the key alone.
    std::string label = vc::AADItem(kPersonalVaultID, Str(it, "id"));
    EXPECT_FALSE(vc::Open(*oldKey, Str(it, "data"), label).has_value());
    EXPECT_TRUE(vc::Open(*newKey, Str(it, "data"), label).has_value());
  }
  EXPECT_EQ(Compact(OpenItem(priv, *vault, changes.Find("items")->Items()[0])),
            R"({"password":"gh","title":"GitHub","type":"login"})");
  HTTPReply missing = svc.ControlRaw("POST", "rotate_key", R"({"vault":"none"})");
  EXPECT_EQ(missing.status, 404);
}

TEST(ServiceTest, PutStoresRevisionsAndRefusesConflictsAndReaders) {
  json::Value seed = DefaultSeed();
  seed.Find("users")->Items().push_back(
      J(R"({"email":"carol@example.com","login_password":"c","vault_password":"cv",)"
        R"("iterations":1000})"));
  // Index 1 has to be the work vault, the one the path below points to. carol must be a member
  // there to get 403 for her role; someone outside the vault would get 404.
  seed.Find("vaults")->Items()[1].Find("members")->Items().push_back(
      J(R"({"email":"carol@example.com","role":"viewer"})"));
  VaultService svc(seed);
  Tokens t = Login(svc, kAliceEmail, kAliceLoginPassword);
  std::string path = Cat("/v1/vaults/", kWorkVaultID, "/items/item-1");
  // The data is pasted in without escaping, so callers may pass only text that needs none, as
  // base64 does.
  auto body = [](int64_t base, std::string_view data, int64_t keyVersion) {
    return Cat(R"({"base_revision":)", base, R"(,"data":")", data, R"(","key_version":)",
               keyVersion, "}");
  };

  // Base revision 0 says that the item does not exist yet. The data is not a sealed record; the
  // service takes it and gives it back without opening it.
  HTTPReply created = svc.Call("PUT", path, body(0, "c2VhbGVk", 1), t.access);
  ASSERT_EQ(created.status, 200) << created.body;
  json::Value dto = created.JSON();
  EXPECT_EQ(Str(dto, "id"), "item-1");
  EXPECT_EQ(Str(dto, "vault_id"), kWorkVaultID);
  EXPECT_EQ(Str(dto, "data"), "c2VhbGVk");
  EXPECT_EQ(Int(dto, "revision"), 1);
  EXPECT_EQ(Int(dto, "key_version"), 1);
  EXPECT_FALSE(dto.Find("deleted")->AsBool());
  EXPECT_TRUE(ParseRFC3339(Str(dto, "updated_at")).has_value());

  // The base names the revision the writer last saw. It matches the stored 1, so the write is
  // accepted and becomes revision 2.
  HTTPReply second = svc.Call("PUT", path, body(1, "c2Vjb25k", 1), t.access);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(Int(second.JSON(), "revision"), 2);

  const std::string conflict = R"({"code":"conflict","message":"項目已被修改"})";
  struct Case {
    std::string who;  // login e-mail
    std::string path;
    std::string body;
    int status;
    std::string answer;
  };
  // bob on a vault he is no member of gets the same answer as alice on one that does not exist, so
  // the answer does not reveal that the vault is there.
  const std::string notFound = R"({"code":"not_found","message":"找不到保險箱"})";
  // The item stands at revision 2 under key version 1. Bases 1, 0 and 3 all conflict: stale, as if
  // new, and ahead. The next two cases use the right base, so only the key version or the viewer
  // role can refuse them. The malformed bodies at the end vary one member at a time: missing data,
  // a base given as a string, negative or fractional, and empty data.
  const std::vector<Case> cases = {
      {"alice", path, body(1, "eA==", 1), 409, conflict},
      {"alice", path, body(0, "eA==", 1), 409, conflict},
      {"alice", path, body(3, "eA==", 1), 409, conflict},
      {"alice", path, body(2, "eA==", 2), 409,
       R"({"code":"key_version_mismatch","message":"保險箱金鑰已更新，請重新同步"})"},
      {"carol", path, body(2, "eA==", 1), 403, R"({"code":"forbidden","message":"沒有寫入權限"})"},
      {"bob", Cat("/v1/vaults/", kPersonalVaultID, "/items/x"), body(0, "eA==", 1), 404, notFound},
      {"alice", "/v1/vaults/nope/items/x", body(0, "eA==", 1), 404, notFound},
      {"alice", path, "not json", 400, std::string(kBadRequest)},
      {"alice", path, R"({"base_revision":2,"key_version":1})", 400, std::string(kBadRequest)},
      {"alice", path, R"({"base_revision":"2","data":"eA==","key_version":1})", 400,
       std::string(kBadRequest)},
      {"alice", path, R"({"base_revision":-1,"data":"eA==","key_version":1})", 400,
       std::string(kBadRequest)},
      {"alice", path, R"({"base_revision":2,"data":"","key_version":1})", 400,
       std::string(kBadRequest)},
      {"alice", path, R"({"base_revision":2.5,"data":"eA==","key_version":1})", 400,
       std::string(kBadRequest)},
  };
  Tokens bob = Login(svc, kBobEmail, kBobLoginPassword);
  Tokens carol = Login(svc, "carol@example.com", "c");
  for (const auto& c : cases) {
    // Any name other than alice or bob picks carol's token, so a case for another user needs a
    // branch here.
    const std::string& token =
        c.who == "alice" ? t.access : (c.who == "bob" ? bob.access : carol.access);
    HTTPReply r = svc.Call("PUT", c.path, c.body, token);
    EXPECT_EQ(r.status, c.status) << c.who << " " << c.path << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.who << " " << c.path << " " << c.body;
  }
  // Only the two accepted writes changed anything.
  json::Value full = Sync(svc, t.access, 0);
  ASSERT_EQ(ItemIDs(full), std::vector<std::string>{"item-1"});
  EXPECT_EQ(Str(full.Find("items")->Items()[0], "data"), "c2Vjb25k");
  // The refused writes did not move the cursor either, so other clients see no changes from them.
  EXPECT_EQ(Int(full, "cursor"), 2);
  // An editor writes too; a deleted item starts again from base revision 0.
  EXPECT_EQ(svc.Call("PUT", path, body(2, "Ym9i", 1), bob.access).status, 200);
  svc.Control("delete_item", J(Cat(R"({"vault":")", kWorkVaultID, R"(","item":"item-1"})")));
  HTTPReply again = svc.Call("PUT", path, body(0, "YWdhaW4=", 1), t.access);
  ASSERT_EQ(again.status, 200) << again.body;
  // The revision goes on counting across the deletion: bob's write made 3, the deletion 4 and this
  // write 5. It does not start again at 1, although the base was 0.
  EXPECT_EQ(Int(again.JSON(), "revision"), 5);
}

TEST(ServiceTest, InjectedAnswersReplaceTheNextMatchingOnes) {
  VaultService svc(DefaultSeed());
  Tokens t = Login(svc, kAliceEmail, kAliceLoginPassword);
  // This rule answers two requests, and only those whose path starts with the prefix. Other
  // requests pass it by without using it up.
  svc.Control("inject", J(R"({"count":2,"status":500,"path_prefix":"/v1/vault/sync",)"
                          R"("body":"{\"code\":\"boom\",\"message\":\"壞了\"}"})"));
  // With no count given the rule is used once, and with no prefix it fits any path.
  svc.Control("inject", J(R"({"status":404,"body":"<html>nope</html>",)"
                          R"("content_type":"text/html"})"));
  // The second rule matches any path: the account request gets it.
  HTTPReply html = svc.Call("GET", "/v1/vault/account", "", t.access);
  EXPECT_EQ(html.status, 404);
  EXPECT_EQ(html.Header("Content-Type"), "text/html");
  EXPECT_EQ(html.body, "<html>nope</html>");
  // Both uses of the first rule are still there, because the account request before did not match
  // its prefix.
  for (int i = 0; i < 2; ++i) {
    HTTPReply r = svc.Call("GET", "/v1/vault/sync?since=0", "", t.access);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"code":"boom","message":"壞了"})");
  }
  // Both rules are used up by now, so the real answers come back on both paths.
  EXPECT_EQ(svc.Call("GET", "/v1/vault/sync?since=0", "", t.access).status, 200);
  EXPECT_EQ(svc.Call("GET", "/v1/vault/account", "", t.access).status, 200);

  // An injected empty error answer stays empty.
  svc.Control("inject", J(R"({"status":502})"));
  HTTPReply empty = svc.Call("GET", "/v1/vault/account", "", t.access);
  EXPECT_EQ(empty.status, 502);
  EXPECT_EQ(empty.body, "");

  // In order: a status out of range, a count of zero, no status at all, and a body that is not a
  // string.
  for (const auto& bad :
       {R"({"status":99})", R"({"status":500,"count":0})", R"({})", R"({"status":500,"body":5})"}) {
    EXPECT_EQ(svc.ControlRaw("POST", "inject", bad).status, 400) << bad;
  }
}

TEST(ServiceTest, DelayHoldsTheNextAnswer) {
  VaultService svc(DefaultSeed());
  svc.Control("delay", J(R"({"count":1,"ms":300,"path_prefix":"/v1/auth/"})"));
  // Started after the control call, so only the delayed login is measured, on a clock that changes
  // to the system time cannot shift.
  auto start = std::chrono::steady_clock::now();
  HTTPReply r = svc.Call("POST", "/v1/auth/login",
                         R"({"device":"d","email":"alice@example.com","password":"login-pass"})");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 200);
  // Only the lower bound is checked; an upper one would depend on how busy the machine is.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  // Refused are a delay that is too long, a negative one, and a request that names no delay.
  for (const auto& bad : {R"({"ms":60001})", R"({"ms":-1})", R"({"count":1})"}) {
    EXPECT_EQ(svc.ControlRaw("POST", "delay", bad).status, 400) << bad;
  }
}

TEST(ServiceTest, LogRecordsAPIRequestsAsSent) {
  VaultService svc(DefaultSeed());
  Tokens t = Login(svc, kAliceEmail, kAliceLoginPassword);
  // Drops the login request from the log, so the entries below can be found at 0 and 1.
  svc.ClearLog();
  EXPECT_TRUE(svc.Log().empty());
  svc.Call("GET", "/v1/vault/sync?since=0", "", t.access);
  svc.Call("POST", "/v1/auth/logout", R"({"refresh_token":"x"})");
  std::vector<json::Value> log = svc.Log();
  ASSERT_EQ(log.size(), 2u);  // control requests are not logged
  const json::Value& get = log[0];
  EXPECT_EQ(Str(get, "method"), "GET");
  EXPECT_EQ(Str(get, "path"), "/v1/vault/sync");
  // Path and query are logged apart, and the question mark belongs to neither.
  EXPECT_EQ(Str(get, "query"), "since=0");
  EXPECT_EQ(Str(get, "body"), "");
  const json::Value& headers = *get.Find("headers");
  EXPECT_EQ(Str(headers, "Authorization"), "Bearer " + t.access);
  // Checked with Find, because Str would give "" both for a header that was not sent and for one
  // sent empty.
  EXPECT_EQ(headers.Find("Content-Type"), nullptr);
  EXPECT_EQ(headers.Find("REMOTE_ADDR"), nullptr);
  EXPECT_EQ(Str(headers, "Connection"), "close");
  const json::Value& post = log[1];
  EXPECT_EQ(Str(post, "method"), "POST");
  EXPECT_EQ(Str(post, "body"), R"({"refresh_token":"x"})");
  EXPECT_EQ(Str(*post.Find("headers"), "Content-Type"), "application/json");
  EXPECT_EQ(post.Find("headers")->Find("Authorization"), nullptr);
}

TEST(ServiceTest, ControlsChangeItemsAndVaults) {
  VaultService svc(SeedWithItems());
  Tokens t = Login(svc, kAliceEmail, kAliceLoginPassword);
  Tokens bob = Login(svc, kBobEmail, kBobLoginPassword);

  // trash_item puts the trash mark into the record and makes a new revision.
  json::Value trashed = svc.Control("trash_item", J(R"({"vault":"個人","item":"item-github"})"));
  EXPECT_EQ(Int(trashed, "revision"), 2);
  std::vector<json::Value> items = svc.Items("個人");
  ASSERT_EQ(items.size(), 2u);
  // FindByID wants a JSON array, and its result points into it, so the array needs a name that
  // lives as long as gh is used.
  json::Value itemList = json::Value::Array(items);
  const json::Value* gh = FindByID(itemList, "item-github");
  ASSERT_NE(gh, nullptr);
  auto mark = ParseRFC3339(Str(*gh->Find("record"), "trashed_at"));
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(Str(*gh->Find("record"), "title"), "GitHub");

  // tamper_item stores the data as given; the service itself can no longer read it.
  json::Value tampered = svc.Control(
      "tamper_item", J(R"({"vault":"工作","item":"item-aws","data":"AQID","key_version":7})"));
  EXPECT_EQ(Str(tampered, "data"), "AQID");
  EXPECT_EQ(Int(tampered, "key_version"), 7);
  // Clients still receive the item as stored: the service passes the data on without having to
  // open it.
  json::Value sync = Sync(svc, t.access, 0);
  const json::Value* aws = FindByID(*sync.Find("items"), "item-aws");
  ASSERT_NE(aws, nullptr);
  EXPECT_EQ(Str(*aws, "data"), "AQID");
  // The control listing keeps an item it cannot open and gives null for its record. Index 0 is
  // enough, as this vault holds one item.
  EXPECT_TRUE(svc.Items("工作")[0].Find("record")->IsNull());

  // add_vault: a new shared vault that bob sees; then bob is removed, then the vault.
  json::Value added =
      svc.Control("add_vault", J(R"({"id":"v-extra","kind":"shared","name":"家裡","key_version":4,)"
                                 R"("members":[{"email":"alice@example.com","role":"owner"},)"
                                 R"({"email":"bob@example.com","role":"viewer"}]})"));
  EXPECT_EQ(Compact(added), R"({"id":"v-extra"})");
  json::Value bobSync = Sync(svc, bob.access, 0);
  const json::Value* extra = FindByID(*bobSync.Find("vaults"), "v-extra");
  ASSERT_NE(extra, nullptr);
  // Roles belong to a membership and not to the user: bob is a viewer here and an editor in the
  // work vault.
  EXPECT_EQ(Str(*extra, "role"), "viewer");
  // The vault starts at the key version the request gave, not at 1.
  EXPECT_EQ(Int(*extra, "key_version"), 4);
  SecretBytes bobPriv = PrivateKey(svc, bob.access, kBobVaultPassword);
  auto key = vc::Unwrap(bobPriv, Str(*extra, "wrapped_key"), "v-extra");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(AsText(*vc::Open(*key, Str(*extra, "enc_name"), vc::AADVaultName("v-extra"))), "家裡");

  // With an e-mail address this control takes away one membership; without one, as further down,
  // it removes the vault for everyone.
  svc.Control("remove_vault", J(R"({"vault":"家裡","email":"bob@example.com"})"));
  EXPECT_EQ(FindByID(*Sync(svc, bob.access, 0).Find("vaults"), "v-extra"), nullptr);
  EXPECT_NE(FindByID(*Sync(svc, t.access, 0).Find("vaults"), "v-extra"), nullptr);
  svc.Control("remove_vault", J(R"({"vault":"v-extra"})"));
  EXPECT_EQ(FindByID(*Sync(svc, t.access, 0).Find("vaults"), "v-extra"), nullptr);

  // Unknown names are 404s; missing fields 400s.
  EXPECT_EQ(svc.ControlRaw("POST", "delete_item", R"({"vault":"個人","item":"nope"})").status, 404);
  EXPECT_EQ(svc.ControlRaw("POST", "delete_item", R"({"vault":"個人"})").status, 400);
  EXPECT_EQ(svc.ControlRaw("POST", "expire_access", R"({"email":"x@example.com"})").status, 404);
  EXPECT_EQ(svc.ControlRaw("POST", "no_such_control", "{}").status, 404);
  // A record has to be an object, so an array is refused before anything is stored.
  EXPECT_EQ(svc.ControlRaw("POST", "put_item", R"({"vault":"個人","record":[1]})").status, 400);
}

TEST(ServiceTest, StopsOnRequestAndOnSIGTERM) {
  {
    // Each block has its own service, which is destroyed at the closing brace before the next one
    // starts.
    VaultService svc(DefaultSeed());
    EXPECT_EQ(svc.ControlRaw("POST", "stop", "{}").status, 200);
    EXPECT_EQ(svc.WaitExit(15000), 0);
  }
  {
    VaultService svc(DefaultSeed());
    // Stopping from outside must end in a clean exit status of 0, just like the stop request
    // above.
    EXPECT_EQ(svc.Stop(), 0);
    // The address can still be read from the object after the stop, but nothing listens there any
    // more, so the call throws instead of returning a reply.
    EXPECT_THROW(HTTPCall(svc.BaseURL(), "GET", "/v1/vault/account"), std::runtime_error);
  }
}

TEST(ServiceTest, RefusesABadSeed) {
  // The seeds are passed as raw text, since one of them is not JSON. For that one only the start
  // of the message is compared; the others name the entry at fault by list and index, such as
  // users[0].
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "local-vault-service: seed "},
      {R"({"users":[{"email":"a@example.com","login_password":"x"}]})",
       R"(users[0]: "vault_password" must be a string)"},
      {R"({"vaults":[{"name":"v","members":[{"email":"ghost@example.com"}]}]})",
       "vaults[0]: unknown member ghost@example.com"},
      {R"({"items":[{"vault":"none","record":{}}]})", "items[0]: unknown vault none"},
  };
  for (const auto& [seed, message] : cases) {
    // The constructor throws when the service ends during start-up. The exception text holds both
    // the exit status and what the program printed, so the two checks below read the same string.
    try {
      VaultService svc(seed);
      // Reached only if the service accepted the seed. It records a failure without leaving the
      // loop, so the remaining seeds are still tried.
      ADD_FAILURE() << "started with " << seed;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("exited with 2"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace ks::test
