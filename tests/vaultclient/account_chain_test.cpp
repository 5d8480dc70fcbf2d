// The whole key hierarchy against data made outside this program: tests/vectors/
// make_account_chain.py seals an account, a vault and an item with an independent library,
// and the client opens them from the vault password down to the item's title.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/json.h"
#include "support/process.h"
#include "vaultclient/records.h"
#include "vaultclient/session.h"
#include "vaultclient/state.h"

namespace ks::vaultclient {
namespace {

Cache vectorCache() {
  std::optional<Cache> c =
      DecodeCache(test::ReadFile(KESTROVA_SOURCE_DIR "/tests/vectors/account_chain.json"));
  if (!c) throw std::runtime_error("account_chain.json is not a cache");
  return std::move(*c);
}

TEST(AccountChain, OpensFromThePasswordToTheItem) {
  const Cache cache = vectorCache();
  // Typed in full-width letters and an ideographic space; NFKC makes "vault pass 電池".
  auto userKey = UserKeyFromPassword("ｖａｕｌｔ　pass 電池", cache.Account);
  ASSERT_TRUE(userKey) << userKey.error().Text();
  auto st = Decrypt(cache, *userKey);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_EQ(st->Entries.size(), 1u);
  const Entry& e = st->Entries.front();
  EXPECT_EQ(e.ID, "9a8b7c6d-5e4f-4a3b-2c1d-0e9f8a7b6c5d");
  EXPECT_EQ(e.Title(), "向量：帳號鏈 Vector");
  EXPECT_EQ(e.Str("username"), "vector-user");
  ASSERT_NE(e.Vault, nullptr);
  EXPECT_EQ(e.Vault->Name, "向量保險箱");

  auto same = UserKeyFromPassword("vault pass 電池", cache.Account);
  ASSERT_TRUE(same);
  EXPECT_TRUE(std::ranges::equal(*same, *userKey));
  auto wrong = UserKeyFromPassword("vault pass", cache.Account);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(ErrWrongPassword));
}

}  // namespace
}  // namespace ks::vaultclient
