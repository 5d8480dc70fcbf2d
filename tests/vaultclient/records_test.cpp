// The ciphertext records: the exact text of cache.json, the keys the account record leaves
// out, null lists, item IDs in byte order, reading back, and decoding errors.
#include "vaultclient/records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/json.h"

namespace ks::vaultclient {
namespace {

// 2025-01-02T03:04:05.5+08:00
constexpr ks::Time kSyncedAt{1735758245, 500000000, 8 * 3600};

// Account.RCEncUserKey is left unset on purpose: kCacheText has no "rc_enc_user_key", which shows
// that an empty one is left out.
Cache sampleCache() {
  Cache c;
  c.UserID = "u1";
  c.Cursor = 57;
  c.Account.SetUp = true;
  c.Account.KDF = KDF{"pbkdf2-sha256", 600000, "c2FsdA=="};
  c.Account.EncUserKey = "EU";
  c.Account.PublicKey = "PK";
  c.Account.EncPrivateKey = "EP";
  // Positional values in the order the keys are written, from id to item_count. v1 has no member
  // list (nullopt, written as null), while v2 has one member whose name contains characters the
  // encoder escapes.
  VaultDTO v1{"v1", "personal", "N1", "W1", "owner", 3, std::nullopt, 2};
  VaultDTO v2{"v2",
              "shared",
              "N2",
              "W2",
              "editor",
              0,
              std::vector<MemberDTO>{{"m1", "A<b>", "a@x", "owner", ""}},
              0};
  c.Vaults = std::vector<VaultDTO>{v1, v2};
  // Inserted out of order; in byte order they are "B" (0x42), "a" (0x61), "b" (0x62), which also
  // differs from an order that ignores case.
  for (const char* id : {"b", "B", "a"}) {
    ItemDTO it;
    it.ID = id;
    it.VaultID = "v1";
    it.Data = std::string("D") + id;
    it.Revision = 4;
    it.KeyVersion = 3;
    c.Items[id] = it;
  }
  // Only "a" gets a time, 2025-01-01T00:00:00.123Z. The other two keep the default, which is
  // written as 0001-01-01T00:00:00Z.
  c.Items["a"].UpdatedAt = ks::Time{1735689600, 123000000, 0};
  c.SyncedAt = kSyncedAt;
  return c;
}

// One item as it stands inside "items", indented by four spaces. It ends without a comma or
// newline, so the caller joins the items with ",\n".
std::string itemText(const std::string& id, const std::string& updatedAt) {
  return "    \"" + id + "\": {\n      \"id\": \"" + id +
         "\",\n      \"vault_id\": \"v1\",\n      \"data\": \"D" + id +
         "\",\n      \"revision\": 4,\n      \"key_version\": 3,\n      \"deleted\": false,\n"
         "      \"updated_at\": \"" +
         updatedAt + "\"\n    }";
}

const std::string kCacheText =
    "{\n"
    "  \"user_id\": \"u1\",\n"
    "  \"cursor\": 57,\n"
    "  \"account\": {\n"
    "    \"set_up\": true,\n"
    "    \"kdf\": {\n"
    "      \"name\": \"pbkdf2-sha256\",\n"
    "      \"iterations\": 600000,\n"
    "      \"salt\": \"c2FsdA==\"\n"
    "    },\n"
    "    \"enc_user_key\": \"EU\",\n"
    "    \"public_key\": \"PK\",\n"
    "    \"enc_private_key\": \"EP\"\n"
    "  },\n"
    "  \"vaults\": [\n"
    "    {\n"
    "      \"id\": \"v1\",\n"
    "      \"kind\": \"personal\",\n"
    "      \"enc_name\": \"N1\",\n"
    "      \"wrapped_key\": \"W1\",\n"
    "      \"role\": \"owner\",\n"
    "      \"key_version\": 3,\n"
    "      \"members\": null,\n"
    "      \"item_count\": 2\n"
    "    },\n"
    "    {\n"
    "      \"id\": \"v2\",\n"
    "      \"kind\": \"shared\",\n"
    "      \"enc_name\": \"N2\",\n"
    "      \"wrapped_key\": \"W2\",\n"
    "      \"role\": \"editor\",\n"
    "      \"key_version\": 0,\n"
    "      \"members\": [\n"
    "        {\n"
    "          \"id\": \"m1\",\n"
    "          \"name\": \"A\\u003cb\\u003e\",\n"
    "          \"email\": \"a@x\",\n"
    "          \"role\": \"owner\",\n"
    "          \"public_key\": \"\"\n"
    "        }\n"
    "      ],\n"
    "      \"item_count\": 0\n"
    "    }\n"
    "  ],\n"
    "  \"items\": {\n" +
    itemText("B", "0001-01-01T00:00:00Z") + ",\n" + itemText("a", "2025-01-01T00:00:00.123Z") +
    ",\n" + itemText("b", "0001-01-01T00:00:00Z") +
    "\n"
    "  },\n"
    "  \"synced_at\": \"2025-01-02T03:04:05.5+08:00\"\n"
    "}";

TEST(CacheRecord, WritesEveryKeyInOrderWithItemsInByteOrder) {
  EXPECT_EQ(EncodeCache(sampleCache()), kCacheText);
}

TEST(CacheRecord, ReadsBackToTheSameText) {
  std::optional<Cache> c = DecodeCache(kCacheText);
  ASSERT_TRUE(c.has_value());
  // Encoding again checks all written fields at once; the two checks below look at the decoded
  // values directly.
  EXPECT_EQ(EncodeCache(*c), kCacheText);
  // The offset has to survive as well as the instant: the same moment in UTC would be written as
  // 2025-01-01T19:04:05.5Z.
  EXPECT_EQ(c->SyncedAt.offset, 8 * 3600);
  EXPECT_EQ(c->Items.at("a").UpdatedAt.nsec, 123000000);
}

TEST(CacheRecord, NullOrMissingListsAndItems) {
  // Items read as an empty object and are always written as one; a missing vault list stays
  // absent and is written as null.
  for (const char* text : {R"({"user_id":"u","items":null,"vaults":null})", R"({"user_id":"u"})"}) {
    std::optional<Cache> read = DecodeCache(text);
    ASSERT_TRUE(read.has_value());
    const Cache& c = *read;
    EXPECT_TRUE(c.Items.empty());
    EXPECT_FALSE(c.Vaults.has_value());
    std::string out;
    // With false the writer puts out compact text, without the newlines and indents of
    // EncodeCache.
    json::Writer w(out, false);
    WriteJSON(w, c);
    // Both inputs give the same text. Cache keys are written even when unset, but the default
    // account shrinks to "set_up" alone.
    EXPECT_EQ(out,
              R"({"user_id":"u","cursor":0,"account":{"set_up":false},"vaults":null,"items":{},)"
              R"("synced_at":"0001-01-01T00:00:00Z"})");
  }
}

TEST(CacheRecord, UnknownKeysIgnoredAndItemsKeyedByTheirObjectKey) {
  std::optional<Cache> read =
      DecodeCache(R"({"future":[1,2],"items":{"k1":{"id":"other","extra":true},"k2":null}})");
  ASSERT_TRUE(read.has_value());
  const Cache& c = *read;
  ASSERT_EQ(c.Items.size(), 2u);
  // The map key comes from the enclosing object and the ID from the item itself; neither is
  // checked against or copied to the other. A null item, like k2, becomes a default one with an
  // empty ID.
  EXPECT_EQ(c.Items.at("k1").ID, "other");
  EXPECT_EQ(c.Items.at("k2").ID, "");
}

TEST(AccountRecord, WrittenColumn) {
  struct Case {
    Account in;
    std::string want;
  };
  // The string keys are left out when empty, so only "set_up" and the recovery field set here
  // appear.
  Account rcOnly;
  rcOnly.SetUp = true;
  rcOnly.RCEncUserKey = "R";
  Account emptyKDF;
  // Presence decides for the KDF, not content: one that is set but empty is still written, with
  // its three empty fields.
  emptyKDF.KDF = KDF{};
  // Positional: SetUp, KDF, EncUserKey, RCEncUserKey, PublicKey, EncPrivateKey. The single letters
  // differ so that two swapped fields would show in the output.
  Account full{true, KDF{"pbkdf2-sha256", 2, "cw=="}, "E", "R", "P", "K"};
  const Case cases[] = {
      {Account{}, R"({"set_up":false})"},
      {rcOnly, R"({"set_up":true,"rc_enc_user_key":"R"})"},
      {emptyKDF, R"({"set_up":false,"kdf":{"name":"","iterations":0,"salt":""}})"},
      {full,
       R"({"set_up":true,"kdf":{"name":"pbkdf2-sha256","iterations":2,"salt":"cw=="},"enc_user_key":"E",)"
       R"("rc_enc_user_key":"R","public_key":"P","enc_private_key":"K"})"},
  };
  for (const Case& c : cases) {
    std::string out;
    json::Writer w(out, false);
    WriteJSON(w, c.in);
    EXPECT_EQ(out, c.want);
    // And back: the same record.
    auto v = json::Parse(out);
    ASSERT_TRUE(v);
    Account back;
    ASSERT_TRUE(FromJSON(*v, back));
    std::string again;
    json::Writer w2(again, false);
    WriteJSON(w2, back);
    // Comparing text also catches a KDF that turns from absent to empty, or back, on the way
    // through.
    EXPECT_EQ(again, c.want);
  }
}

TEST(AccountRecord, NullKDFIsAbsentEmptyObjectIsPresent) {
  Account a;
  ASSERT_TRUE(FromJSON(*json::Parse(R"({"set_up":true,"kdf":null})"), a));
  EXPECT_FALSE(a.KDF.has_value());
  // Reuses a, whose KDF is absent after the first read, so its presence afterwards comes from the
  // empty object.
  ASSERT_TRUE(FromJSON(*json::Parse(R"({"kdf":{}})"), a));
  ASSERT_TRUE(a.KDF.has_value());
  EXPECT_EQ(a.KDF->Iterations, 0);
}

TEST(SyncRecord, ReadsTheServerAnswer) {
  auto v = json::Parse(
      R"({"cursor":9,"vaults":[{"id":"v","members":[],"key_version":2,"x":1}],)"
      R"("items":[{"id":"i","vault_id":"v","deleted":true,"updated_at":"2025-01-01T00:00:00.100Z"}],"extra":{}})");
  ASSERT_TRUE(v);
  syncDTO s;
  // The parsed value is moved from here and must not be used again below.
  ASSERT_TRUE(FromJSON(std::move(*v), s));
  EXPECT_EQ(s.Cursor, 9);
  // Stops the test before the indexing below if the list is absent or has another size.
  ASSERT_TRUE(s.Vaults && s.Vaults->size() == 1);
  EXPECT_EQ((*s.Vaults)[0].KeyVersion, 2);
  // An empty list is kept apart from an absent one: [] reads as a present, empty vector and is
  // written as [] again, not null.
  ASSERT_TRUE((*s.Vaults)[0].Members.has_value());
  EXPECT_TRUE((*s.Vaults)[0].Members->empty());
  ASSERT_TRUE(s.Items && s.Items->size() == 1);
  EXPECT_TRUE((*s.Items)[0].Deleted);

  std::string out;
  json::Writer w(out, false);
  WriteJSON(w, s);
  // Missing keys come back with zero values, the unknown "x" and "extra" are gone, and the time
  // loses its trailing zeros: .100Z becomes .1Z.
  EXPECT_EQ(
      out,
      R"({"cursor":9,"vaults":[{"id":"v","kind":"","enc_name":"","wrapped_key":"","role":"",)"
      R"("key_version":2,"members":[],"item_count":0}],"items":[{"id":"i","vault_id":"v","data":"",)"
      R"("revision":0,"key_version":0,"deleted":true,"updated_at":"2025-01-01T00:00:00.1Z"}]})");

  syncDTO empty;
  // The string is shared with the first writer, so the earlier text has to go before the second
  // comparison.
  out.clear();
  json::Writer w2(out, false);
  WriteJSON(w2, empty);
  // Lists that were never set are written as null, not left out.
  EXPECT_EQ(out, R"({"cursor":0,"vaults":null,"items":null})");
}

TEST(Records, DecodingErrorsNameTheKey) {
  struct Case {
    const char* json;
    const char* want;
    bool account = false;  // read as an Account, else as a sync answer
  };
  // The message names the innermost key only: a bad id inside a member of a vault is reported as
  // "id", without the path. An element or document of the wrong kind has no key and is reported as
  // a "value". The int64 case quotes the number (1.5); the bool, string and time cases do not.
  const Case cases[] = {
      {R"({"cursor":"x"})", R"(json: cannot unmarshal string into field "cursor" of type int64)"},
      {R"({"cursor":1.5})",
       R"(json: cannot unmarshal number 1.5 into field "cursor" of type int64)"},
      {R"({"set_up":1})", R"(json: cannot unmarshal number into field "set_up" of type bool)",
       true},
      {R"({"vaults":[5]})", "json: cannot unmarshal number into value of type object"},
      {R"({"vaults":[{"members":[{"id":7}]}]})",
       R"(json: cannot unmarshal number into field "id" of type string)"},
      {R"({"items":[{"deleted":"yes"}]})",
       R"(json: cannot unmarshal string into field "deleted" of type bool)"},
      {R"({"items":[{"updated_at":5}]})",
       R"(json: cannot unmarshal number into field "updated_at" of type time)"},
      {"[]", "json: cannot unmarshal array into value of type object"},
  };
  for (const Case& c : cases) {
    auto v = json::Parse(c.json);
    ASSERT_TRUE(v) << c.json;
    // Both targets are new for each case, so no fields carry over from an earlier failed read.
    Account account;
    syncDTO answer;
    Status st = c.account ? FromJSON(*v, account) : FromJSON(*v, answer);
    ASSERT_FALSE(st) << c.json;
    EXPECT_EQ(st.error().Text(), c.want) << c.json;
  }
}

TEST(Records, BadTimeStampIsAnError) {
  auto v = json::Parse(R"({"updated_at":"yesterday"})");
  ASSERT_TRUE(v);
  ItemDTO item;
  Status st = FromJSON(*v, item);
  ASSERT_FALSE(st);
  // rfind with position 0 tests for a prefix: the message must start this way, and whatever
  // follows is left open.
  EXPECT_EQ(st.error().Text().rfind("parsing time \"yesterday\" as RFC 3339", 0), 0u)
      << st.error().Text();
}

}  // namespace
}  // namespace ks::vaultclient
