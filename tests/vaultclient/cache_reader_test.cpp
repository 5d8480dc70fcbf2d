// The reader of cache.json: the files this program writes read back to the same text, other
// layouts of the same records read by the JSON rules, and anything else is no cache.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "vaultclient/records.h"

namespace ks::vaultclient {
namespace {

constexpr size_t kPadding = 64;

// What a test looks at of a cache: the user ID, the cursor, the account's set-up flag and
// sealed user key, the vault IDs and each item's key, ID and sealed text.
std::string summary(const Cache& c) {
  std::string out = c.UserID + "|" + std::to_string(c.Cursor) + "|" +
                    (c.Account.SetUp ? "set" : "-") + c.Account.EncUserKey + "|";
  if (c.Vaults) {
    for (const VaultDTO& v : *c.Vaults) out += "v:" + v.ID + " ";
  }
  for (const auto& [key, item] : c.Items)
    out += key + ":" + item.ID.str() + ":" + item.Data.str() + " ";
  return out;
}

Cache fullCache() {
  Cache c;
  c.UserID = "user <1> & \xe2\x80\xa8 \"q\"";
  c.Cursor = -9223372036854775807 - 1;
  c.Account.SetUp = true;
  c.Account.KDF = KDF{"pbkdf2-sha256", 600000, "c2FsdA=="};
  c.Account.EncUserKey = "EU";
  c.Account.RCEncUserKey = "RC";
  c.Account.PublicKey = "PK";
  c.Account.EncPrivateKey = "EP";
  c.Vaults = std::vector<VaultDTO>{
      {"v1", "personal", "N1", "W1", "owner", 3, std::nullopt, 2},
      {"v2", "shared", "N2", "W2", "viewer", 9223372036854775807,
       std::vector<MemberDTO>{{"m1", "A&B", "a@x", "owner", "\\k"}}, 0},
  };
  for (const char* id : {"b", "B", "a", "\xe6\x9d\xbe<&>", "x\\y"}) {
    ItemDTO it;
    it.ID = id;
    it.VaultID = "v1";
    it.Data = std::string("AQID") + std::to_string(std::string(id).size()) + "==";
    it.Revision = 4;
    it.KeyVersion = 3;
    it.Deleted = id[0] == 'B';
    it.UpdatedAt = ks::Time{1735689600, 123000000, 0};
    c.Items[id] = it;
  }
  c.SyncedAt = ks::Time{1735758245, 500000000, 8 * 3600};
  return c;
}

TEST(CacheReader, ReadsWhatThisProgramWrites) {
  for (const Cache& c : {fullCache(), Cache{}}) {
    const std::string text = EncodeCache(c);
    std::optional<Cache> q = DecodeCache(text);
    ASSERT_TRUE(q.has_value()) << text;
    EXPECT_EQ(EncodeCache(*q), text);
  }
}

TEST(CacheReader, StreamedTextEqualsWholeText) {
  Cache c = fullCache();
  // Enough items that the text is handed over in several pieces.
  for (int i = 0; i < 3000; ++i) {
    ItemDTO it;
    it.ID = "item-" + std::to_string(i);
    it.VaultID = "v1";
    it.Data = std::string(200, 'A');
    c.Items[it.ID.str()] = it;
  }
  std::string streamed;
  int pieces = 0;
  ASSERT_TRUE(EncodeCache(c, [&](std::string_view piece) {
    streamed += piece;
    ++pieces;
    return Ok();
  }));
  EXPECT_EQ(streamed, EncodeCache(c));
  EXPECT_GT(pieces, 1);

  // A failing sink stops the writing and its error comes back.
  int calls = 0;
  Status s = EncodeCache(c, [&](std::string_view) -> Status {
    ++calls;
    return Fail("disk full");
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "disk full");
  EXPECT_EQ(calls, 1);
}

TEST(CacheReader, ReadsOtherLayoutsByTheJSONRulesAndRefusesTheRest) {
  const std::string item =
      R"({"id":"i","vault_id":"v","data":"AQ==","revision":1,"key_version":0,"deleted":false,"updated_at":"2025-01-01T00:00:00Z"})";
  struct Case {
    std::string text;
    std::optional<std::string> want;  // the summary, or no cache
  };
  const Case cases[] = {
      // Other layouts of the same records.
      {R"({"user_id":"u","cursor":5,"items":{"i":)" + item + "}}", "u|5|-|i:i:AQ== "},
      {"  {\r\n\t\"user_id\" : \"u\" , \"items\" : { } }\n\n", "u|0|-|"},
      {R"({"user_id":"u","items":null,"vaults":null,"account":null,"synced_at":null})", "u|0|-|"},
      {R"({"vaults":[null,{"members":[null]}],"items":{"i":null}})", "|0|-|v: v: i:: "},
      {R"({"user_id":"\u0075"})", "u|0|-|"},
      {R"({"items":{"\u0069":{"id":"\u0069"}}})", "|0|-|i:i: "},
      {"{}", "|0|-|"},
      // Escaped member names, repeated keys (the last counts), unknown keys (skipped unread),
      // escapes in a sealed text.
      {R"({"\u0075ser_id":"u"})", "u|0|-|"},
      {R"({"account":{"set_up":true},"account":{"enc_user_key":"E"}})", "|0|-E|"},
      {R"({"user_id":"a","user_id":"b"})", "b|0|-|"},
      {R"({"items":{"i":)" + item + R"(,"i":{"id":"j"}}})", "|0|-|i:j: "},
      {R"({"user_id":"u","extra":[1,2,{"x":null}]})", "u|0|-|"},
      {R"({"items":{"i":{"data":"A\u0051=="}}})", "|0|-|i::AQ== "},
      {R"({"items":{"i":{"id":"i","comment":"x"}}})", "|0|-|i:i: "},
      // Numbers that are no integers, or out of range.
      {R"({"cursor":1.0})", std::nullopt},
      {R"({"cursor":-0})", std::nullopt},
      {R"({"cursor":1e2})", std::nullopt},
      {R"({"cursor":9223372036854775808})", std::nullopt},
      {R"({"cursor":-9223372036854775809})", std::nullopt},
      // Wrong kinds, bad times, broken texts.
      {R"({"user_id":5})", std::nullopt},
      {R"({"vaults":[1]})", std::nullopt},
      {R"({"vaults":{}})", std::nullopt},
      {R"({"items":[]})", std::nullopt},
      {R"({"account":{"set_up":"yes"}})", std::nullopt},
      {R"({"synced_at":"yesterday"})", std::nullopt},
      {R"({"user_id":"u"} })", std::nullopt},
      {R"({"user_id":"u"} {"user_id":"v"})", std::nullopt},
      {R"({"user_id":"u"} x)", std::nullopt},
      {R"({"user_id":"u")", std::nullopt},
      {R"([{"user_id":"u"}])", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"{\"user_id\":\"\xff\"}", std::nullopt},
      {R"({"user_id":"\ud800"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Cache> got = DecodeCache(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(summary(*got), *c.want);
    }
  }
}

TEST(CacheReader, SealedTextsPointIntoTheFileText) {
  const std::string text = EncodeCache(fullCache());
  auto buffer = std::make_shared<std::string>(text + std::string(kPadding, '\0'));
  std::optional<Cache> q =
      DecodeCache(std::string_view(buffer->data(), text.size()), buffer->size(), buffer);
  ASSERT_TRUE(q.has_value());
  buffer.reset();  // the records keep the text alive
  const SharedText& data = q->Items.at("a").Data;
  EXPECT_EQ(data.view(), "AQID1==");
  // Too little readable padding after the text: not read here.
  auto tight = std::make_shared<std::string>(text);
  EXPECT_FALSE(DecodeCache(*tight, tight->size(), tight).has_value());
}

}  // namespace
}  // namespace ks::vaultclient
