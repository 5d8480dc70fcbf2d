// The decrypted state: what Decrypt keeps and what it leaves out, the order of entries, the
// text form of values, the trash, connection names, vault lookup and the type catalogue.
#include "vaultclient/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/codec.h"
#include "base/strings.h"
#include "vaultclient/fixture.h"
#include "vaultcrypto/envelope.h"

namespace ks::vaultclient {
namespace {

using test::IDs;
using test::VaultFixture;

// Titles compare by byte value, so an upper-case letter sorts before every lower-case one, and a
// tie goes to the smaller ID whatever the vault. The vaults are added as v2 then v1 to show that
// they keep the order given and are not sorted.
TEST(Decrypt, VaultsInCacheOrderEntriesSortedByTitleThenID) {
  VaultFixture f;
  f.AddVault("v2", "工作", "shared", 3, "editor");
  f.AddVault("v1", "個人", "personal", 1);
  f.AddItem("v1", "i1", R"({"title":"b"})", 7);
  f.AddItem("v1", "i2", R"({"title":"a"})");
  f.AddItem("v2", "i3", R"({"title":"B"})");
  f.AddItem("v2", "i5", R"({"title":"same"})");
  f.AddItem("v1", "i4", R"({"title":"same"})");
  // A numeric title is compared by its text form, so 22 sorts as "22", after the empty title and
  // before "B".
  f.AddItem("v1", "i6", R"({"title":22})");
  f.AddItem("v1", "i7", R"({"type":"note"})");  // no title: empty text sorts first
  State s = f.Decrypted();

  ASSERT_EQ(s.Vaults.size(), 2u);
  EXPECT_EQ(s.Vaults[0].ID, "v2");
  EXPECT_EQ(s.Vaults[0].Name, "工作");
  EXPECT_EQ(s.Vaults[0].Kind, "shared");
  EXPECT_EQ(s.Vaults[0].Role, "editor");
  EXPECT_EQ(s.Vaults[0].KeyVersion, 3);
  EXPECT_EQ(s.Vaults[0].Key, f.vaultKeys.at("v2"));
  EXPECT_EQ(s.Vaults[1].Name, "個人");

  // The titles behind these IDs are "", "22", "B", "a", "b", "same", "same". The last two tie: i4
  // comes before i5 although i5 was added first and sits in the first vault.
  EXPECT_EQ(IDs(s.Entries), (std::vector<std::string>{"i7", "i6", "i3", "i2", "i1", "i4", "i5"}));
  const Entry& b = s.Entries[4];
  // An entry points at the vault element inside the same State, so the comparison is by address
  // and not by ID.
  EXPECT_EQ(b.Vault, &s.Vaults[1]);
  EXPECT_EQ(b.Revision, 7);
  EXPECT_EQ(b.Title(), "b");
  EXPECT_EQ(s.Entries[2].Vault, &s.Vaults[0]);
  EXPECT_FALSE(s.Offline);
}

TEST(Decrypt, StateMovesWithoutBreakingReferences) {
  VaultFixture f;
  f.AddVault("v1", "個人");
  f.AddItem("v1", "i1", R"({"title":"x"})");
  State a = f.Decrypted();
  // The address is taken before the move. Entries hold raw pointers to vaults, so a move has to
  // hand over the vault storage as it is; copying the elements to a new place would leave each
  // Entry::Vault pointing at the old one.
  const Vault* vault = &a.Vaults[0];
  State b = std::move(a);
  EXPECT_EQ(b.Entries[0].Vault, vault);
  EXPECT_EQ(&b.Vaults[0], vault);
}

// A bad item is dropped silently: Decrypt still succeeds and the items around it are kept. Each
// item here fails for a different reason, except "ok" and "null", which must come through.
TEST(Decrypt, LeavesOutItemsThatCannotBeOpened) {
  VaultFixture f;
  f.AddVault("v1", "個人", "personal", 3);
  f.AddVault("v2", "其他");
  f.AddItem("v1", "ok", R"({"title":"ok"})");
  f.AddItem("v1", "null", "null");
  // The record is a valid object, but the last argument gives key version 2 while v1 is at version
  // 3, and that mismatch keeps the item out.
  f.AddItem("v1", "old-version", R"({"title":"x"})", 1, 2);
  f.AddItem("v1", "list", "[1,2]");
  f.AddItem("v1", "text", R"("just text")");
  f.AddItem("v1", "number", "5");
  f.AddItem("v1", "not-json", "{title");
  // The JSON is well formed, yet 600 nested arrays are more than is accepted, so the item counts
  // as unreadable.
  f.AddItem("v1", "deep", "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}");
  // AddItem returns a reference to the stored item, so a test can spoil one field after a normal
  // seal. Here no vault has the ID the item now names.
  f.AddItem("v1", "nowhere", R"({"title":"x"})").VaultID = "gone";

  // Tampered: one character of the ciphertext changed.
  ItemDTO& tampered = f.AddItem("v1", "tampered", R"({"title":"x"})");
  std::string changed = tampered.Data.str();
  // Choosing between A and B makes sure the character really changes and is still a Base64 one, so
  // the failure comes from opening the data and not from decoding it.
  changed[20] = changed[20] == 'A' ? 'B' : 'A';
  tampered.Data = changed;
  // Truncated to less than the shortest sealed string.
  ItemDTO& truncated = f.AddItem("v1", "truncated", R"({"title":"x"})");
  // 36 is a multiple of four, so the cut falls between Base64 groups and leaves 27 bytes: what is
  // wrong is the length, not the encoding.
  truncated.Data = truncated.Data.str().substr(0, 36);
  // Sealed for another item ID (the label binds the item to its place).
  f.AddItem("v1", "moved", R"({"title":"x"})").Data =
      f.SealItem("v1", "elsewhere", R"({"title":"x"})");
  // Sealed under another vault's key, though stored in v1.
  f.AddItem("v1", "wrong-vault", R"({"title":"x"})").Data =
      f.SealItem("v2", "wrong-vault", R"({"title":"x"})");
  // Not Base64 at all.
  f.AddItem("v1", "garbage", R"({"title":"x"})").Data = "!!!";

  State s = f.Decrypted();
  // The JSON null record has no title, so it sorts before "ok". It is kept and reads as an empty
  // object, unlike the list, the text and the number.
  EXPECT_EQ(IDs(s.Entries), (std::vector<std::string>{"null", "ok"}));
  EXPECT_TRUE(s.Entries[0].Item().IsObject());
  EXPECT_EQ(s.Entries[0].Item().size(), 0u);
}

// Many items are opened on two threads, half of them each; the state is the one of opening
// them one by one: the same items left out, in the same order, each with its vault.
TEST(Decrypt, ManyItemsGiveTheSameStateOnTwoThreads) {
  VaultFixture f;
  f.AddVault("v1", "個人", "personal");
  f.AddVault("v2", "其他");
  // The tuple's fields are in the sort order of the state, title and then ID, so a plain std::sort
  // produces the expected sequence. IDs are unique here, so the vault never decides.
  std::vector<std::tuple<std::string, std::string, std::string>> want;  // title, ID, vault
  for (int i = 0; i < 600; ++i) {
    // Starting at 1000 gives every ID four digits, item-1000 to item-1599, so their text order
    // equals their numeric order.
    const std::string id = Cat("item-", 1000 + i);
    const std::string vault = i % 2 == 0 ? "v1" : "v2";
    // Titles repeat and run against the order of the IDs.
    const std::string title = Cat("t", (599 - i) / 3);
    const std::string record = Cat(R"({"title":")", title, R"("})");
    // Two of every five items are left out, so 360 of the 600 remain. Five and two share no
    // factor, so dropped and kept items occur in both vaults.
    switch (i % 5) {
      case 0:
        f.AddItem(vault, id, record).Data = "!!!";  // does not open
        break;
      case 1:
        f.AddItem(vault, id, "[1,2]");  // no object
        break;
      default:
        f.AddItem(vault, id, record);
        want.emplace_back(title, id, vault);
    }
  }
  // The sort is by text, so "t10" comes before "t2". Items 0 to 2 all get title t199 and items 597
  // to 599 all get t0, which leaves ties for the ID to settle.
  std::sort(want.begin(), want.end());
  State s = f.Decrypted();
  ASSERT_EQ(s.Entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& [title, id, vault] = want[i];
    EXPECT_EQ(s.Entries[i].Title(), title) << i;
    EXPECT_EQ(s.Entries[i].ID, id) << i;
    // An ASSERT and not an EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(s.Entries[i].Vault, nullptr);
    EXPECT_EQ(s.Entries[i].Vault->ID, vault) << i;
  }
}

// Records are packed as they are parsed; whatever a record holds, the entry must read exactly
// as the record parsed into a Value, and the same records must be kept or left out.
TEST(Decrypt, EntriesReadAsTheParsedRecord) {
  const std::string deep =
      "{\"title\":\"deep\",\"x\":" + std::string(100, '[') + std::string(100, ']') + "}";
  const std::string tooDeep =
      "{\"title\":\"too deep\",\"x\":" + std::string(600, '[') + std::string(600, ']') + "}";
  // The password comes after 20000 characters of notes, so reading it means getting past a long
  // value first.
  const std::string big =
      R"({"title":"big","notes":")" + std::string(20000, 'n') + R"(","password":"p"})";
  const std::string records[] = {
      R"({"title":"plain","type":"login","alias":"Web 01","host":"h.example","password":"pw"})",
      R"({"title":"first","title":"last","type":"ssh","type":"login"})",  // the last of repeated
                                                                          // keys
      R"({"title":"plain key","ti\u0074le":"escaped key"})",              // keys compared unescaped
      R"({"ti\u0074le":"escaped key","title":"plain key"})",
      R"({"title":"a\"b\\c\nd\u00e9\u4e2d\ud83d\ude00\u0000e","host":"\u0041"})",
      R"({"title":1e21,"type":-0,"alias":2.5,"host":-0.0,"trashed_at":0})",
      R"({"title":12345678901234567890,"type":9223372036854775807,"host":9007199254740993})",
      R"({"title":123456789012345678901234,"password":"big integer"})",  // beyond 64 bits
      R"({"title":-9223372036854775809})",
      R"({"title":1E400})",
      R"({"title":true,"type":false,"trashed_at":false})",
      R"({"title":null,"type":null,"trashed_at":null})",
      R"({"title":"x","title":null})",
      R"({"title":["a"],"alias":{"a":"b"},"host":[],"trashed_at":{}})",
      R"({"title":"inner","x":{"title":"not this","trashed_at":"no"}})",
      R"({"trashed_at":"","trashed_at":"2025-01-01T00:00:00Z","title":"trashed"})",
      "{\"title\":\"bad \xff byte\",\"host\":\"\xed\xa0\x80\"}",  // invalid UTF-8
      R"({"title":"lone \ud800 high","alias":"\udc00"})",         // lone surrogates
      R"({"alias":"!!!","title":"Prod","host":"db"})",
      R"({"title":"正式機","host":"DB.Example"})",
      R"({})",
      " \t{\"title\":\"spaced\"}\n ",
      deep,
      tooDeep,
      big,
      "null",
      " null ",
      "[1,2]",
      R"("text")",
      "5",
      "true",
      "",
      "   ",
      R"({"title":"x"} x)",
      R"({"title":"x"}})",
      R"({"title":"x",})",
      "{\"title\":\"raw\ttab\"}",
      R"({"title":"unterminated)",
  };
  test::VaultFixture f;
  f.AddVault("v1", "個人");
  // The position in the table becomes a two-digit ID, r00, r01 and so on, which links an entry
  // back to its record.
  for (size_t i = 0; i < std::size(records); ++i)
    f.AddItem("v1", Cat("r", ZeroPad(static_cast<int64_t>(i), 2)), records[i]);
  State s = f.Decrypted();

  for (size_t i = 0; i < std::size(records); ++i) {
    const std::string& record = records[i];
    const std::string id = Cat("r", ZeroPad(static_cast<int64_t>(i), 2));
    // The trace is cut to 200 bytes so that a failure does not print a record of 20000 characters
    // or hundreds of brackets.
    SCOPED_TRACE(record.size() > 200 ? record.substr(0, 200) : record);
    // The lookup is by ID because entries are sorted by title and some records have none, so
    // positions in the two lists do not match.
    auto it = std::find_if(s.Entries.begin(), s.Entries.end(),
                           [&](const Entry& e) { return e.ID == id; });
    Result<json::Value> parsed = json::Parse(record);
    // Only an object or null makes an entry. A parse error, a list, a string, a number or a
    // boolean at the top level must leave no entry at all.
    const bool keep = parsed && (parsed->IsObject() || parsed->IsNull());
    ASSERT_EQ(it != s.Entries.end(), keep);
    if (!keep) continue;
    // The null record is compared as an empty object, the form in which Decrypt keeps it.
    const json::Value want = parsed->IsNull() ? json::Value::Object() : *parsed;
    const Entry& e = *it;
    // These reads come before the first call of Item() on the entry, so they test the values as
    // kept from Decrypt. Calling Item() earlier would weaken the test, as the title is read once
    // more after it.
    for (std::string_view key : {"title", "type", "alias", "host", "trashed_at"}) {
      EXPECT_EQ(e.Str(key), Str(want, key)) << key;
    }
    // Trashed() depends on the text form alone: 0 and false have a text and count as trashed,
    // while null, {} and "" do not.
    EXPECT_EQ(e.Trashed(), !Str(want, "trashed_at").empty());
    EXPECT_EQ(AliasFor(e), AliasFor(want));
    EXPECT_EQ(e.Str("password"), Str(want, "password"));
    // Comparing the encoded text covers the whole record, including nested values and keys that no
    // accessor above asks for.
    EXPECT_EQ(json::Encode(e.Item().Unpack()), json::Encode(want));
    // And again once the record is parsed.
    EXPECT_EQ(e.Title(), Str(want, "title"));
  }

  // The order is that of the titles as the records give them.
  std::vector<std::pair<std::string, std::string>> order;
  // A pair compares its title first and its ID second, the same rule as for entries, so is_sorted
  // checks both levels at once.
  for (const Entry& e : s.Entries) order.emplace_back(Str(e.Item(), "title"), e.ID);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(Entry, CopiesAndReplacedRecords) {
  test::VaultFixture f;
  f.AddVault("v1", "個人");
  f.AddItem("v1", "i1", R"({"title":"kept","type":"login","password":"pw"})", 4);
  State s = f.Decrypted();
  ASSERT_EQ(s.Entries.size(), 1u);

  // The copy shares the vault pointer with the original and points into s, so it may be used only
  // as long as that State's vaults live.
  Entry copy = s.Entries[0];
  EXPECT_EQ(copy.ID, "i1");
  EXPECT_EQ(copy.Vault, &s.Vaults[0]);
  EXPECT_EQ(copy.Revision, 4);
  EXPECT_EQ(copy.Title(), "kept");
  EXPECT_EQ(copy.Str("password"), "pw");

  // A new record replaces the kept values too.
  copy.SetItem(
      json::Value::Object({{"title", json::Value::String("new")}, {"type", json::Value::Int(7)}}));
  EXPECT_EQ(copy.Title(), "new");
  EXPECT_EQ(copy.Type(), "7");
  // The new record has no password, so the old "pw" must not show through from values kept before
  // SetItem.
  EXPECT_EQ(copy.Str("password"), "");
  EXPECT_EQ(AliasFor(copy), "new");
  EXPECT_EQ(s.Entries[0].Title(), "kept");  // the original is untouched
  EXPECT_EQ(s.Entries[0].Str("password"), "pw");

  // Copies of a parsed entry, and assignment over an entry kept as text.
  Entry assigned = s.Entries[0];
  // The target still holds its record as text while the source holds a parsed one, so the
  // assignment has to replace one form with the other completely.
  assigned = copy;
  EXPECT_EQ(json::Encode(assigned.Item().Unpack()), R"({"title":"new","type":7})");
  EXPECT_EQ(assigned.Title(), "new");

  // A default entry has a null item, not an empty object, and its accessors must still work: texts
  // come back empty and the alias falls to "host".
  Entry empty;
  EXPECT_TRUE(empty.Item().IsNull());
  EXPECT_EQ(empty.Title(), "");
  EXPECT_FALSE(empty.Trashed());
  EXPECT_EQ(AliasFor(empty), "host");
}

// An item flagged as deleted still becomes an entry as long as it opens. Code that wants such
// items gone has to remove them before calling Decrypt.
TEST(Decrypt, DeletedFlagIsNotConsulted) {
  VaultFixture f;
  f.AddVault("v1", "個人");
  f.AddItem("v1", "i1", R"({"title":"x"})").Deleted = true;
  EXPECT_EQ(IDs(f.Decrypted().Entries), std::vector<std::string>{"i1"});
}

// A key that does not unwrap costs only its own vault and the items in it; the call succeeds and
// v1 is unaffected.
TEST(Decrypt, VaultWhoseKeyDoesNotUnwrapIsLeftOutWithItsItems) {
  VaultFixture f;
  f.AddVault("v1", "個人");
  VaultDTO& bad = f.AddVault("v2", "團隊");
  f.AddItem("v1", "i1", R"({"title":"mine"})");
  f.AddItem("v2", "i2", R"({"title":"theirs"})");
  // Wrapped for another vault ID.
  bad.WrappedKey = test::must(vaultcrypto::Wrap(f.keys.publicDER, f.vaultKeys.at("v2"), "v1"));
  // And a third wrapped to someone else's key pair.
  VaultDTO& foreign = f.AddVault("v3", "別人");
  // This key is wrapped under the right vault ID, so the only thing that differs is the key pair,
  // whereas v2 has the right pair and the wrong ID.
  auto other = test::must(vaultcrypto::GenerateKeyPair());
  foreign.WrappedKey = test::must(vaultcrypto::Wrap(other.publicDER, f.vaultKeys.at("v3"), "v3"));
  f.AddItem("v3", "i3", R"({"title":"foreign"})");

  State s = f.Decrypted();
  ASSERT_EQ(s.Vaults.size(), 1u);
  EXPECT_EQ(s.Vaults[0].ID, "v1");
  EXPECT_EQ(IDs(s.Entries), std::vector<std::string>{"i1"});
  EXPECT_EQ(s.VaultByName("團隊"), nullptr);
  EXPECT_EQ(s.VaultByName("v2"), nullptr);
}

// The name is only for display, so failing to open it puts a placeholder in its place. The vault
// key itself is good, and the vault's items still open.
TEST(Decrypt, UnreadableVaultNameKeepsTheVault) {
  VaultFixture f;
  VaultDTO& v = f.AddVault("v1", "個人");
  // Sealed under the right key but for another vault's name label.
  v.EncName = test::must(vaultcrypto::Seal(f.vaultKeys.at("v1"), AsBytes(std::string_view("x")),
                                           vaultcrypto::AADVaultName("v9")));
  f.AddItem("v1", "i1", R"({"title":"x"})");
  State s = f.Decrypted();
  ASSERT_EQ(s.Vaults.size(), 1u);
  EXPECT_EQ(s.Vaults[0].Name, "（無法解密的名稱）");
  EXPECT_EQ(s.Entries.size(), 1u);
}

// Without the account's private key no vault could be opened, so this is an error for the whole
// call and not an empty state. Different causes share one message, which tells the user to unlock
// again.
TEST(Decrypt, AccountKeyThatDoesNotOpen) {
  const std::string want = "帳戶金鑰解不開（保險箱密碼可能在別台改過，請重新 kestrova unlock）";
  VaultFixture f;
  f.AddVault("v1", "個人");

  SecretBytes otherKey = vaultcrypto::RandomKey().value();
  auto r = Decrypt(f.vaults, f.items, otherKey, f.account);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), want);

  // A user key of the wrong length and an empty sealed key give the same message.
  SecretBytes shortKey(16, 1);
  r = Decrypt(f.vaults, f.items, shortKey, f.account);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), want);

  // The change is made on a copy, so the right user key is paired with an empty sealed key and
  // nothing else differs.
  Account none = f.account;
  none.EncPrivateKey.clear();
  r = Decrypt(f.vaults, f.items, f.userKey, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), want);
}

// The sealed data opens with the right key and label, but its content is no private key. That
// gives a different error from the unlock message, since unlocking again would not help.
TEST(Decrypt, OpenedPrivateKeyThatDoesNotParse) {
  VaultFixture f;
  Account a = f.account;
  a.EncPrivateKey = test::must(vaultcrypto::Seal(f.userKey, AsBytes(std::string_view("not DER")),
                                                 vaultcrypto::kPrivateKeyLabel));
  auto r = Decrypt(f.vaults, f.items, f.userKey, a);
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix. Only the prefix is fixed, as the detail after the
  // colon comes from the parser.
  EXPECT_EQ(r.error().Text().rfind("vaultcrypto: 私鑰格式錯誤: ", 0), 0u) << r.error().Text();
}

// Passing through EncodeCache and DecodeCache must lose nothing that Decrypt needs: sealed texts,
// key versions, revisions and the account.
TEST(Decrypt, FromTheCacheAsWrittenAndReadBack) {
  VaultFixture f;
  f.AddVault("v1", "個人", "personal");
  f.AddItem("v1", "i2", R"({"title":"b","password":"p2"})", 5);
  f.AddItem("v1", "i1", R"({"title":"a","password":"p1"})");
  Cache c;
  c.UserID = "u";
  c.Account = f.account;
  c.Vaults = f.vaults;
  c.Items = f.items;
  std::optional<Cache> read = DecodeCache(EncodeCache(c));
  ASSERT_TRUE(read.has_value());
  Cache& back = *read;
  auto s = Decrypt(back, f.userKey);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(IDs(s->Entries), (std::vector<std::string>{"i1", "i2"}));
  EXPECT_EQ(s->Entries[1].Revision, 5);
  EXPECT_EQ(s->Entries[1].Str("password"), "p2");

  back.Vaults.reset();  // "vaults": null holds no vaults, so no item opens
  // The items are still in the cache, but with no vault there is no key for them, so the result is
  // a valid empty state and not an error.
  s = Decrypt(back, f.userKey);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Vaults.empty());
  EXPECT_TRUE(s->Entries.empty());
}

TEST(Decrypt, NoVaultsNoItems) {
  VaultFixture f;
  State s = f.Decrypted();
  EXPECT_TRUE(s.Vaults.empty());
  EXPECT_TRUE(s.Entries.empty());
  EXPECT_EQ(s.Personal(), nullptr);
}

// Str gives a scalar its text and everything else the empty string, so a caller cannot tell a
// missing key from null, a list, an object or "".
TEST(Str, TextForms) {
  auto v = json::Parse(
      R"({"s":"text","i":22,"f":2.5,"big":1e21,"huge":123456789012345678901234,"tiny":1e-7,"neg":-0.5,)"
      R"("t":true,"fl":false,"n":null,"l":["x"],"o":{"a":"b"},"e":"","z":0,"third":0.1})");
  ASSERT_TRUE(v);
  struct Case {
    const char* key;
    const char* want;
  };
  // Numbers are written without an exponent. "huge" goes through a double: its 17 shortest digits
  // 12345678901234569 are padded with 7 zeros to 24 places, so the digits after them are lost.
  const Case cases[] = {
      {"s", "text"},
      {"i", "22"},
      {"f", "2.5"},
      {"big", "1000000000000000000000"},
      {"huge", "123456789012345690000000"},
      {"tiny", "0.0000001"},
      {"neg", "-0.5"},
      {"t", "true"},
      {"fl", "false"},
      {"n", ""},
      {"l", ""},
      {"o", ""},
      {"e", ""},
      {"z", "0"},
      {"third", "0.1"},
      {"absent", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(*v, c.key), c.want) << c.key;
  EXPECT_EQ(Str(json::Value::String("not an object"), "s"), "");
}

// PlainNumber prints the shortest digits that identify the double and fills up with zeros, so 1e23
// shows as a 1 with 23 zeros although the stored value is slightly less.
TEST(Str, PlainNumberExtremes) {
  EXPECT_EQ(PlainNumber(1e23), "100000000000000000000000");
  EXPECT_EQ(PlainNumber(-1234.5678), "-1234.5678");
  // The smallest positive double has its only digit in decimal place 324, hence 323 zeros before
  // the 5.
  EXPECT_EQ(PlainNumber(5e-324), "0." + std::string(323, '0') + "5");
  // The largest double has 309 digits before the point: 17 significant ones and 292 zeros.
  EXPECT_EQ(PlainNumber(1.7976931348623157e308), "17976931348623157" + std::string(292, '0'));
  // This literal is 2^53 + 1, which a double cannot hold; it has already rounded to the even
  // neighbour ending in 992 before the call.
  EXPECT_EQ(PlainNumber(9007199254740993.0), "9007199254740992");
}

TEST(State, ActiveAndTrashed) {
  VaultFixture f;
  f.AddVault("v1", "個人");
  struct Case {
    const char* id;
    const char* trashedAt;  // the JSON value, or nullptr for no key
    bool trashed;
  };
  // An entry is trashed when trashed_at has a non-empty text form. Thus 0 and false mean trashed,
  // while a list or an object, even a filled one, does not.
  const Case cases[] = {
      {"absent", nullptr, false}, {"null", "null", false},
      {"empty", R"("")", false},  {"date", R"("2025-01-01T00:00:00Z")", true},
      {"zero", "0", true},        {"false", "false", true},
      {"true", "true", true},     {"list", R"(["x"])", false},
      {"object", "{}", false},
  };
  for (const Case& c : cases) {
    std::string record = std::string(R"({"title":")") + c.id + "\"";
    // A null pointer leaves the key out, while the text "null" writes a JSON null; both must end
    // up not trashed.
    if (c.trashedAt != nullptr) record += std::string(R"(,"trashed_at":)") + c.trashedAt;
    f.AddItem("v1", c.id, record + "}");
  }
  State s = f.Decrypted();
  std::vector<std::string> wantActive;
  // Walking the entries and not the table collects the expected IDs in state order, so the check
  // on Active() also covers its order.
  for (const Entry& e : s.Entries) {
    for (const Case& c : cases) {
      if (e.ID == c.id) {
        EXPECT_EQ(e.Trashed(), c.trashed) << c.id;
        if (!c.trashed) wantActive.push_back(c.id);
      }
    }
  }
  EXPECT_EQ(IDs(s.Active()), wantActive);
  // The list is also compared with fixed IDs, so the check on Active() cannot pass merely because
  // both sides are empty.
  EXPECT_EQ(wantActive, (std::vector<std::string>{"absent", "empty", "list", "null", "object"}));
}

// The search goes vault by vault and tries name and ID on each, rather than all names first and
// then all IDs. Matching is exact in case, and the first hit wins when two vaults share a name.
TEST(State, VaultByNameTriesNameAndIDPerVault) {
  VaultFixture f;
  f.AddVault("v1", "v2");
  f.AddVault("v2", "團隊");
  f.AddVault("v3", "團隊");
  State s = f.Decrypted();
  EXPECT_EQ(s.VaultByName("v2"), &s.Vaults[0]);  // the first vault's name, not the second's ID
  EXPECT_EQ(s.VaultByName("團隊"), &s.Vaults[1]);
  EXPECT_EQ(s.VaultByName("v3"), &s.Vaults[2]);
  EXPECT_EQ(s.VaultByName("V1"), nullptr);
  EXPECT_EQ(s.VaultByName(""), nullptr);
}

// Personal() takes the first vault whose kind is exactly "personal". If there is none it falls
// back to the first vault, whatever its kind, and it is null only when there are no vaults.
TEST(State, Personal) {
  {
    VaultFixture f;
    f.AddVault("v1", "a", "shared");
    f.AddVault("v2", "b", "personal");
    f.AddVault("v3", "c", "personal");
    State s = f.Decrypted();
    EXPECT_EQ(s.Personal(), &s.Vaults[1]);
  }
  {
    VaultFixture f;
    f.AddVault("v1", "a", "shared");
    f.AddVault("v2", "b", "Personal");
    State s = f.Decrypted();
    // "Personal" with a capital does not match, so the shared vault v1 is returned by the
    // fallback.
    EXPECT_EQ(s.Personal(), &s.Vaults[0]);
  }
}

TEST(AliasFor, Examples) {
  struct Case {
    const char* record;
    const char* want;
  };
  // A non-empty alias is used before the title, and the title before the host. An alias of "!!!"
  // cleans to nothing and ends at the word "host" without trying title or host, whereas a title
  // that cleans to nothing does pass on to the host field.
  const Case cases[] = {
      {R"({"alias":"Web 01","title":"other"})", "web-01"},
      {R"({"alias":"!!!","title":"prod","host":"h"})", "host"},
      {R"({"title":"Prod.Example"})", "prod.example"},
      {R"j({"title":"10.0.0.5 (正式機)","host":"10.0.0.5"})j", "10.0.0.5"},
      {R"({})", "host"},
      {R"({"title":"正式機","host":"DB.Example"})", "db.example"},
      {R"({"title":"正式機 2"})", "2"},
      {R"({"title":"正式機"})", "host"},
      {R"({"title":"10.0.0.5"})", "10.0.0.5"},
      {R"({"alias":5})", "5"},
      {R"({"alias":"","title":"Web"})", "web"},
  };
  for (const Case& c : cases) {
    auto v = json::Parse(c.record);
    ASSERT_TRUE(v);
    EXPECT_EQ(AliasFor(*v), c.want) << c.record;
  }
}

TEST(AliasFor, CleanAlias) {
  struct Case {
    const char* in;
    const char* want;
  };
  // After lower-casing, each run of characters outside a-z, 0-9, dot, underscore and dash becomes
  // one dash, then dashes at both ends go. Dashes already there belong to the set and are not
  // merged: "-a- b-" becomes "-a--b-" and then "a--b".
  const Case cases[] = {
      {"  --Hello World!!--  ", "hello-world"},
      {"a__b..c-d", "a__b..c-d"},
      {"ÄBC", "bc"},
      {"\xE2\x84\xAA", "k"},  // KELVIN SIGN lower-cases to an ASCII k
      {"x\xFFy", "x-y"},      // an invalid byte is a character outside the set
      {"日本 語", ""},
      {"", ""},
      {"---", ""},
      {"a -", "a"},         // a run then a dash at the end: both go
      {"-a- b-", "a--b"},   // a dash next to a run stays
      {"\xC4\xB0x", "ix"},  // U+0130 lower-cases to an ASCII i
  };
  for (const Case& c : cases) EXPECT_EQ(cleanAlias(c.in), c.want) << c.in;
}

TEST(TypeCatalogue, PrimaryFieldsAndLabels) {
  struct Case {
    const char* type;
    const char* primary;
    const char* label;
  };
  // Type names match exactly. An unknown one, such as "Login" with a capital, gets "password" as
  // its primary field and its own text as the label, so the empty type has an empty label.
  const Case cases[] = {
      {"login", "password", "網站登入"},  {"totp", "totp", "驗證碼"},
      {"ssh", "private_key", "SSH 主機"}, {"sshkey", "private_key", "SSH 金鑰"},
      {"baota", "password", "寶塔面板"},  {"aws", "secret_access_key", "AWS"},
      {"apikey", "api_key", "API 金鑰"},  {"wifi", "password", "Wi-Fi"},
      {"card", "number", "卡片"},         {"note", "notes", "安全筆記"},
      {"Login", "password", "Login"},     {"", "password", ""},
      {"自訂", "password", "自訂"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrimaryField(c.type), c.primary) << c.type;
    EXPECT_EQ(TypeLabel(c.type), c.label) << c.type;
  }
}

}  // namespace
}  // namespace ks::vaultclient
