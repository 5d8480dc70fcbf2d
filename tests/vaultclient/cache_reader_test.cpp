// The quick reader of cache.json against the tree reader: every text it accepts must read
// exactly as the tree reader reads it, the files this program writes must all be accepted,
// and layouts it does not know must be left to the tree reader.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "vaultclient/records.h"

namespace ks::vaultclient {
namespace {

constexpr size_t kPadding = 64;

// The quick reading of text, from a copy followed by zero padding that stays alive as long
// as the records point into it.
std::optional<Cache> quick(const std::string& text) {
  auto buffer = std::make_shared<std::string>(text);
  buffer->append(kPadding, '\0');
  return DecodeCacheQuick(std::string_view(buffer->data(), text.size()), buffer->size(), buffer);
}

std::optional<Cache> tree(const std::string& text) {
  Result<json::Value> v = json::Parse(text);
  if (!v) return std::nullopt;
  Cache c;
  if (!FromJSON(std::move(*v), c)) return std::nullopt;
  return c;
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

TEST(CacheQuickReader, ReadsWhatThisProgramWrites) {
  for (const Cache& c : {fullCache(), Cache{}}) {
    const std::string text = EncodeCache(c);
    std::optional<Cache> q = quick(text);
    ASSERT_TRUE(q.has_value()) << text;
    EXPECT_EQ(EncodeCache(*q), text);
  }
}

// The user ID and cursor are read from the first bytes of this program's layout, and from
// nothing else; what the head gives is what the whole text holds.
TEST(CacheHead, ReadsTheFirstTwoMembersOfThisProgramsLayout) {
  Cache c = fullCache();
  c.UserID = "0f74e3ea-f439-4204-bda5-d52ae6451227";
  for (int64_t cursor : {int64_t{0}, int64_t{1000}, int64_t{-7}, int64_t{999999999999999999}}) {
    c.Cursor = cursor;
    const std::string text = EncodeCache(c).substr(0, 256);  // the head views into it
    std::optional<CacheHead> head = ReadCacheHead(text);
    ASSERT_TRUE(head.has_value()) << cursor;
    EXPECT_EQ(head->UserID, c.UserID);
    EXPECT_EQ(head->Cursor, cursor);
  }
  const std::string escaped = EncodeCache(fullCache());  // the ID needs escapes
  c.Cursor = 1000000000000000000;                        // 19 digits
  const std::string longCursor = EncodeCache(c);
  for (const std::string& text : {
           escaped,
           longCursor,
           json::Encode(*json::Parse(EncodeCache(Cache{}))),  // compact
           std::string(R"({"cursor": 5, "user_id": "u"})"),
           std::string("{\n  \"user_id\": \"u\",\n  \"cursor\": 12"),  // cut short
           std::string("{\n  \"user_id\": \"u\",\n  \"cursor\": ,"),
           std::string("{\n  \"user_id\": \"u"),
           std::string(),
       }) {
    EXPECT_FALSE(ReadCacheHead(text).has_value()) << text.substr(0, 60);
  }
}

TEST(CacheQuickReader, StreamedTextEqualsWholeText) {
  Cache c = fullCache();
  // Enough items that the text is handed over in several pieces.
  for (int i = 0; i < 3000; ++i) {
    ItemDTO it;
    it.ID = "item-" + std::to_string(i);
    it.VaultID = "v1";
    it.Data = std::string(200, 'A');
    c.Items[it.ID] = it;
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

TEST(CacheQuickReader, AgreesWithTheTreeReaderOrLeavesTheText) {
  const std::string item =
      R"({"id":"i","vault_id":"v","data":"AQ==","revision":1,"key_version":0,"deleted":false,"updated_at":"2025-01-01T00:00:00Z"})";
  struct Case {
    std::string text;
    bool quickReads;  // the quick reader takes this text (else the tree reader decides)
  };
  const Case cases[] = {
      // Other layouts of the same records.
      {R"({"user_id":"u","cursor":5,"items":{"i":)" + item + "}}", true},
      {"  {\r\n\t\"user_id\" : \"u\" , \"items\" : { } }\n\n", true},
      {R"({"user_id":"u","items":null,"vaults":null,"account":null,"synced_at":null})", true},
      {R"({"vaults":[null,{"members":[null]}],"items":{"i":null}})", true},
      {R"({"user_id":"\u0075"})", true},
      {R"({"items":{"\u0069":{"id":"\u0069"}}})", true},
      {"{}", true},
      // Left to the tree reader: repeated keys, unknown keys, escaped member names, escapes in
      // a sealed text.
      {R"({"\u0075ser_id":"u"})", false},
      {R"({"account":{"set_up":true},"account":{"enc_user_key":"E"}})", false},
      {R"({"user_id":"a","user_id":"b"})", false},
      {R"({"items":{"i":)" + item + R"(,"i":{"id":"j"}}})", false},
      {R"({"user_id":"u","extra":[1,2,{"x":null}]})", false},
      {R"({"items":{"i":{"data":"A\u0051=="}}})", false},
      {R"({"items":{"i":{"id":"i","comment":"x"}}})", false},
      // Numbers the tree reader reads otherwise, or refuses.
      {R"({"cursor":1.0})", false},
      {R"({"cursor":-0})", false},
      {R"({"cursor":1e2})", false},
      {R"({"cursor":9223372036854775808})", false},
      {R"({"cursor":-9223372036854775809})", false},
      // Wrong kinds, bad times, broken texts: the tree reader refuses them.
      {R"({"user_id":5})", false},
      {R"({"vaults":[1]})", false},
      {R"({"vaults":{}})", false},
      {R"({"items":[]})", false},
      {R"({"account":{"set_up":"yes"}})", false},
      {R"({"synced_at":"yesterday"})", false},
      {R"({"user_id":"u"} })", false},
      {R"({"user_id":"u"} {"user_id":"v"})", false},
      {R"({"user_id":"u"} x)", false},
      {R"({"user_id":"u")", false},
      {R"([{"user_id":"u"}])", false},
      {"null", false},
      {"", false},
      {"{\"user_id\":\"\xff\"}", false},
      {R"({"user_id":"\ud800"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Cache> q = quick(c.text);
    EXPECT_EQ(q.has_value(), c.quickReads);
    if (!q) continue;
    std::optional<Cache> t = tree(c.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(EncodeCache(*q), EncodeCache(*t));
  }
}

TEST(CacheQuickReader, SealedTextsPointIntoTheFileText) {
  const std::string text = EncodeCache(fullCache());
  auto buffer = std::make_shared<std::string>(text + std::string(kPadding, '\0'));
  std::optional<Cache> q =
      DecodeCacheQuick(std::string_view(buffer->data(), text.size()), buffer->size(), buffer);
  ASSERT_TRUE(q.has_value());
  buffer.reset();  // the records keep the text alive
  const SharedText& data = q->Items.at("a").Data;
  EXPECT_EQ(data.view(), "AQID1==");
  // Too little readable padding after the text: not read here.
  auto tight = std::make_shared<std::string>(text);
  EXPECT_FALSE(DecodeCacheQuick(*tight, tight->size(), tight).has_value());
}

}  // namespace
}  // namespace ks::vaultclient
