// Google Authenticator transfer links: the accounts of a link, the name and issuer rules, the
// value tables, the Base64 forms the link may take, and the wire reader's checks of broken
// payloads. Links are built by the tests' own encoder (support/migration_link.h); one is a
// literal made with Python's base64 and urllib, which also checks that encoder.
#include "vaultcrypto/migration.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/migration_link.h"

namespace ks::vaultcrypto {
namespace {

using test::ExportedAccount;
using test::MigrationLink;
using test::Proto;

// A record in one line, so a table row shows every field at once.
std::string Show(const OTP& o) {
  return Cat(o.Type, "|", o.Issuer, "|", o.Account, "|", EncodeSecret(o.Secret), "|", o.Algorithm,
             "|", o.Digits, "|", o.Period, "|", o.Counter, "|", o.Steam ? "steam" : "-");
}

std::vector<std::string> ShowAll(const std::vector<OTP>& list) {
  std::vector<std::string> out;
  for (const OTP& o : list) out.push_back(Show(o));
  return out;
}

// The error text of a link that must fail, or "ok: …" with what it gave.
std::string Outcome(std::string_view link) {
  auto r = ParseMigration(link);
  if (!r) return r.error().Text();
  return Cat("ok: ", Join(ShowAll(*r), " / "));
}

// A link whose payload is the given bytes.
std::string LinkOf(std::string_view payload) { return MigrationLink(payload); }
// A payload of one account block with these contents.
std::string OneBlock(std::string_view block) { return Proto().Bytes(1, block).bytes; }

constexpr std::string_view kPythonLink =
    "otpauth-migration://"
    "offline?data=CjAKCkhlbGxvId6tvu8SFkFDTUU6YWxpY2VAZXhhbXBsZS5jb20aBEFDTUUgASgBMAIKIwoUMTIzNDU2"
    "Nzg5MDEyMzQ1Njc4OTASA2JvYiACKAIwATgqEAEYASAAKIetSw%3D%3D";

TEST(ParseMigration, AccountsInExportOrder) {
  const std::vector<ExportedAccount> accounts = {
      {.secret = "Hello!\xde\xad\xbe\xef", .name = "ACME:alice@example.com", .issuer = "ACME"},
      {.secret = "12345678901234567890",
       .name = "bob",
       .algorithm = 2,
       .digits = 2,
       .type = 1,
       .counter = 42},
  };
  ASSERT_EQ(MigrationLink(accounts), kPythonLink);
  auto r = ParseMigration(kPythonLink);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(ShowAll(*r), (std::vector<std::string>{
                             "totp|ACME|alice@example.com|JBSWY3DPEHPK3PXP|SHA1|6|30|0|-",
                             "hotp||bob|GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ|SHA256|8|30|42|-",
                         }));

  // Many accounts keep their order, and Steam is never set here, whatever the issuer.
  std::vector<ExportedAccount> many;
  std::vector<std::string> want;
  for (int i = 0; i < 12; ++i) {
    many.push_back({.secret = std::string(10, static_cast<char>('a' + i)),
                    .name = Cat("user", i),
                    .issuer = i % 3 == 0 ? "Steam" : Cat("Svc", i)});
    want.push_back(Cat("totp|", many.back().issuer, "|user", i, "|",
                       EncodeSecret(AsBytes(many.back().secret)), "|SHA1|6|30|0|-"));
  }
  r = ParseMigration(MigrationLink(many));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(ShowAll(*r), want);
}

TEST(ParseMigration, NamesLoseTheirIssuerPrefix) {
  struct Case {
    std::string name, issuer, account;
  };
  const Case cases[] = {
      {"ACME:alice", "ACME", "alice"},
      {"ACME: alice ", "ACME", "alice"},
      {"ACME:\t alice\u3000", "ACME", "alice"},  // Unicode white space
      {"ACME:alice", "Other", "ACME:alice"},
      {"ACME:alice", "", "ACME:alice"},
      {"acme:alice", "ACME", "acme:alice"},  // the prefix is matched exactly
      {"ACMEx:alice", "ACME", "ACMEx:alice"},
      {"ACME:", "ACME", ""},
      {"ACME:ACME:alice", "ACME", "ACME:alice"},  // one prefix only
      {"  bob ", "", "  bob "},                   // kept exactly as stored
      {"  bob ", "ACME", "  bob "},
      {"", "ACME", ""},
  };
  for (const Case& c : cases) {
    auto r = ParseMigration(MigrationLink({{.secret = "k", .name = c.name, .issuer = c.issuer}}));
    ASSERT_TRUE(r) << c.name;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].Account, c.account) << c.name << " / " << c.issuer;
    EXPECT_EQ((*r)[0].Issuer, c.issuer);
  }
}

TEST(ParseMigration, AlgorithmDigitsTypeAndCounterValues) {
  struct Case {
    uint64_t algorithm, digits, type, counter;
    std::string want;  // type|algorithm|digits|counter
  };
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {0, 0, 0, 0, "totp|SHA1|6|0"},         {1, 1, 2, 0, "totp|SHA1|6|0"},
      {2, 2, 2, 0, "totp|SHA256|8|0"},       {3, 2, 1, 7, "hotp|SHA512|8|7"},
      {2, 3, 3, 0, "totp|SHA256|6|0"},       {1, 1, 1, kMax, Cat("hotp|SHA1|6|", kMax)},
      {3, kMax, kMax, 0, "totp|SHA512|6|0"},
  };
  for (const Case& c : cases) {
    Proto block;
    block.Bytes(1, "k").Uint(4, c.algorithm).Uint(5, c.digits).Uint(6, c.type).Uint(7, c.counter);
    auto r = ParseMigration(LinkOf(OneBlock(block.bytes)));
    ASSERT_TRUE(r) << c.want << ": " << r.error().Text();
    ASSERT_EQ(r->size(), 1u);
    const OTP& o = (*r)[0];
    EXPECT_EQ(Cat(o.Type, "|", o.Algorithm, "|", o.Digits, "|", o.Counter), c.want);
    EXPECT_EQ(o.Period, 30);
    EXPECT_FALSE(o.Steam);
  }
}

TEST(ParseMigration, FieldsWithAnotherWireTypeAndRepeatedFields) {
  struct Case {
    std::string block, want;
  };
  const Case cases[] = {
      // A later occurrence overwrites an earlier one.
      {Proto()
           .Bytes(1, "a")
           .Bytes(1, "bb")
           .Bytes(2, "x")
           .Bytes(2, "y")
           .Uint(5, 2)
           .Uint(5, 1)
           .Uint(6, 1)
           .Uint(6, 2)
           .bytes,
       "ok: totp||y|MJRA|SHA1|6|30|0|-"},
      {Proto().Bytes(1, "k").Uint(4, 3).Uint(4, 1).bytes, "ok: totp|||NM|SHA1|6|30|0|-"},
      // An unsupported algorithm is remembered even when a valid one follows.
      {Proto().Bytes(1, "k").Uint(4, 4).Uint(4, 1).bytes, "不支援 MD5 驗證碼"},
      // Bytes where a varint belongs read as 0; a varint where bytes belong as nothing.
      {Proto().Bytes(1, "k").Uint(4, 3).Bytes(4, "x").Bytes(5, "\x02").bytes,
       "ok: totp|||NM|SHA1|6|30|0|-"},
      {Proto().Bytes(1, "k").Bytes(2, "n").Uint(2, 5).Bytes(3, "i").Uint(3, 5).bytes,
       "ok: totp|||NM|SHA1|6|30|0|-"},
      {Proto().Bytes(1, "k").Uint(1, 9).bytes, "ok: totp||||SHA1|6|30|0|-"},
      // Unknown fields, field number 0 and fixed-width fields are skipped.
      {Proto()
           .Bytes(1, "k")
           .Uint(0, 1)
           .Bytes(9, "zz")
           .Key(10, 1)
           .Raw("12345678")
           .Key(11, 5)
           .Raw("1234")
           .Uint(1u << 28, 3)
           .bytes,
       "ok: totp|||NM|SHA1|6|30|0|-"},
      // A block without a secret is read here; the items built from it refuse it.
      {Proto().Bytes(2, "n").bytes, "ok: totp||n||SHA1|6|30|0|-"},
      {"", "ok: totp||||SHA1|6|30|0|-"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Outcome(LinkOf(OneBlock(c.block))), c.want) << test::Base64(c.block);

  // Field 1 of the payload as a varint is an account block with no bytes.
  EXPECT_EQ(Outcome(LinkOf(Proto().Uint(1, 5).bytes)), "ok: totp||||SHA1|6|30|0|-");
}

TEST(ParseMigration, AnUnsupportedAlgorithmRejectsTheWholeLink) {
  std::vector<ExportedAccount> accounts;
  for (int i = 0; i < 5; ++i) accounts.push_back({.secret = Cat("s", i), .name = Cat("n", i)});
  for (uint64_t alg : {uint64_t{4}, uint64_t{5}, uint64_t{1} << 63}) {
    for (size_t at : {size_t{0}, size_t{4}}) {
      std::vector<ExportedAccount> withBad = accounts;
      withBad[at].algorithm = alg;
      EXPECT_EQ(Outcome(MigrationLink(withBad)), "不支援 MD5 驗證碼") << alg << " at " << at;
    }
  }
}

TEST(ParseMigration, LinkFormsAndBase64Variants) {
  // A payload whose Base64 holds "+", "/" and padding.
  const std::string payload =
      OneBlock(Proto().Bytes(1, std::string_view("\x00\xff\xfb", 3)).Bytes(2, "n").bytes);
  const std::string b64 = test::Base64(payload);
  ASSERT_NE(b64.find('+'), std::string::npos);
  ASSERT_NE(b64.find('/'), std::string::npos);
  ASSERT_EQ(b64.substr(b64.size() - 1), "=");
  const std::string good = "ok: totp||n|AD77W|SHA1|6|30|0|-";
  std::string noPad = b64;
  while (noPad.back() == '=') noPad.pop_back();
  std::string escapedPlus = test::EscapeData(noPad);
  struct Case {
    std::string link, want;
  };
  const Case cases[] = {
      {"otpauth-migration://offline?data=" + test::EscapeData(b64), good},
      {"otpauth-migration://offline?data=" + escapedPlus, good},
      {"otpauth-migration://offline?data=" + escapedPlus + "=", good},
      {"otpauth-migration://offline?data=" + escapedPlus + "%3D%3D%3D", good},
      {"  OTPAUTH-Migration://Any.Host:99/path?x=1&data=" + escapedPlus + "&data=AAAA \n", good},
      {"otpauth-migration:offline?data=" + escapedPlus, good},
      {"otpauth-migration://offline?data=" + escapedPlus.substr(0, 4) + "%0D%0A" +
           escapedPlus.substr(4),
       good},
      // An unescaped "+" is read as a space.
      {"otpauth-migration://offline?data=" + noPad, "轉移碼資料損毀"},
      {"otpauth-migration://offline?data=" + escapedPlus + "%20", "轉移碼資料損毀"},
      {"otpauth-migration://offline?data=" + escapedPlus + "=A", "轉移碼資料損毀"},
      {"otpauth-migration://offline?data=A", "轉移碼資料損毀"},
      {"otpauth-migration://offline?data=*", "轉移碼資料損毀"},
      // No data, or empty data: no accounts.
      {"otpauth-migration://offline", "ok: "},
      {"otpauth-migration://offline?data=", "ok: "},
      {"otpauth-migration://offline?data", "ok: "},
      {"otpauth-migration://offline?dat=" + escapedPlus, "ok: "},
      {"otpauth-migration://", "ok: "},
      // Not a transfer link.
      {"otpauth://totp/a?secret=JBSWY3DP", "不是 Google Authenticator 轉移碼"},
      {"otpauth-migrations://offline?data=" + escapedPlus, "不是 Google Authenticator 轉移碼"},
      {"https://example.com/?data=" + escapedPlus, "不是 Google Authenticator 轉移碼"},
      {"otpauth-migration//offline?data=" + escapedPlus, "不是 Google Authenticator 轉移碼"},
      {"otpauth-migration://off%zzline?data=" + escapedPlus, "不是 Google Authenticator 轉移碼"},
      {"otpauth-migration://offline/%zz?data=" + escapedPlus, "不是 Google Authenticator 轉移碼"},
      {"otpauth-migration://off\x01line?data=" + escapedPlus, "不是 Google Authenticator 轉移碼"},
      {"otpauth-migration://offline:port?data=" + escapedPlus, "不是 Google Authenticator 轉移碼"},
      {"", "不是 Google Authenticator 轉移碼"},
      {"JBSWY3DPEHPK3PXP", "不是 Google Authenticator 轉移碼"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.link), c.want) << c.link;
}

TEST(ParseMigration, BrokenPayloadsAreCorrupt) {
  const std::string block = Proto().Bytes(1, "k").Bytes(2, "n").bytes;
  const std::string good = OneBlock(block);
  std::vector<std::string> broken = {
      "\x80",             // a key that stops in the middle
      good + "\x08",      // a varint field without its value
      good + "\x08\xff",  // a value that stops in the middle
      good +
          "\x0a\x05"
          "abcd",                                             // a length past the end
      good + "\x0a\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01",  // the largest length
      good +
          "\x09"
          "1234567",  // fixed64 short of a byte
      good +
          "\x0d"
          "123",                                                  // fixed32 short of a byte
      good + "\x0b",                                              // start group
      good + "\x0c",                                              // end group
      good + "\x0e",                                              // wire type 6
      good + "\x0f",                                              // wire type 7
      good + "\x10\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01",  // an eleven-byte varint
      good + "\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02",      // a tenth byte above 1
      good + std::string("\x10\x80\x80\x80\x80\x80\x80\x80\x80\x80\x82\x00",
                         12),  // the same, continued
      // The same faults inside an account block.
      OneBlock(block + "\x80"),
      OneBlock(block + "\x12\x03"
                       "ab"),
      OneBlock(block + "\x13"),
      OneBlock(block + "\x3c"),
      OneBlock(block + "\x38\xff\xff"),
  };
  for (const std::string& p : broken) {
    EXPECT_EQ(Outcome(LinkOf(p)), "轉移碼資料損毀") << test::Base64(p);
  }
}

// Records every call of the walk in one text.
struct Recorder {
  std::vector<std::string> calls;
  Status operator()(uint64_t field, int wire, uint64_t value, std::span<const uint8_t> b) {
    calls.push_back(Cat(field, "/", wire, "/", value, "/", AsText(b)));
    return Ok();
  }
};

TEST(EachField, CallsTheVisitorForVarintAndLengthDelimitedFields) {
  const std::string msg =
      Proto()
          .Uint(1, 150)
          .Bytes(2, "testing")
          .Key(3, 1)
          .Raw("12345678")
          .Key(4, 5)
          .Raw("1234")
          .Bytes(5, "")
          .Uint(0, 0)
          .Raw("\x30\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01")  // 2^64 - 1
          .Raw(std::string_view("\x38\x80\x80\x80\x80\x80\x80\x80\x80\x80\x00",
                                11))                            // ten bytes, value 0
          .Raw("\xf8\xff\xff\xff\xff\xff\xff\xff\xff\x01\x01")  // field 2^61 - 1
          .bytes;
  Recorder r;
  ASSERT_TRUE(eachField(AsBytes(msg), std::ref(r)));
  EXPECT_EQ(r.calls,
            (std::vector<std::string>{"1/0/150/", "2/2/0/testing", "5/2/0/", "0/0/0/",
                                      Cat("6/0/", std::numeric_limits<uint64_t>::max(), "/"),
                                      "7/0/0/", Cat((uint64_t{1} << 61) - 1, "/0/1/")}));

  Recorder empty;
  ASSERT_TRUE(eachField({}, std::ref(empty)));
  EXPECT_TRUE(empty.calls.empty());
}

TEST(EachField, AVisitorErrorEndsTheWalkUnchanged) {
  const Error stop("stop");
  int calls = 0;
  const std::string msg =
      Proto().Uint(1, 1).Uint(2, 2).Raw("\x80").bytes;  // broken after the second field
  Status s = eachField(AsBytes(msg),
                       [&](uint64_t field, int, uint64_t, std::span<const uint8_t>) -> Status {
                         ++calls;
                         if (field == 2) return Fail(stop);
                         return Ok();
                       });
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(stop));
  EXPECT_EQ(calls, 2);
  // A walk that breaks before the visitor fails reports the broken data.
  s = eachField(AsBytes(msg),
                [](uint64_t, int, uint64_t, std::span<const uint8_t>) -> Status { return Ok(); });
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrMigrationCorrupt));
}

}  // namespace
}  // namespace ks::vaultcrypto
