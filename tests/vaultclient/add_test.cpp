// The items of `add totp`: the records made from each kind of input, the secrets already kept
// (any active item of any type, compared as bytes), secrets repeated in one input, transfer
// accounts without a secret, and the errors of the readers passed through.
#include "vaultclient/add.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "support/json.h"
#include "support/migration_link.h"
#include "vaultclient/state.h"

namespace ks::vaultclient {
namespace {

using test::ExportedAccount;
using test::J;
using test::MigrationLink;

// "Hello!\xde\xad\xbe\xef" and "12345678901234567890" in Base32 (RFC 4648 / RFC 6238).
constexpr std::string_view kHello = "Hello!\xde\xad\xbe\xef";
constexpr std::string_view kHelloB32 = "JBSWY3DPEHPK3PXP";
constexpr std::string_view kDigits = "12345678901234567890";
constexpr std::string_view kDigitsB32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// A State whose entries hold these records (the first vault holds them all).
State stateOf(const std::vector<std::string>& records) {
  State st;
  Vault& v = st.Vaults.emplace_back();
  v.ID = "v";
  int n = 0;
  for (const std::string& r : records) st.Entries.emplace_back(Cat("i", n++), &v, 1, J(r));
  return st;
}

struct Outcome {
  std::vector<std::string> items;  // compact JSON, keys in byte order ("&" written \u0026)
  int64_t skipped = 0;
  std::string error;
};

// JSON texts in the form Outcome holds them.
std::vector<std::string> encoded(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) out.push_back(json::Encode(J(t)));
  return out;
}

Outcome add(std::string_view input, const State& st) {
  Outcome out;
  auto r = TOTPItems(input, st.Active());
  if (!r) {
    out.error = r.error().Text();
    return out;
  }
  for (const json::Value& item : r->Records.Items) out.items.push_back(json::Encode(item));
  out.skipped = r->Skipped;
  return out;
}

TEST(TOTPItems, RecordsOfEachKindOfInput) {
  const State none = stateOf({});
  struct Case {
    std::string input;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {Cat("  ", kHelloB32, "\n"),
       {Cat(R"({"title":"驗證碼","totp":"otpauth://totp/?secret=)", kHelloB32,
            R"(","type":"totp"})")}},
      {"jbsw y3dp-ehpk 3pxp====",
       {Cat(R"({"title":"驗證碼","totp":"otpauth://totp/?secret=)", kHelloB32,
            R"(","type":"totp"})")}},
      {Cat("otpauth://totp/ACME:alice?secret=", kHelloB32),
       {Cat(R"({"title":"ACME","totp":"otpauth://totp/ACME:alice?issuer=ACME&secret=)", kHelloB32,
            R"(","type":"totp","username":"alice"})")}},
      {Cat("otpauth://totp/alice%40example.com?secret=", kHelloB32, "&digits=8&period=60"),
       {Cat(
           R"({"title":"alice@example.com","totp":"otpauth://totp/alice@example.com?digits=8&period=60&secret=)",
           kHelloB32, R"(","type":"totp","username":"alice@example.com"})")}},
      {Cat("otpauth://totp/x?issuer=My%20Co&secret=", kHelloB32),
       {Cat(R"({"title":"My Co","totp":"otpauth://totp/My%20Co:x?issuer=My+Co&secret=)", kHelloB32,
            R"(","type":"totp","username":"x"})")}},
      {Cat("OTPAUTH-MIGRATION://offline?data=",
           test::EscapeData(test::Base64(test::ExportPayload({
               {.secret = std::string(kHello), .name = "ACME:alice", .issuer = "ACME"},
               {.secret = std::string(kDigits),
                .name = "bob",
                .issuer = "Svc",
                .algorithm = 2,
                .digits = 2,
                .type = 1,
                .counter = 5},
               {.secret = "k", .name = ""},
           })))),
       {Cat(R"({"title":"ACME","totp":"otpauth://totp/ACME:alice?issuer=ACME&secret=)", kHelloB32,
            R"(","type":"totp","username":"alice"})"),
        Cat(R"({"title":"Svc","totp":"otpauth://hotp/Svc:bob?algorithm=SHA256&counter=5&digits=8&issuer=Svc&secret=)",
            kDigitsB32, R"(","type":"totp","username":"bob"})"),
        R"({"title":"驗證碼","totp":"otpauth://totp/?secret=NM","type":"totp"})"}},
      {"otpauth-migration://offline", {}},
  };
  for (const Case& c : cases) {
    Outcome o = add(c.input, none);
    EXPECT_EQ(o.error, "") << c.input;
    EXPECT_EQ(o.items, encoded(c.items)) << c.input;
    EXPECT_EQ(o.skipped, 0) << c.input;
  }
}

TEST(TOTPItems, SecretsAlreadyKeptOrRepeatedAreSkipped) {
  // Secrets in the totp fields of active items of any type, in any form the field may hold.
  const State st = stateOf({
      R"({"type":"login","title":"GitHub","totp":"jbsw y3dp ehpk 3pxp"})",
      Cat(R"({"type":"totp","title":"x","totp":"otpauth://hotp/Other:z?algorithm=SHA512&secret=)",
          kDigitsB32, R"("})"),
      R"({"type":"totp","title":"trashed","totp":"otpauth://totp/t?secret=NM","trashed_at":"2025-01-01T00:00:00Z"})",
      R"({"type":"totp","title":"unreadable","totp":"otpauth://totp/u?secret=MJRA&algorithm=md5"})",
      R"({"type":"totp","title":"empty","totp":""})",
      R"({"type":"note","title":"bad","totp":"not base32!"})",
  });
  const std::vector<ExportedAccount> accounts = {
      {.secret = std::string(kHello), .name = "a", .issuer = "A"},    // kept (login item)
      {.secret = "k", .name = "t"},                                   // only in the trash
      {.secret = std::string(kDigits), .name = "d", .algorithm = 3},  // kept (other parameters)
      {.secret = "bb", .name = "u"},                                  // its item does not parse
      {.secret = "k", .name = "again"},                               // repeated in the input
  };
  Outcome o = add(MigrationLink(accounts), st);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(
      o.items,
      encoded({
          R"({"title":"t","totp":"otpauth://totp/t?secret=NM","type":"totp","username":"t"})",
          R"({"title":"u","totp":"otpauth://totp/u?secret=MJRA","type":"totp","username":"u"})",
      }));
  EXPECT_EQ(o.skipped, 3);

  // A single link whose secret is kept adds nothing.
  o = add(Cat("otpauth://totp/New:me?secret=", kDigitsB32), st);
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.items.empty());
  EXPECT_EQ(o.skipped, 1);
}

TEST(TOTPItems, ATransferAccountWithoutASecretRejectsTheWholeInput) {
  const State none = stateOf({});
  const std::string good = ExportedAccount{.secret = "k", .name = "ok"}.Encode();
  const std::vector<std::string> payloads = {
      test::Proto()
          .Bytes(1, good)
          .Bytes(1, test::Proto().Bytes(2, "no secret").Bytes(3, "I").bytes)
          .bytes,
      test::Proto()
          .Bytes(1, test::Proto().Bytes(1, "").Bytes(2, "empty").bytes)
          .Bytes(1, good)
          .bytes,
      test::Proto().Bytes(1, good).Uint(1, 7).bytes,
  };
  for (const std::string& p : payloads) {
    Outcome o = add(MigrationLink(p), none);
    EXPECT_EQ(o.error, "驗證碼金鑰不是有效的 Base32") << test::Base64(p);
    EXPECT_TRUE(o.items.empty());
  }
}

TEST(TOTPItems, ReaderErrorsComeBackUnchanged) {
  const State none = stateOf({});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "驗證碼金鑰不是有效的 Base32"},
      {"JBSWY3DPEHPK3PX1", "驗證碼金鑰不是有效的 Base32"},
      {"otpauth://totp/a?secret=JBSWY3DP&algorithm=md5", "不支援的演算法 MD5"},
      {"otpauth://totp/a%zz?secret=JBSWY3DP", "otpauth 連結格式錯誤"},
      {"otpauth://totp:80/a?secret=JBSWY3DP", "不支援的驗證碼類型 \"totp:80\""},
      {"otpauth://steam/a?secret=JBSWY3DP", "不支援的驗證碼類型 \"steam\""},
      {"otpauth-migration://offline?data=A", "轉移碼資料損毀"},
      {"otpauth-migration://off%zz?data=", "不是 Google Authenticator 轉移碼"},
      {MigrationLink({{.secret = "k", .name = "a"}, {.secret = "j", .name = "b", .algorithm = 4}}),
       "不支援 MD5 驗證碼"},
      // A transfer link that lost its "//" is no transfer link, and no Base32 either.
      {"otpauth-migration:offline?data=", "驗證碼金鑰不是有效的 Base32"},
  };
  for (const auto& [input, error] : cases) {
    Outcome o = add(input, none);
    EXPECT_EQ(o.error, error) << input;
    EXPECT_TRUE(o.items.empty());
  }
}

}  // namespace
}  // namespace ks::vaultclient
