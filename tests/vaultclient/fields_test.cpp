// Field extraction (reserved names, record keys, custom fields, the default field of each
// type, the code fields) and ks:// references.
#include "vaultclient/fields.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "vaultclient/fixture.h"
#include "vaultclient/search.h"
#include "vaultcrypto/otp.h"

namespace ks::vaultclient {
namespace {

using std::chrono::system_clock;
using test::VaultFixture;

// RFC 6238's SHA-1 secret ("12345678901234567890"); at 59 s its six-digit code is 287082.
constexpr const char* kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// A fixed clock makes the codes predictable: with 30-second steps, 59 s is the last second of step
// 1 (59 / 30 = 1).
const system_clock::time_point kAt59 = system_clock::time_point(std::chrono::seconds(59));

// Each test gets a fresh vault whose items have been sealed and decrypted again, so Field works on
// entries as Decrypt builds them. `s` is made last in SetUp; an item added to `f` afterwards would
// not appear in it.
class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.AddVault("v1", "個人", "personal");
    // This record mixes good and unusable data on purpose: `urls` has an empty text and a number
    // that must be skipped, and `custom` has a non-object, a label that is not text, and two
    // labels that differ only in case.
    f.AddItem(
        "v1", "login-1",
        std::string(R"({"type":"login","title":"GitHub","username":"octo","password":"pw",)") +
            R"("urls":["",5,"https://github.com","https://gist.github.com"],"totp":")" + kSecret +
            "\"," +
            R"("custom":[{"label":"PIN","value":"1234"},{"label":"Empty","value":""},)"
            R"({"label":"empty","value":"later"},"not an object",{"label":5,"value":"x"},)"
            R"({"label":"num","value":7},{"label":"Ünïcode","value":"u"}],)"
            R"("user":"shadowed","n":22,"notes":"  kept as is  "})");
    // The ssh items cover the default field: a non-empty private key is preferred, an empty one
    // gives way to the password, and with neither the error names private_key.
    f.AddItem("v1", "ssh-pw", R"({"type":"ssh","title":"s1","password":"sshpw","private_key":""})");
    f.AddItem("v1", "ssh-key",
              R"({"type":"ssh","title":"s2","password":"sshpw","private_key":"KEY"})");
    f.AddItem("v1", "ssh-none", R"({"type":"ssh","title":"s3"})");
    f.AddItem("v1", "card", R"({"type":"card","title":"c","number":"4111"})");
    // A type with no rule of its own falls back to `password`, as does a record with no type at
    // all.
    f.AddItem("v1", "other", R"({"type":"custom-type","title":"x","password":"p"})");
    f.AddItem("v1", "note", R"({"type":"note","title":"n","notes":"hello"})");
    f.AddItem("v1", "totp",
              std::string(R"({"type":"totp","title":"t","totp":")") + kSecret + "\"}");
    f.AddItem("v1", "totp-none", R"({"type":"totp","title":"t2"})");
    // The empty `urls` list forces `url` to fall back to panel_url.
    f.AddItem("v1", "bt",
              R"({"type":"baota","title":"bt","panel_url":"https://bt:8888","urls":[]})");
    f.AddItem("v1", "bare", R"({"title":"bare"})");
    // These two records have a `totp` value that cannot yield a code: one is counter-based, the
    // other is not valid base32.
    f.AddItem("v1", "hotp", R"({"title":"h","totp":"otpauth://hotp/x?secret=GEZDGNBV&counter=1"})");
    f.AddItem("v1", "badsecret", R"({"title":"b","totp":"!!!"})");
    s = f.Decrypted();
  }

  // The reference points into s.Entries and holds only while `s` is unchanged. An unknown ID
  // throws, which gtest reports as a failure of the running test, so a typo in a case table cannot
  // pass unnoticed.
  const Entry& entry(const std::string& id) {
    for (const Entry& e : s.Entries) {
      if (e.ID == id) return e;
    }
    throw std::runtime_error("no entry " + id);
  }

  VaultFixture f;
  State s;
};

// A null `want` marks a field that must be refused; here that is the empty private_key, which
// counts as absent even when asked for by name.
TEST_F(FieldTest, Values) {
  struct Case {
    const char* id;
    const char* field;
    const char* want;
  };
  // Names are trimmed, and reserved names such as `user`, `otp` and `id` match in any case, as do
  // custom labels, non-ASCII letters included: `ÜNÏCODE` finds `Ünïcode`. An empty name asks for
  // the default of the item's type. A number in the record comes back as text, so `n` gives `22`,
  // and values keep their own spaces.
  const Case cases[] = {
      {"login-1", "", "pw"},
      {"login-1", " password ", "pw"},
      {"login-1", "USER", "octo"},
      {"login-1", "User", "octo"},
      {"login-1", "user", "octo"},  // the reserved name shadows the record key "user"
      {"login-1", "username", "octo"},
      {"login-1", "url", "https://github.com"},
      {"login-1", "urls", "https://github.com\nhttps://gist.github.com"},
      {"login-1", "id", "login-1"},
      {"login-1", "ID", "login-1"},
      {"login-1", "vault", "個人"},
      {"login-1", "otpauth", kSecret},
      {"login-1", "otp", "287082"},
      {"login-1", "CODE", "287082"},
      {"login-1", "Totp", "287082"},
      {"login-1", "pin", "1234"},
      {"login-1", "ÜNÏCODE", "u"},
      {"login-1", "n", "22"},
      {"login-1", "notes", "  kept as is  "},
      {"ssh-pw", "", "sshpw"},
      {"ssh-key", "", "KEY"},
      {"ssh-pw", "private_key", nullptr},
      {"card", "", "4111"},
      {"other", "", "p"},
      {"note", "", "hello"},
      {"totp", "", "287082"},
      {"bt", "url", "https://bt:8888"},
  };
  for (const Case& c : cases) {
    // The time is passed in, so the three code names `otp`, `code` and `totp` must all give
    // 287082, while `otpauth` gives the stored text.
    auto v = Field(entry(c.id), c.field, kAt59);
    if (c.want == nullptr) {
      EXPECT_FALSE(v) << c.id << " " << c.field;
      continue;
    }
    ASSERT_TRUE(v) << c.id << " [" << c.field << "]: " << v.error().Text();
    EXPECT_EQ(*v, c.want) << c.id << " [" << c.field << "]";
  }
}

TEST_F(FieldTest, Errors) {
  struct Case {
    const char* id;
    const char* field;
    const char* want;
  };
  // The message repeats the name as typed, but trimmed and with control characters escaped, so a
  // newline shows as `\n`. `bt` has no `urls` although its `url` works, because the panel_url
  // fallback serves the single form alone. A missing code setup has its own message, whether asked
  // for by name or by default.
  const Case cases[] = {
      {"login-1", "Password", "「GitHub」沒有 Password 欄位"},  // record keys are case-sensitive
      {"login-1", "empty", "「GitHub」沒有 empty 欄位"},        // the first matching label decides
      {"login-1", "num", "「GitHub」沒有 num 欄位"},            // a value that is not text
      {"login-1", "  missing ", "「GitHub」沒有 missing 欄位"},
      {"ssh-none", "", "「s3」沒有 private_key 欄位"},
      {"totp-none", "", "「t2」沒有設定驗證碼"},
      {"totp-none", "code", "「t2」沒有設定驗證碼"},
      {"bare", "", "「bare」沒有 password 欄位"},
      {"bare", "url", "「bare」沒有 url 欄位"},
      {"bare", "urls", "「bare」沒有 urls 欄位"},
      {"bt", "urls", "「bt」沒有 urls 欄位"},
      {"bare", "x\ny", "「bare」沒有 x\\ny 欄位"},
  };
  for (const Case& c : cases) {
    auto v = Field(entry(c.id), c.field, kAt59);
    ASSERT_FALSE(v) << c.id << " " << c.field;
    EXPECT_EQ(v.error().Text(), c.want);
  }
}

// Errors from the code generator keep their identity through Field, so callers can test for them
// with Is().
TEST_F(FieldTest, OneTimePasswordErrorsPassThrough) {
  auto v = Field(entry("hotp"), "otp", kAt59);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().Is(vaultcrypto::ErrHOTPUnsupported)) << v.error().Text();
  v = Field(entry("badsecret"), "code", kAt59);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().Is(vaultcrypto::ErrOTPSecret)) << v.error().Text();
  // The stored parameters themselves are still readable.
  v = Field(entry("hotp"), "otpauth", kAt59);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "otpauth://hotp/x?secret=GEZDGNBV&counter=1");
}

// The raw string leaves the escapes to the JSON parser, so the decrypted title holds a real escape
// character and a right-to-left override. Both kinds of message must show them as visible text, or
// a title could change how the terminal displays the line.
TEST(Field, MessagesEscapeTheTitle) {
  VaultFixture f;
  f.AddVault("v1", "個人");
  f.AddItem("v1", "i1", R"({"title":"a\u001b[31m\u202eb"})");
  State s = f.Decrypted();
  auto v = Field(s.Entries[0], "", kAt59);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "「a\\x1b[31m\\u202eb」沒有 password 欄位");
  v = Field(s.Entries[0], "otp", kAt59);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "「a\\x1b[31m\\u202eb」沒有設定驗證碼");
}

TEST(ParseRef, Forms) {
  struct Case {
    const char* in;
    Ref want;
  };
  // The reference is split at its slashes first and each part is decoded afterwards, so
  // `db%2Fprod` stays one part and becomes `db/prod`. `+` is not a space, and `%2A` decodes to the
  // same `*` as a bare one.
  const Case cases[] = {
      {"ks://*/GitHub/password", {"*", "GitHub", "password"}},
      {"  ks://個人/db%2Fprod/password\n", {"個人", "db/prod", "password"}},
      {"ks://a/b%20c+d/e%2f", {"a", "b c+d", "e/"}},
      {"ks://%2A/x/y", {"*", "x", "y"}},
  };
  for (const Case& c : cases) {
    auto r = ParseRef(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().Text();
    EXPECT_EQ(r->Vault, c.want.Vault) << c.in;
    EXPECT_EQ(r->Item, c.want.Item) << c.in;
    EXPECT_EQ(r->Field, c.want.Field) << c.in;
  }
}

TEST(ParseRef, Errors) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"ks://a/b", R"(參照必須是 ks://保險箱/項目/欄位："ks://a/b")"},
      {"ks://a//c", R"(參照必須是 ks://保險箱/項目/欄位："ks://a//c")"},
      {"ks:/a/b/c", R"(參照必須是 ks://保險箱/項目/欄位："ks:/a/b/c")"},
      {"KS://a/b/c", R"(參照必須是 ks://保險箱/項目/欄位："KS://a/b/c")"},
      {"ks://a/b/c/d", R"(參照必須是 ks://保險箱/項目/欄位："ks://a/b/c/d")"},
      {"ks://a/b/", R"(參照必須是 ks://保險箱/項目/欄位："ks://a/b/")"},
      {"  ", R"(參照必須是 ks://保險箱/項目/欄位："")"},
      {" x ks://a/b/c", R"(參照必須是 ks://保險箱/項目/欄位："x ks://a/b/c")"},
      {"ks://個人\x01\"/b", "參照必須是 ks://保險箱/項目/欄位：\"ks://個人\\x01\\\"/b\""},
      {"ks://a/b%zz/c", R"(參照跳脫字元錯誤："ks://a/b%zz/c")"},
      {" ks://a/b/c%2 ", R"(參照跳脫字元錯誤："ks://a/b/c%2")"},
  };
  for (const Case& c : cases) {
    auto r = ParseRef(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

// Two vaults hold an item titled `db/prod` with different passwords, so the result shows which
// vault was searched.
TEST(Resolve, References) {
  VaultFixture f;
  f.AddVault("v1", "個人", "personal");
  f.AddVault("v2", "團隊");
  f.AddItem("v1", "i1",
            std::string(R"({"title":"GitHub","password":"pw","totp":")") + kSecret + "\"}");
  f.AddItem("v1", "i2", R"({"title":"db/prod","password":"dbpw"})");
  f.AddItem("v2", "i3", R"({"title":"db/prod","password":"teampw"})");
  State s = f.Decrypted();
  // The clock is injected, so that `code` in a reference gives the same value on each run.
  Resolver r(s, [] { return kAt59; });

  struct Case {
    const char* ref;
    const char* want;
    const char* wantErr;
  };
  // The vault part matches by name (`個人`) or by ID (`v2`), `*` searches all vaults, and the title
  // matches in any case. Errors from parsing, from the lookup and from Field come through with
  // their own texts.
  const Case cases[] = {
      {"ks://*/GitHub/password", "pw", nullptr},
      {"ks://*/github/code", "287082", nullptr},
      {"ks://個人/db%2Fprod/password", "dbpw", nullptr},
      {"ks://v2/db%2Fprod/password", "teampw", nullptr},
      {"ks://nope/GitHub/password", nullptr, "找不到保險箱「nope」"},
      {"ks://*/nothing/password", nullptr, "找不到「nothing」"},
      {"ks://*/GitHub/missing", nullptr, "「GitHub」沒有 missing 欄位"},
      {"ks://a/b", nullptr, R"(參照必須是 ks://保險箱/項目/欄位："ks://a/b")"},
  };
  for (const Case& c : cases) {
    auto v = r.Resolve(c.ref);
    if (c.want != nullptr) {
      ASSERT_TRUE(v) << c.ref << ": " << v.error().Text();
      EXPECT_EQ(*v, c.want) << c.ref;
    } else {
      ASSERT_FALSE(v) << c.ref;
      EXPECT_EQ(v.error().Text(), c.wantErr) << c.ref;
    }
  }

  // With `*` both `db/prod` items match, and Resolve must refuse instead of picking one. The error
  // carries the decoded title as its query, not the `%2F` form.
  auto amb = r.Resolve("ks://*/db%2Fprod/password");
  ASSERT_FALSE(amb);
  ASSERT_NE(amb.error().As<AmbiguousError>(), nullptr);
  EXPECT_EQ(amb.error().As<AmbiguousError>()->Query, "db/prod");
}

// The code for the real time cannot be known in advance, so only its length is checked. The two
// codes are not compared with each other, because a new 30-second step may begin between the
// calls.
TEST(Resolve, WithoutAClockUsesTheSystemClock) {
  VaultFixture f;
  f.AddVault("v1", "個人");
  f.AddItem("v1", "i1", std::string(R"({"title":"t","totp":")") + kSecret + "\"}");
  State s = f.Decrypted();
  Resolver r(s);
  auto v = r.Resolve("ks://*/t/otp");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->size(), 6u);
  auto at = Field(s.Entries[0], "otp", system_clock::now());
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size(), 6u);
}

}  // namespace
}  // namespace ks::vaultclient
