// One-time passwords: secret codecs, otpauth:// parsing and writing, RFC 4226 / RFC 6238
// codes, Steam codes, the watch-line arithmetic, and a cross-check against oathtool.
#include "vaultcrypto/otp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/env.h"
#include "support/process.h"

namespace ks::vaultcrypto {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The parameter is 64-bit because the RFC 6238 table goes up to 20000000000, which does not fit in
// 32 bits. Code and SecondsLeft are tested with both this whole-second type and the wall clock's
// type from Now.
std::chrono::sys_seconds At(int64_t unix) { return std::chrono::sys_seconds(seconds(unix)); }
// The same instant as the command passes it, from the wall clock's type.
Clock::time_point Now(int64_t unix, int64_t ms = 0) {
  // The sum is counted in milliseconds, so Now(59, 999) is 59.999 s, the last millisecond before
  // the 30-second step that begins at 60.
  return Clock::time_point(seconds(unix) + milliseconds(ms));
}

// Copies the characters as raw key bytes, with no Base32 decoding: Secret("foobar") is six bytes.
// Base32 text such as kB32 has to go through DecodeSecret instead.
SecretBytes Secret(std::string_view s) { return SecretBytes(s.begin(), s.end()); }

// A record in one line, so a table row shows every field at once.
std::string Show(const OTP& o) {
  // The secret is shown re-encoded, so two records match when their decoded bytes match, however
  // the input was spaced or cased. A bare secret shows three bars after "totp" because issuer and
  // account are both empty.
  return Cat(o.Type, "|", o.Issuer, "|", o.Account, "|", EncodeSecret(o.Secret), "|", o.Algorithm,
             "|", o.Digits, "|", o.Period, "|", o.Counter, "|", o.Steam ? "steam" : "-");
}

// --- Secrets ---

TEST(DecodeSecret, NormalisesTypedText) {
  struct Case {
    std::string in;
    std::string want;  // canonical text of the decoded bytes
  };
  // Worked example for "MZ": M is 01100 and Z is 11001, ten bits in total. The first eight,
  // 01100110, are the byte "f" and the last two are dropped. Encoding "f" again pads with zero
  // bits, which gives 11000, the letter Y, hence "MY".
  const std::vector<Case> cases = {
      {"JBFHX9CSUMMI2IFV", "JBFHX9CSUMMI2IFV"},
      {"jbsw y3dp ehpk 3pxp", "JBFHX9CSUMMI2IFV"},
      {"jbsw-y3dp-ehpk-3pxp", "JBFHX9CSUMMI2IFV"},
      {"JBSWY3DP\tEHPK3PXP", "JBFHX9CSUMMI2IFV"},
      {"JBSWY3DP\r\nEHPK3PXP\n", "JBFHX9CSUMMI2IFV"},
      {"MZXW6YTBOI======", "MZXW6YTBOI"},  // "foobar", padded
      {"MZ=XW6=YTBOI", "MZXW6YTBOI"},      // "=" removed anywhere
      {"MZXW6YTBOI", "MZXW6YTBOI"},
      // A final group of 1, 3 or 6 characters adds no bytes; the group before it stays.
      {"MZXW6YTBO", "MZXW6YTB"},
      {"MZXW6YTBOIA", "MZXW6YTB"},
      {"MZXW6YTBOIAAAA", "MZXW6YTB"},
      // Unused low bits of the last character are not checked.
      {"MZ", "MY"},
      {"MZXW6YTBOJ", "MZXW6YTBOI"},
  };
  for (const auto& c : cases) {
    auto got = DecodeSecret(c.in);
    // ASSERT, not EXPECT, because the next line reads the value. The streamed error text is
    // evaluated only when the check fails, which is the only time an error exists.
    ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
    EXPECT_EQ(EncodeSecret(*got), c.want) << c.in;
  }
  // The table above compares through EncodeSecret, so a mistake shared by encoder and decoder
  // could cancel out. This compares the decoded bytes themselves.
  auto foobar = DecodeSecret("mzxw6ytboi");
  ASSERT_TRUE(foobar);
  EXPECT_EQ(std::string(foobar->begin(), foobar->end()), "foobar");
}

TEST(DecodeSecret, RejectsTextOutsideTheAlphabetAndEmptyResults) {
  // The rows fail for two reasons. Some hold a character outside A-Z and 2-7, including bytes
  // beyond ASCII. The others decode to nothing: "MZX" is a lone group of three, which adds no
  // bytes, so the result is empty and is refused, while the same kind of leftover after a full
  // group is accepted.
  for (std::string in :
       {"JBSWY3DPEHPK3PX0", "JBSWY3DPEHPK3PX1", "JBSWY3DPEHPK3PX8", "JBSWY3DPEHPK3PX9", "JBSW.Y3DP",
        "", "   ", "====", "M", "MZX", "MZXW6Y", "JBSWY3DP\xff", "JBSWÉ"}) {
    auto got = DecodeSecret(in);
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error().Text(), "驗證碼金鑰不是有效的 Base32") << in;
    // Both reasons give one message and one error kind, so a caller can test for ErrOTPSecret
    // without comparing text.
    EXPECT_TRUE(got.error().Is(ErrOTPSecret)) << in;
  }
}

TEST(EncodeSecret, UpperCaseWithoutPadding) {
  EXPECT_EQ(EncodeSecret(Secret("")), "");
  // One byte is 8 bits, filled up with zeros to 10, so it takes two characters. "foobar" is 48
  // bits and takes ten, and the 20-byte key is 160 bits and fills 32 characters exactly.
  EXPECT_EQ(EncodeSecret(Secret("f")), "MY");
  EXPECT_EQ(EncodeSecret(Secret("foobar")), "MZXW6YTBOI");
  EXPECT_EQ(EncodeSecret(Secret("12345678901234567890")), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
}

// --- Parsing ---

constexpr const char* kB32 = "JBFHX9CSUMMI2IFV";

TEST(ParseOTP, ReadsLinksAndBareSecrets) {
  struct Case {
    std::string in;
    std::string want;  // Show() of the record
  };
  const std::string s = kB32;
  // The middle of a Show() line: the bar that ends the account, the secret, and the bar before the
  // algorithm. Rows built with it spell out only the type, issuer and account in front and the
  // settings behind.
  const std::string d = "|JBFHX9CSUMMI2IFV|";
  // A tail of "SHA1|6|30|0|-" means that the defaults stand. Digits or a period out of range leave
  // the default in place and the link still parses, unlike an unknown algorithm, which is an
  // error. A counter is clamped: 18446744073709551616 is one more than 64 bits can hold and reads
  // as 18446744073709551615.
  const std::vector<Case> cases = {
      // Bare secrets.
      {s, "totp|||JBFHX9CSUMMI2IFV|SHA1|6|30|0|-"},
      {"  jbsw y3dp-ehpk 3pxp==\n", "totp|||JBFHX9CSUMMI2IFV|SHA1|6|30|0|-"},
      // Scheme and host in any letter case.
      {"OTPAUTH://TOTP/ACME:alice?secret=" + s, "totp|ACME|alice" + d + "SHA1|6|30|0|-"},
      {"OtpAuth://Hotp/ACME:alice?secret=" + s, "hotp|ACME|alice" + d + "SHA1|6|30|0|-"},
      // Labels.
      {"otpauth://totp/ACME:alice?secret=" + s + "&issuer=Other",
       "totp|Other|alice" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a:b:c?secret=" + s, "totp|a|b:c" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/alice?secret=" + s, "totp||alice" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/?secret=" + s, "totp|||JBFHX9CSUMMI2IFV|SHA1|6|30|0|-"},
      {"otpauth://totp?secret=" + s, "totp|||JBFHX9CSUMMI2IFV|SHA1|6|30|0|-"},
      {"otpauth://totp/My%20Co:%20alice%20?secret=" + s + "&issuer=My+Co",
       "totp|My Co|alice" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/ACME%3Abob?secret=" + s, "totp|ACME|bob" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a+b@c.d?secret=" + s, "totp||a+b@c.d" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/%E6%9D%BE%E6%9E%9C:%E5%B0%8F%E6%98%8E?secret=" + s,
       "totp|松果|小明" + d + "SHA1|6|30|0|-"},
      // The issuer parameter: form-decoded, not trimmed, empty keeps the label's issuer.
      {"otpauth://totp/ACME:a?secret=" + s + "&issuer=", "totp|ACME|a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "&issuer=%20X+Y%2B", "totp| X Y+|a" + d + "SHA1|6|30|0|-"},
      // Query reading: first value wins, keys are exact, bad pairs are skipped.
      {"otpauth://totp/a?secret=" + s + "&secret=0000", "totp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?issuer=X;Y&secret=" + s, "totp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?issuer=X%zz&secret=" + s, "totp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?&&secret=" + s + "&", "totp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "&DIGITS=8&Algorithm=SHA256",
       "totp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?secret=jbsw%20y3dp+ehpk-3pxp", "totp||a" + d + "SHA1|6|30|0|-"},
      // Digits: only 6, 7 and 8; anything else is ignored.
      {"otpauth://totp/a?secret=" + s + "&digits=7", "totp||a" + d + "SHA1|7|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "&digits=8", "totp||a" + d + "SHA1|8|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "&digits=10", "totp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "&digits=5", "totp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "&digits=x", "totp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "&digits=7.0", "totp||a" + d + "SHA1|6|30|0|-"},
      // Period: 1 to 300; anything else is ignored.
      {"otpauth://totp/a?secret=" + s + "&period=0", "totp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "&period=301", "totp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "&period=-60", "totp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "&period=300", "totp||a" + d + "SHA1|6|300|0|-"},
      {"otpauth://totp/a?secret=" + s + "&period=1", "totp||a" + d + "SHA1|6|1|0|-"},
      {"otpauth://totp/a?secret=" + s + "&period=60", "totp||a" + d + "SHA1|6|60|0|-"},
      // Algorithm: upper-cased; empty keeps SHA1.
      {"otpauth://totp/a?secret=" + s + "&algorithm=sha512", "totp||a" + d + "SHA512|6|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "&algorithm=Sha256", "totp||a" + d + "SHA256|6|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "&algorithm=", "totp||a" + d + "SHA1|6|30|0|-"},
      // Counter: any decimal, junk reads as 0, overflow as the largest value.
      {"otpauth://hotp/a?secret=" + s + "&counter=42", "hotp||a" + d + "SHA1|6|30|42|-"},
      {"otpauth://hotp/a?secret=" + s + "&counter=abc", "hotp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://hotp/a?secret=" + s + "&counter=-1", "hotp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://hotp/a?secret=" + s + "&counter=18446744073709551615",
       "hotp||a" + d + "SHA1|6|30|18446744073709551615|-"},
      {"otpauth://hotp/a?secret=" + s + "&counter=18446744073709551616",
       "hotp||a" + d + "SHA1|6|30|18446744073709551615|-"},
      {"otpauth://hotp/a?secret=" + s + "&counter=99999999999999999999x",
       "hotp||a" + d + "SHA1|6|30|18446744073709551615|-"},
      {"otpauth://totp/a?secret=" + s + "&counter=7", "totp||a" + d + "SHA1|6|30|7|-"},
      // Steam: by encoder or by the final issuer, any letter case; always five digits.
      {"otpauth://totp/Steam:bob?secret=" + s + "&issuer=Steam",
       "totp|Steam|bob" + d + "SHA1|5|30|0|steam"},
      {"otpauth://totp/steam:bob?secret=" + s, "totp|steam|bob" + d + "SHA1|5|30|0|steam"},
      {"otpauth://totp/Valve:bob?secret=" + s + "&encoder=STEAM&digits=8",
       "totp|Valve|bob" + d + "SHA1|5|30|0|steam"},
      {"otpauth://totp/Steam:bob?secret=" + s + "&issuer=Valve",
       "totp|Valve|bob" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/bob?secret=" + s + "&encoder=steamy", "totp||bob" + d + "SHA1|6|30|0|-"},
      // Generic URI syntax: user information before the host and a fragment are allowed.
      {"otpauth://me@totp/a?secret=" + s, "totp||a" + d + "SHA1|6|30|0|-"},
      {"otpauth://totp/a?secret=" + s + "#digits=8", "totp||a" + d + "SHA1|6|30|0|-"},
  };
  for (const auto& c : cases) {
    auto got = ParseOTP(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
    EXPECT_EQ(Show(*got), c.want) << c.in;
  }
}

TEST(ParseOTP, ErrorsInTheirOrder) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string s = kB32;
  // Rows with several faults fix the order of the checks. "bogus/a%zz" with a bad secret reports
  // the link format, "bogus" with a bad secret and md5 reports the type, and "JBSW0" with md5
  // reports the secret. Reordering the checks in ParseOTP changes which message the user sees.
  const std::vector<Case> cases = {
      // Not a well-formed URI.
      {"otpauth://totp/a%zz?secret=" + s, "otpauth 連結格式錯誤"},
      {"otpauth://totp/a%4?secret=" + s, "otpauth 連結格式錯誤"},
      {"otpauth://totp/a\x01z?secret=" + s, "otpauth 連結格式錯誤"},
      {"otpauth://totp/a?secret=" + s + "\x7f", "otpauth 連結格式錯誤"},
      {"otpauth://to tp/a?secret=" + s, "otpauth 連結格式錯誤"},
      {"otpauth://to%74p/a?secret=" + s, "otpauth 連結格式錯誤"},
      {"otpauth://totp:x/a?secret=" + s, "otpauth 連結格式錯誤"},
      {"otpauth://[totp/a?secret=" + s, "otpauth 連結格式錯誤"},
      {"otpauth://a b@totp/a?secret=" + s, "otpauth 連結格式錯誤"},
      {"otpauth://totp/a?secret=" + s + "#%zz", "otpauth 連結格式錯誤"},
      {"otpauth://bogus/a%zz?secret=0", "otpauth 連結格式錯誤"},
      // Unsupported type: the host as written, in %q form.
      {"otpauth://TOTPX/a?secret=" + s, "不支援的驗證碼類型 \"TOTPX\""},
      {"otpauth://totp:80/a?secret=" + s, "不支援的驗證碼類型 \"totp:80\""},
      {"otpauth:///a?secret=" + s, "不支援的驗證碼類型 \"\""},
      {"otpauth://\"x\"/a?secret=" + s, "不支援的驗證碼類型 \"\\\"x\\\"\""},
      {"otpauth://%C3%A9/a?secret=" + s, "不支援的驗證碼類型 \"é\""},
      {"otpauth://bogus/a?secret=0&algorithm=md5", "不支援的驗證碼類型 \"bogus\""},
      // Missing or bad secret, before the algorithm.
      {"otpauth://totp/a?issuer=A&algorithm=SHA256&digits=8&period=60",
       "驗證碼金鑰不是有效的 Base32"},
      {"otpauth://totp/a?secret=&issuer=A", "驗證碼金鑰不是有效的 Base32"},
      {"otpauth://totp/a?SECRET=" + s, "驗證碼金鑰不是有效的 Base32"},
      {"otpauth://totp/a?secret=JBSW0&algorithm=md5", "驗證碼金鑰不是有效的 Base32"},
      {"otpauth-migration://offline?data=CjEKCkhlbGxvId6tvu8", "驗證碼金鑰不是有效的 Base32"},
      {"JBSWY3DPEHPK3PX1", "驗證碼金鑰不是有效的 Base32"},
      {"", "驗證碼金鑰不是有效的 Base32"},
      // Unsupported algorithm, shown upper-cased.
      {"otpauth://totp/a?secret=" + s + "&algorithm=md5", "不支援的演算法 MD5"},
      {"otpauth://totp/a?secret=" + s + "&algorithm=sha-256", "不支援的演算法 SHA-256"},
  };
  for (const auto& c : cases) {
    auto got = ParseOTP(c.in);
    // Show(*got) runs only when this check fails, which means that parsing succeeded and there is
    // a record to print.
    ASSERT_FALSE(got) << c.in << " gave " << Show(*got);
    EXPECT_EQ(got.error().Text(), c.want) << c.in;
  }
  // The message texts are checked above; these two lines check the error kinds, which tell a
  // malformed link from a well-formed one without a usable secret.
  EXPECT_TRUE(ParseOTP("otpauth://totp/a%zz").error().Is(ErrOTPLink));
  EXPECT_TRUE(ParseOTP("otpauth://totp/a?x=1").error().Is(ErrOTPSecret));
}

// --- Writing ---

TEST(OTPURI, CanonicalLinks) {
  // Fields not set here keep the defaults of OTP, and URI leaves default settings out, so the
  // expected links stay short. The secret "foobar" appears as MZXW6YTBOI.
  auto rec = [](std::string type, std::string issuer, std::string account) {
    OTP o;
    o.Type = std::move(type);
    o.Issuer = std::move(issuer);
    o.Account = std::move(account);
    o.Secret = Secret("foobar");
    return o;
  };
  // The slash after the host is written even when there is no label.
  EXPECT_EQ(rec("totp", "", "").URI(), "otpauth://totp/?secret=MZXW6YTBOI");
  // An empty type is written as totp.
  EXPECT_EQ(rec("", "", "alice").URI(), "otpauth://totp/alice?secret=MZXW6YTBOI");
  // One space, two spellings: %20 in the label, which is a path segment, and + in the query, which
  // is form-encoded. Parameters come out in alphabetical order, so equal records give identical
  // links.
  EXPECT_EQ(rec("totp", "My Co", "alice").URI(),
            "otpauth://totp/My%20Co:alice?issuer=My+Co&secret=MZXW6YTBOI");

  OTP steam = rec("totp", "Steam", "bob");
  steam.Steam = true;
  steam.Digits = 5;
  // The five digits are not written. The encoder parameter carries the Steam setting, and ParseOTP
  // sets five digits for Steam by itself.
  EXPECT_EQ(steam.URI(), "otpauth://totp/Steam:bob?encoder=steam&issuer=Steam&secret=MZXW6YTBOI");

  OTP hotp = rec("hotp", "", "c");
  // For hotp the counter is written even when it is 0, unlike other settings that hold their
  // default.
  EXPECT_EQ(hotp.URI(), "otpauth://hotp/c?counter=0&secret=MZXW6YTBOI");
  hotp.Counter = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(hotp.URI(), "otpauth://hotp/c?counter=18446744073709551615&secret=MZXW6YTBOI");

  OTP all = rec("totp", "Ex", "a");
  all.Algorithm = "SHA512";
  all.Digits = 8;
  all.Period = 60;
  all.Counter = 9;  // not written for time-based secrets
  EXPECT_EQ(all.URI(),
            "otpauth://totp/Ex:a?algorithm=SHA512&digits=8&issuer=Ex&period=60&secret=MZXW6YTBOI");

  // Empty or zero settings are left out just like defaults, so parsing this link gives SHA1, 6
  // digits and 30 seconds, not the zeros.
  OTP zeros = rec("totp", "", "z");
  zeros.Algorithm = "";
  zeros.Digits = 0;
  zeros.Period = 0;
  EXPECT_EQ(zeros.URI(), "otpauth://totp/z?secret=MZXW6YTBOI");
}

TEST(OTPURI, EscapesLabelAsPathSegmentAndQueryAsForm) {
  OTP o;
  o.Issuer = "A&B=C é~";
  o.Account = "a b/c;d,e?f@g$h&i+j=k~l!m'n(o)p*q#r%s:t";
  o.Secret = Secret("foobar");
  // In the label "/" must become %2F and "?" %3F, or they would end the segment or the path, while
  // "&", "=" and "+" may stay. In the query "&" and "=" would split the pair, so they become %26
  // and %3D. The colon in "s:t" stays bare because the parser splits the label at the first colon
  // only.
  EXPECT_EQ(o.URI(),
            "otpauth://totp/"
            "A&B=C%20%C3%A9~:a%20b%2Fc%3Bd%2Ce%3Ff@g$h&i+j=k~l%21m%27n%28o%29p%2Aq%23r%25s:t"
            "?issuer=A%26B%3DC+%C3%A9~&secret=MZXW6YTBOI");
}

TEST(OTPURI, RoundTripsParsedRecords) {
  const std::string s = kB32;
  for (std::string in : {
           s,
           "otpauth://totp/ACME:alice?secret=" + s,
           "otpauth://totp/alice?secret=" + s,
           "otpauth://totp/My%20Co:%20alice?secret=" + s +
               "&issuer=My+Co&digits=8&period=60&algorithm=sha256",
           "otpauth://hotp/x?secret=" + s +
               "&counter=18446744073709551615&algorithm=SHA512&digits=7",
           "otpauth://hotp/x?secret=" + s,
           "otpauth://totp/Steam:bob?secret=" + s,
           "otpauth://totp/bob?secret=" + s + "&encoder=Steam",
           "otpauth://totp/%E6%9D%BE%E6%9E%9C:a%2Fb%3Fc%23d%26e?secret=" + s +
               "&issuer=%E6%9D%BE+%E6%9E%9C%26%3D",
       }) {
    auto first = ParseOTP(in);
    ASSERT_TRUE(first) << in;
    // The input may be in any accepted spelling; this link is the canonical one. Parsing it must
    // give the same record, and writing that record must give the same link, so repeated saving
    // and loading changes nothing.
    std::string link = first->URI();
    auto again = ParseOTP(link);
    ASSERT_TRUE(again) << link << ": " << again.error().Text();
    EXPECT_EQ(Show(*again), Show(*first)) << link;
    // Show gives a readable difference when a field changes; this line also checks the type's own
    // comparison operator.
    EXPECT_TRUE(*again == *first) << link;
    EXPECT_EQ(again->URI(), link);
  }
}

// --- Codes ---

TEST(OTPCode, RFC4226HOTPVectors) {
  OTP o;
  o.Secret = Secret("12345678901234567890");
  const char* want[] = {"755224", "287082", "359152", "969429", "338314",
                        "254676", "287922", "162583", "399871", "520489"};
  for (uint64_t c = 0; c < 10; ++c) {
    // codeAt takes the counter directly and involves no clock. The record keeps its default SHA1
    // and six digits, which is what the RFC 4226 table uses.
    auto got = o.codeAt(c);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want[c]) << "counter " << c;
  }
}

TEST(OTPCode, RFC6238TOTPVectors) {
  struct Case {
    int64_t t;
    const char* sha1;
    const char* sha256;
    const char* sha512;
  };
  const Case cases[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  auto rec = [](std::string alg, std::string_view key) {
    OTP o;
    o.Algorithm = std::move(alg);
    o.Secret = Secret(key);
    // The published RFC 6238 codes have eight digits. Six digits would give only the tail:
    // 94287082 becomes 287082, the HOTP code for counter 1 in the test above.
    o.Digits = 8;
    return o;
  };
  // The key length follows the hash output: 20 bytes for SHA1, 32 for SHA256 and 64 for SHA512.
  // With the 20-byte key the other two columns would not match.
  const OTP sha1 = rec("SHA1", "12345678901234567890");
  const OTP sha256 = rec("SHA256", "12345678901234567890123456789012");
  const OTP sha512 =
      rec("SHA512", "1234567890123456789012345678901234567890123456789012345678901234");
  for (const auto& c : cases) {
    EXPECT_EQ(sha1.Code(At(c.t)).value(), c.sha1) << c.t;
    EXPECT_EQ(sha256.Code(At(c.t)).value(), c.sha256) << c.t;
    EXPECT_EQ(sha512.Code(At(c.t)).value(), c.sha512) << c.t;
  }
  // The whole step gives one code; fractions of a second do not matter.
  EXPECT_EQ(sha1.Code(Now(30, 1)).value(), "94287082");
  // Time must be rounded down. 59.999 s still belongs to counter 1 (59 / 30), and rounding it to
  // 60 would give the code of counter 2.
  EXPECT_EQ(sha1.Code(Now(59, 999)).value(), "94287082");
  EXPECT_EQ(sha1.Code(Now(1234567890, 500)).value(), "89005924");
  // 60 / 30 is 2, so the new code starts exactly on the boundary.
  EXPECT_NE(sha1.Code(Now(60)).value(), "94287082");
  // An 8-digit SHA-256 code keeps its leading zero (counter 3).
  EXPECT_EQ(sha256.Code(At(90)).value(), "02975832");
}

TEST(OTPCode, SteamCodes) {
  OTP o;
  o.Secret = DecodeSecret(kB32).value();
  o.Steam = true;
  o.Digits = 8;  // ignored
  EXPECT_EQ(o.Code(At(0)).value(), "VH8YJ");
  EXPECT_EQ(o.Code(At(59)).value(), "2YXGV");
  EXPECT_EQ(o.Code(At(1700000000)).value(), "2KM2P");
  EXPECT_EQ(o.Code(At(2000000000)).value(), "HNCVQ");
  OTP rfc;
  rfc.Secret = Secret("12345678901234567890");
  rfc.Steam = true;
  // The same key and counter as the RFC 4226 code 287082, this time written in the Steam alphabet.
  EXPECT_EQ(rfc.codeAt(1).value(), "PV9M4");
  // The fixed codes above touch only a few letters. This sweep checks 2500 characters, so a code
  // that comes out short or a letter taken from outside the alphabet would show.
  for (uint64_t c = 0; c < 500; ++c) {
    std::string code = o.codeAt(c).value();
    ASSERT_EQ(code.size(), 5u);
    for (char ch : code) ASSERT_NE(kSteamAlphabet.find(ch), std::string_view::npos) << code;
  }
  // A parsed Steam link gives the same codes.
  EXPECT_EQ(ParseOTP(Cat("otpauth://totp/Steam:me?secret=", kB32)).value().Code(At(59)).value(),
            "2YXGV");
}

TEST(OTPCode, ZeroPeriodAndDigitsReadAsDefaults) {
  OTP o;
  o.Secret = DecodeSecret(kB32).value();
  o.Period = 0;
  o.Digits = 0;
  // A zero period would otherwise be a division by zero. With the default, 1111111109 / 30 is
  // counter 37037036. The expected code begins with 0, so lost padding would show as well.
  EXPECT_EQ(o.Code(At(1111111109)).value(), "071271");
  o.Period = -5;
  o.Digits = -1;
  EXPECT_EQ(o.Code(At(1111111109)).value(), "071271");
  // The same settings given explicitly, which shows that the zero and negative cases above really
  // used 30 seconds and six digits.
  o.Period = 30;
  o.Digits = 6;
  EXPECT_EQ(o.Code(At(1111111109)).value(), "071271");
}

TEST(OTPCode, EmptyKeyIsAnOrdinaryHMACKey) {
  OTP o;  // built by hand: no secret
  // HMAC pads a short key with zeros up to the block size, so a key of no bytes still gives a
  // code. DecodeSecret refuses empty results, but codeAt must not add a check of its own.
  EXPECT_EQ(o.codeAt(0).value(), "328482");
}

TEST(OTPCode, Failures) {
  // The link parses and keeps its counter of 3; the refusal comes only from Code, which works from
  // a time. Storing such a link therefore succeeds, while asking for its current code fails.
  OTP hotp = ParseOTP(Cat("otpauth://hotp/a?secret=", kB32, "&counter=3")).value();
  auto code = hotp.Code(At(1700000000));
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().Text(), "計數型驗證碼（HOTP）不支援");
  EXPECT_TRUE(code.error().Is(ErrHOTPUnsupported));

  OTP bad;
  bad.Secret = Secret("k");
  bad.Algorithm = "md5";
  // The name is shown as stored, "md5", whereas ParseOTP reports "MD5" because it upper-cases
  // first. Records built by hand must use the exact upper-case names.
  EXPECT_EQ(bad.Code(At(0)).error().Text(), "不支援的演算法 md5");
  bad.Algorithm = "sha256";  // compared exactly
  EXPECT_EQ(bad.codeAt(0).error().Text(), "不支援的演算法 sha256");
}

// --- The totp command's pieces ---

TEST(OTPWatch, SecondsLeftAtStepBoundaries) {
  OTP o;
  o.Period = 60;
  // The result is the period minus the time into the step, so it runs from the full period down to
  // 1 and is never 0. With a period of 60, second 29 leaves 31.
  EXPECT_EQ(o.SecondsLeft(At(0)), 60);
  EXPECT_EQ(o.SecondsLeft(At(29)), 31);
  EXPECT_EQ(o.SecondsLeft(At(30)), 30);
  // The fraction is dropped before subtracting: 59.999 counts as 59, and 60 - 59 is 1.
  EXPECT_EQ(o.SecondsLeft(Now(59, 999)), 1);
  EXPECT_EQ(o.SecondsLeft(Now(0)), 60);
  EXPECT_EQ(o.SecondsLeft(At(60)), 60);
  o.Period = 30;
  EXPECT_EQ(o.SecondsLeft(At(1700000010)), 30);  // a multiple of 30
  EXPECT_EQ(o.SecondsLeft(At(1700000039)), 1);
  EXPECT_EQ(o.SecondsLeft(Now(1700000011, 500)), 29);
  o.Period = 0;
  // A period of 0 counts as 30 here too, so the countdown agrees with the step that Code uses.
  EXPECT_EQ(o.StepSeconds(), 30);
  EXPECT_EQ(o.SecondsLeft(At(1700000039)), 1);
}

TEST(OTPWatch, LineLayout) {
  // The line starts with a carriage return and has no newline, so each one overwrites the last.
  // The seconds are padded to two columns. When 100 becomes 99 the line shrinks by one column, and
  // the trailing space covers what the old last character left there.
  EXPECT_EQ(WatchLine("GitHub", "123456", 30), "\rGitHub  123456  剩 30 秒 ");
  EXPECT_EQ(WatchLine("GitHub", "123456", 5), "\rGitHub  123456  剩  5 秒 ");
  EXPECT_EQ(WatchLine("松果", "VH8YJ", 300), "\r松果  VH8YJ  剩 300 秒 ");
  // A title cannot move the cursor or clear the screen.
  EXPECT_EQ(WatchLine("x\x1b[2Jy\r", "1", 1), "\rx\\x1b[2Jy\\r  1  剩  1 秒 ");
}

TEST(OTPItem, CodeOfAnItemField) {
  // An empty field means that no code was set up, and the message names the item by its title. A
  // field that is present but unusable gives the parser's own message instead, as the lines below
  // show.
  auto none = ItemCode("", "GitHub", Now(59));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "「GitHub」沒有設定驗證碼");
  EXPECT_EQ(ItemOTP("", "松果").error().Text(), "「松果」沒有設定驗證碼");

  EXPECT_EQ(ItemCode("otpauth://totp/a?secret=0", "GitHub", Now(59)).error().Text(),
            "驗證碼金鑰不是有效的 Base32");
  EXPECT_EQ(ItemCode(Cat("otpauth://hotp/a?secret=", kB32), "GitHub", Now(59)).error().Text(),
            "計數型驗證碼（HOTP）不支援");
  // This text is the Base32 form of the RFC key 12345678901234567890, and 59 s is counter 1, hence
  // the known 287082. The link below asks for eight digits of the same value, 94287082.
  EXPECT_EQ(ItemCode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "t", Now(59)).value(), "287082");
  EXPECT_EQ(
      ItemCode("otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8", "t", Now(59))
          .value(),
      "94287082");
  // The title serves the error message and is not copied into the record: a bare secret leaves the
  // account empty.
  EXPECT_EQ(ItemOTP(kB32, "t").value().Account, "");
}

// --- Against an independent implementation ---

TEST(OTPCode, MatchesOathtool) {
  const std::string tool = "/usr/bin/oathtool";
  KS_REQUIRE_TOOL(test::FileExists(tool),
                  "oathtool not installed (scripts/install-deps installs it)");
  struct When {
    // The two fields must name the same instant: oathtool is given the text and Code is given the
    // number. When adding a row, convert it exactly, or the test compares different steps.
    const char* text;
    int64_t unix;
  };
  const When times[] = {
      {"2025-01-02 03:04:05 UTC", 1735787045},
      {"1970-01-01 00:00:00 UTC", 0},
      {"2009-02-13 23:31:30 UTC", 1234567890},
      {"2033-05-18 03:33:19 UTC", 1999999999},
  };
  // The last secret decodes to bytes of 0xFF, because 7 stands for 11111 in Base32, so key bytes
  // with the high bit set are covered.
  const char* secrets[] = {"JBFHX9CSUMMI2IFV", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "MZXW6YTBOI",
                           "7777777777777777777777777777777777777777777777777777777777777777"};
  const char* algs[] = {"SHA1", "SHA256", "SHA512"};
  // The loops start one process per combination: 4 secrets, 3 algorithms, 3 digit counts, 2
  // periods and 4 times make 288 runs. Each further value multiplies that.
  for (const char* secret : secrets) {
    for (const char* alg : algs) {
      for (int digits : {6, 7, 8}) {
        for (int64_t period : {30, 60}) {
          for (const auto& when : times) {
            OTP o;
            o.Secret = DecodeSecret(secret).value();
            o.Algorithm = alg;
            o.Digits = digits;
            o.Period = period;
            // --totp= selects the hash, -b says the secret is Base32, -d sets the digits, -s the
            // step length and --now replaces the clock, so the result does not depend on when the
            // test runs.
            auto r = test::Run(tool, {Cat("--totp=", alg), "-b", "-d", Cat(digits), "-s",
                                      Cat(period, "s"), "--now", when.text, secret});
            // Checked first, so a failed run shows oathtool's own error text and not a puzzling
            // code mismatch.
            ASSERT_EQ(r.status, 0) << r.err;
            // oathtool ends its output with a newline, so one is added to our code before
            // comparing.
            EXPECT_EQ(o.Code(At(when.unix)).value() + "\n", r.out)
                << secret << " " << alg << " " << digits << " " << period << " " << when.text;
          }
        }
      }
    }
  }
  // Counter-based codes through codeAt.
  OTP h;
  h.Secret = DecodeSecret(kB32).value();
  // 4294967296 is 2 to the power 32. A counter cut to 32 bits would become 0 and give the code of
  // the first entry.
  for (uint64_t c : {0ull, 1ull, 99ull, 4294967296ull}) {
    // Without --totp oathtool computes counter-based codes, with SHA1 and six digits by default,
    // the same as the defaults of h.
    auto r = test::Run(tool, {"-b", "-c", Cat(c), kB32});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(h.codeAt(c).value() + "\n", r.out) << c;
  }
}

}  // namespace
}  // namespace ks::vaultcrypto
