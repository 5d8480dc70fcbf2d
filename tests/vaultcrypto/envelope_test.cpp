// The vault envelope: fixed vectors (RFC vectors and values computed by an independent
// AES-GCM / HKDF / ECDH implementation), round trips, and the one ErrDecrypt answer for every
// malformed, mislabelled, tampered or wrongly keyed input.
#include "vaultcrypto/envelope.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "base/codec.h"

namespace ks::vaultcrypto {
namespace {

// Takes lower-case digits, two for each byte: "a1" gives 10 << 4 | 1 = 0xa1. A last odd digit is
// dropped, and other characters are not detected, so use it only on the constants in these tests.
Bytes Hex(std::string_view h) {
  auto nib = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    return static_cast<uint8_t>(c - 'a' + 10);
  };
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(nib(h[i]) << 4 | nib(h[i + 1])));
  }
  return out;
}

// A template so that it takes both Bytes and SecretBytes.
template <class V>
std::string ToHex(const V& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(kHex[c >> 4]);
    s.push_back(kHex[c & 0x0f]);
  }
  return s;
}

// Counts up from the first value and wraps after 0xff. Range(0xa0, 12) is a0 to ab.
Bytes Range(uint8_t from, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

// Copies into plain Bytes, so that a secret result can be compared with an expected value or
// edited.
template <class V>
Bytes ToBytes(const V& v) {
  return Bytes(v.begin(), v.end());
}

const Bytes kKey = Range(0x00, 32);
const Bytes kNonce = Range(0xa0, 12);
// The same shape that AADItem builds: the item prefix, a vault ID, a colon and an item ID.
const std::string kLabel = std::string(kItemPrefix) + "v1:i1";

// Computed once with an independent AES-256-GCM implementation; both also open below.
constexpr std::string_view kHelloSealed = "AaChoqOkpaanqKmqq459EEEqFJvuUZ1S/qFJYYQwbSYTHA==";
constexpr std::string_view kEmptySealed = "AaChoqOkpaanqKmqqxkfyk5k7B2LAQLKw74rXtg=";

// A wrapped vault key made by an independent implementation: recipient scalar 0x1234…cdef,
// ephemeral scalar 0xfedc…4321, nonce 0x10…0x1b, vault key 0x80…0x9f, vault ID "vault-1".
constexpr std::string_view kRecipientPKCS8 =
    "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b02010104201234567890abcdef"
    "1234567890abcdef1234567890abcdef1234567890abcdefa14403420004471c3e758c4904285bba7e53118ed0"
    "f524adeb0757d25bd2f8e7b0d76dfa714cdd520f7aca8a8b917acc37f51de8f0c9bbe3ad858382e702dc25a12d"
    "09f7a858";
constexpr std::string_view kWrappedVector =
    "AjBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABFiJPMZcxcDaRqFMWkKHjYdwA2I83O7GLLmpBp+iwC6kAmWrjKXuxkbT"
    "9M3r21XzHO7mbpR8/2nvOiJ0a+izlNQQERITFBUWFxgZGhuF1FVyDvD0zZXOpSJXwNLhm611HC9zWxJE9mvqLVocE54h"
    "PJPgHBf4H0rFdApogZw=";

// One text for every decryption failure, so the message does not tell a wrong key from changed
// data.
constexpr std::string_view kDecryptText = "vaultcrypto: 解密失敗（金鑰錯誤或資料被竄改）";

// Base64 of raw bytes, for building malformed envelopes by hand.
std::string Enc(const Bytes& b) { return codec::B64Encode(b); }
Bytes Dec(std::string_view s) {
  auto r = codec::B64Decode(s);
  // ASSERT cannot be used in a function that returns a value, so a bad string is recorded as a
  // failure and yields empty Bytes.
  EXPECT_TRUE(r.has_value()) << s;
  return r ? *r : Bytes{};
}

// Keys of other kinds and forms, made with OpenSSL directly.
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

// i2d is called twice: with a null output it returns the length, then it writes and moves the
// pointer it was given past the end. That is why p is a separate variable and not out's own
// pointer. The PKCS#8 structure is a new object that must be freed here; k stays with the caller.
Bytes PKCS8Of(EVP_PKEY* k) {
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(k);
  Bytes out(static_cast<size_t>(i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr)));
  uint8_t* p = out.data();
  i2d_PKCS8_PRIV_KEY_INFO(p8, &p);
  PKCS8_PRIV_KEY_INFO_free(p8);
  return out;
}
// SubjectPublicKeyInfo, the form ParsePublicKey reads, made with the same two calls: length first,
// then the bytes.
Bytes SPKIOf(EVP_PKEY* k) {
  Bytes out(static_cast<size_t>(i2d_PUBKEY(k, nullptr)));
  uint8_t* p = out.data();
  i2d_PUBKEY(k, &p);
  return out;
}
// The key's own encoding (i2d_PrivateKey): SEC1 ECPrivateKey for an EC key.
Bytes OwnFormOf(EVP_PKEY* k) {
  Bytes out(static_cast<size_t>(i2d_PrivateKey(k, nullptr)));
  uint8_t* p = out.data();
  i2d_PrivateKey(k, &p);
  return out;
}
EvpKey GenEC(const char* curve) { return EvpKey(EVP_EC_gen(curve)); }

// --- Sealed strings -------------------------------------------------------------------

TEST(Seal, FixedVectorsHaveTheLayoutAndOpen) {
  struct Case {
    std::string plaintext;
    std::string_view sealed;
  } cases[] = {{"hello", kHelloSealed}, {"", kEmptySealed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plaintext);
    // Seal picks a random nonce, so only this variant gives output that can be compared with a
    // fixed string.
    auto s = SealWithNonce(kKey, AsBytes(c.plaintext), kLabel, kNonce);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    EXPECT_EQ(*s, c.sealed);

    Bytes raw = Dec(*s);
    // One version byte, a 12-byte nonce, ciphertext as long as the plaintext and a 16-byte tag: 34
    // bytes for "hello".
    ASSERT_EQ(raw.size(), 1 + 12 + c.plaintext.size() + 16);
    EXPECT_EQ(raw[0], 0x01);
    EXPECT_EQ(Bytes(raw.begin() + 1, raw.begin() + 13), kNonce);

    auto opened = Open(kKey, c.sealed, kLabel);
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    EXPECT_EQ(AsText(*opened), c.plaintext);
  }
  // An empty plaintext still takes 1 + 12 + 16 = 29 bytes, and Base64 with padding turns those
  // into 40 characters.
  EXPECT_EQ(kEmptySealed.size(), 40u);
}

TEST(Seal, RandomNoncesGiveDifferentStringsThatBothOpen) {
  auto a = Seal(kKey, AsBytes("same"), kLabel);
  auto b = Seal(kKey, AsBytes("same"), kLabel);
  ASSERT_TRUE(a && b);
  // The nonce must be fresh for each call. AES-GCM loses its protection when two messages share a
  // key and a nonce, and equal strings would also reveal equal plaintexts.
  EXPECT_NE(*a, *b);
  for (const auto* s : {&*a, &*b}) {
    auto o = Open(kKey, *s, kLabel);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(AsText(*o), "same");
  }
  auto empty = Seal(kKey, {}, kLabel);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 40u);
  auto o = Open(kKey, *empty, kLabel);
  ASSERT_TRUE(o.has_value());
  EXPECT_TRUE(o->empty());
}

TEST(Seal, EmptyLabelAndLongPlaintextRoundTrip) {
  // Far larger than one cipher block, so a length or buffer error that a five-letter text would
  // hide has a chance to show.
  std::string big(100000, 'x');
  for (std::string_view label : {std::string_view(""), std::string_view(kLabel)}) {
    auto s = Seal(kKey, AsBytes(big), label);
    ASSERT_TRUE(s.has_value());
    auto o = Open(kKey, *s, label);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(AsText(*o), big);
  }
  // An empty label is still a label: it does not open a string sealed under another.
  auto s = Seal(kKey, AsBytes("x"), "");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(Open(kKey, *s, kLabel).error().Is(ErrDecrypt));
}

TEST(Open, EveryBadInputIsErrDecrypt) {
  Bytes raw = Dec(kHelloSealed);
  // Edits a copy and encodes it again, so each row starts from the intact envelope and differs
  // from it in one respect.
  auto with = [&](auto edit) {
    Bytes b = raw;
    edit(b);
    return Enc(b);
  };
  // The smallest valid envelope, 29 bytes. Its first 28 are one byte below the minimum and have to
  // be refused by length, before nonce and tag are cut out of them.
  Bytes empty = Dec(kEmptySealed);
  Bytes otherKey = Range(0x01, 32);
  // The offsets in the rows follow the layout: byte 0 is the version, 1 to 12 the nonce, 13 the
  // first byte of ciphertext, and the last 16 the tag.
  struct Case {
    std::string name;
    // Only a view, so the keys must outlive the table; a temporary Range(...) in a row would
    // dangle.
    std::span<const uint8_t> key;
    std::string sealed;
    std::string label;
  } cases[] = {
      {"wrong label", kKey, std::string(kHelloSealed), std::string(kItemPrefix) + "v1:i2"},
      {"wrong key", otherKey, std::string(kHelloSealed), kLabel},
      {"version 0x02", kKey, with([](Bytes& b) { b[0] = 0x02; }), kLabel},
      {"version 0x00", kKey, with([](Bytes& b) { b[0] = 0x00; }), kLabel},
      {"28 bytes", kKey, Enc(Bytes(empty.begin(), empty.begin() + 28)), kLabel},
      {"tampered nonce", kKey, with([](Bytes& b) { b[1] ^= 1; }), kLabel},
      {"tampered ciphertext", kKey, with([](Bytes& b) { b[13] ^= 1; }), kLabel},
      {"tampered tag", kKey, with([](Bytes& b) { b.back() ^= 0x80; }), kLabel},
      {"truncated tag", kKey, with([](Bytes& b) { b.pop_back(); }), kLabel},
      {"extra byte", kKey, with([](Bytes& b) { b.push_back(0); }), kLabel},
      {"not base64", kKey, "AaChoqOk*paanqKmqq459EEEqFJvuUZ1S/qFJYYQwbSYTHA=", kLabel},
      {"unpadded", kKey, "AaChoqOkpaanqKmqqxkfyk5k7B2LAQLKw74rXtg", kLabel},
      {"url alphabet", kKey, "AaChoqOkpaanqKmqq459EEEqFJvuUZ1S_qFJYYQwbSYTHA==", kLabel},
      {"empty", kKey, "", kLabel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Open(c.key, c.sealed, c.label);
    ASSERT_FALSE(r.has_value());
    // Both the error's identity and its text are compared, so no row can answer with a more
    // telling message of its own.
    EXPECT_TRUE(r.error().Is(ErrDecrypt));
    EXPECT_EQ(r.error().Text(), kDecryptText);
  }
}

TEST(Open, KeyLengthIsCheckedAfterTheFormat) {
  Bytes k16 = Range(0, 16);
  auto r = Open(k16, kHelloSealed, kLabel);
  ASSERT_FALSE(r.has_value());
  // The string is well formed, so the caller's mistake is named: a key of the wrong length is a
  // programming error and is kept apart from ErrDecrypt.
  EXPECT_EQ(r.error().Text(), "vaultcrypto: 金鑰必須是 32 bytes，收到 16");
  EXPECT_FALSE(r.error().Is(ErrDecrypt));

  // Not Base64, Base64 of just three bytes, and empty. With the same short key each one is
  // ErrDecrypt, so the format is judged first and the key length second.
  for (std::string_view bad :
       {std::string_view("%%%"), std::string_view("AQID"), std::string_view("")}) {
    auto m = Open(k16, bad, kLabel);
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().Is(ErrDecrypt)) << bad;
  }
}

TEST(Seal, KeyOfWrongLengthIsRefused) {
  // The lengths on both sides of 32, an empty key, and 16 and 64 bytes. The 16 matters because AES
  // itself would accept it.
  for (size_t n : {0u, 16u, 31u, 33u, 64u}) {
    Bytes k = Range(0, n);
    auto s = Seal(k, AsBytes("x"), kLabel);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), "vaultcrypto: 金鑰必須是 32 bytes，收到 " + std::to_string(n));
    auto w = SealWithNonce(k, AsBytes("x"), kLabel, kNonce);
    ASSERT_FALSE(w.has_value());
    // Both entry points must refuse with the same words, so the check cannot exist in only one of
    // them.
    EXPECT_EQ(w.error().Text(), s.error().Text());
  }
}

// --- Key derivation ----------------------------------------------------------------------

TEST(MasterKey, PBKDF2KnownAnswers) {
  // RFC 7914 section 11: PBKDF2-HMAC-SHA-256, P="passwd", S="salt", c=1 (first 32 bytes).
  auto k = MasterKey("passwd", AsBytes("salt"), 1);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(ToHex(*k), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
  // Full-width letters and a combining accent, normalized before stretching (independently
  // computed over the NFKC form "Pass wörd").
  auto u = MasterKey("\xef\xbc\xb0\xef\xbd\x81\xef\xbd\x93\xef\xbd\x93 wo\xcc\x88rd",
                     AsBytes("NaCl-salt"), 1000);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(ToHex(*u), "f47d9bafd0a4f28bbad8277d8eb72d58577ab7a5f5cbbb59c659ad9c41efc229");
}

TEST(MasterKey, NFKCEquivalentPasswordsGiveTheSameKey) {
  struct Case {
    std::string a, b;
  } cases[] = {
      {"caf\xc3\xa9", "cafe\xcc\x81"},                               // é precomposed / combining
      {"\xef\xbc\xa1\xef\xbd\x82\xef\xbd\x83\xef\xbc\x91", "Abc1"},  // full-width / ASCII
      {"\xe2\x84\xab", "\xc3\x85"},                                  // Angstrom sign / Å
  };
  for (const auto& c : cases) {
    // Two rounds are enough here: the passwords have to become equal before the stretching,
    // whatever the count.
    auto a = MasterKey(c.a, AsBytes("salt"), 2);
    auto b = MasterKey(c.b, AsBytes("salt"), 2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b) << c.b;
    EXPECT_EQ(a->size(), 32u);
  }
  auto x = MasterKey("cafe", AsBytes("salt"), 2);
  auto y = MasterKey("caf\xc3\xa9", AsBytes("salt"), 2);
  ASSERT_TRUE(x && y);
  // Normalization unites different spellings of é but does not remove the accent, so cafe and café
  // remain different passwords.
  EXPECT_NE(*x, *y);
}

TEST(MasterKey, EmptyInputsAndBadIterationCounts) {
  auto e = MasterKey("", {}, 1);
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  // PBKDF2-HMAC-SHA-256 of an empty password and salt, one iteration.
  EXPECT_EQ(ToHex(*e), "f7ce0b653d2d72a4108cf5abe912ffdd777616dbbb27a70e8204f3ae2d0f6fad");
  // INT_MAX + 1 is formed in 64 bits, because as an int it would overflow. OpenSSL takes the count
  // as an int, so a value outside that range must be refused before it is narrowed. These counts
  // get the "invalid" text and not the "too high" one, even though the last two also exceed the
  // bound.
  for (int64_t it : {int64_t{0}, int64_t{-1}, int64_t{INT_MIN}, int64_t{INT_MAX} + 1, INT64_MAX}) {
    auto r = MasterKey("pw", AsBytes("salt"), it);
    ASSERT_FALSE(r.has_value()) << it;
    EXPECT_EQ(r.error().Text(), "vaultcrypto: 迭代次數無效: " + std::to_string(it));
  }
}

// A count above the bound is refused before any work: INT_MAX rounds would take hours.
TEST(MasterKey, RefusesIterationCountsAboveTenMillion) {
  // 10000001 is the first count refused by the bound. INT_MAX fits in an int, so it passes the
  // range check tested above and gets this text instead.
  for (int64_t it : {kMaxIterations + 1, int64_t{INT_MAX}}) {
    auto r = MasterKey("pw", AsBytes("salt"), it);
    ASSERT_FALSE(r.has_value()) << it;
    EXPECT_EQ(r.error().Text(),
              "vaultcrypto: 迭代次數過高: " + std::to_string(it) + "（上限 10000000）");
  }
}

TEST(Derive, HKDFKnownAnswers) {
  // RFC 5869 test case 1 (first 32 bytes of the OKM).
  Bytes ikm(22, 0x0b);
  Bytes salt = Range(0x00, 13);
  // The RFC's info is raw bytes, while derive takes its label as text; AsText passes the bytes
  // through unchanged.
  Bytes info = Range(0xf0, 10);
  EXPECT_EQ(ToHex(derive(ikm, salt, AsText(info))),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
  // RFC 5869 test case 3: empty salt and info.
  EXPECT_EQ(ToHex(derive(ikm, {}, "")),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
  // An empty salt is the all-zero salt of hash length.
  EXPECT_EQ(derive(ikm, Bytes(32, 0), ""), derive(ikm, {}, ""));
  // An empty secret still derives.
  EXPECT_EQ(derive({}, {}, "x").size(), 32u);
}

TEST(Derive, KEKIsDeriveWithTheKEKLabel) {
  Bytes master = Range(0x40, 32);
  SecretBytes kek = KEK(master);
  // The fixed value guards the label constant too. The comparison below uses the same constant on
  // both sides and would not notice a change to it.
  EXPECT_EQ(ToHex(kek), "903cd2e999a4522e205e07fd9891038db940d4f8d4eb8b9dc5b0860bd01e21bc");
  // The KEK comes from the master key with an empty salt and its own label. Another salt or label
  // would give a different key for the same password, and what was sealed under the old one would
  // no longer open.
  EXPECT_EQ(kek, derive(master, {}, kKEKLabel));
}

TEST(RandomKey, ThirtyTwoFreshBytes) {
  SecretBytes a = RandomKey().value(), b = RandomKey().value();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

// --- Key parsing -------------------------------------------------------------------------

TEST(ParseKeys, AcceptP256AndOtherCurves) {
  auto kp = GenerateKeyPair();
  ASSERT_TRUE(kp.has_value());
  // A P-256 public key in this form has a fixed size: 26 bytes of header and an uncompressed point
  // of 65. The wrapped vault key depends on it, since its ephemeral key takes exactly 91 bytes.
  EXPECT_EQ(kp->publicDER.size(), 91u);
  EXPECT_TRUE(ParsePublicKey(kp->publicDER).has_value());
  EXPECT_TRUE(ParsePrivateKey(kp->privateDER).has_value());
  EXPECT_TRUE(ParsePrivateKey(Hex(kRecipientPKCS8)).has_value());

  // Other curves pass the parser; they fail later, at key agreement with a P-256 key.
  EvpKey p384 = GenEC("P-384");
  EXPECT_TRUE(ParsePublicKey(SPKIOf(p384.get())).has_value());
  EXPECT_TRUE(ParsePrivateKey(PKCS8Of(p384.get())).has_value());
}

TEST(ParseKeys, FormatErrors) {
  auto kp = GenerateKeyPair();
  ASSERT_TRUE(kp.has_value());
  Bytes pubTrailing = kp->publicDER;
  // The key itself remains complete and valid. OpenSSL's d2i functions stop at the end of a
  // structure and say nothing of what follows, so the extra byte needs a check of its own.
  pubTrailing.push_back(0);
  Bytes privTrailing = ToBytes(kp->privateDER);
  privTrailing.push_back(0);

  auto t1 = ParsePublicKey(pubTrailing);
  ASSERT_FALSE(t1.has_value());
  EXPECT_EQ(t1.error().Text(), "vaultcrypto: 公鑰格式錯誤: asn1: trailing data");
  auto t2 = ParsePrivateKey(privTrailing);
  ASSERT_FALSE(t2.has_value());
  EXPECT_EQ(t2.error().Text(), "vaultcrypto: 私鑰格式錯誤: asn1: trailing data");

  // Garbage, empty, truncated, and the SEC1 form of a P-256 key (not PKCS#8): each is a
  // format error carrying the parser's reason.
  EvpKey ec = GenEC("P-256");
  Bytes truncatedPub(kp->publicDER.begin(), kp->publicDER.end() - 1);
  Bytes truncatedPriv(kp->privateDER.begin(), kp->privateDER.end() - 1);
  Bytes offCurve = kp->publicDER;
  // The last byte belongs to the point's Y coordinate. The encoding stays well formed, but X and Y
  // no longer satisfy the curve equation, so only a check of the point can refuse it.
  offCurve.back() ^= 0x01;
  // One struct and two tables: each parser also gets the other's kind of key, which is sound DER
  // with the wrong structure.
  struct Case {
    std::string name;
    Bytes der;
  } pubCases[] = {{"empty", {}},
                  {"garbage", Bytes(91, 0x41)},
                  {"truncated", truncatedPub},
                  {"point off the curve", offCurve},
                  {"private key", ToBytes(kp->privateDER)}},
    privCases[] = {{"empty", {}},
                   {"garbage", Bytes(91, 0x41)},
                   {"truncated", truncatedPriv},
                   {"SEC1", OwnFormOf(ec.get())},
                   {"public key", kp->publicDER}};
  for (const auto& c : pubCases) {
    auto r = ParsePublicKey(c.der);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().Text().starts_with("vaultcrypto: 公鑰格式錯誤: ")) << r.error().Text();
    // Longer than the prefix alone, so a reason must follow it.
    EXPECT_GT(r.error().Text().size(), std::string_view("vaultcrypto: 公鑰格式錯誤: ").size())
        << c.name;
  }
  for (const auto& c : privCases) {
    auto r = ParsePrivateKey(c.der);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().Text().starts_with("vaultcrypto: 私鑰格式錯誤: ")) << r.error().Text();
    EXPECT_GT(r.error().Text().size(), std::string_view("vaultcrypto: 私鑰格式錯誤: ").size())
        << c.name;
  }
}

TEST(ParseKeys, PrivateScalarOutOfRangeIsAFormatError) {
  // The recipient key with its scalar (after 02 01 01 04 20) replaced by 0 and by the order n.
  Bytes der = Hex(kRecipientPKCS8);
  // In DER this is the version number 1 followed by the header of a 32-byte octet string, which is
  // the private scalar.
  const Bytes marker = {0x02, 0x01, 0x01, 0x04, 0x20};
  auto at = std::search(der.begin(), der.end(), marker.begin(), marker.end());
  ASSERT_NE(at, der.end());
  // The start of the match plus the five marker bytes, which is where the scalar begins.
  size_t off = static_cast<size_t>(at - der.begin()) + marker.size();
  for (std::string_view scalar :
       {std::string_view("0000000000000000000000000000000000000000000000000000000000000000"),
        std::string_view("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551")}) {
    Bytes bad = der;
    Bytes s = Hex(scalar);
    // The new scalar is as long as the old one, so all DER lengths stay right and only the check
    // of the value's range can refuse the key.
    std::copy(s.begin(), s.end(), bad.begin() + static_cast<ptrdiff_t>(off));
    auto r = ParsePrivateKey(bad);
    ASSERT_FALSE(r.has_value()) << scalar;
    EXPECT_EQ(r.error().Text(), "vaultcrypto: 私鑰格式錯誤: invalid private key value");
  }
  // n - 1 is the largest valid scalar.
  Bytes top = der;
  Bytes s = Hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550");
  std::copy(s.begin(), s.end(), top.begin() + static_cast<ptrdiff_t>(off));
  // The public point stored beside the scalar still belongs to the old key; the parser does not
  // refuse the key for that.
  EXPECT_TRUE(ParsePrivateKey(top).has_value());
}

TEST(ParseKeys, OtherKeyKindsAreNotP256) {
  // The size of the RSA key plays no part, since the kind alone decides.
  EvpKey rsa(EVP_RSA_gen(1024));
  EvpKey ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_TRUE(rsa && ed);
  for (EVP_PKEY* k : {rsa.get(), ed.get()}) {
    auto pub = ParsePublicKey(SPKIOf(k));
    ASSERT_FALSE(pub.has_value());
    // The structure was read correctly, so this is not a format error: the text names the wrong
    // kind of key and carries no parser's reason.
    EXPECT_EQ(pub.error().Text(), "vaultcrypto: 不是 P-256 公鑰");
    auto priv = ParsePrivateKey(PKCS8Of(k));
    ASSERT_FALSE(priv.has_value());
    EXPECT_EQ(priv.error().Text(), "vaultcrypto: 不是 P-256 私鑰");
  }
  // An X25519 key already is a key-agreement key: it parses, and fails at agreement.
  EvpKey x(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  ASSERT_TRUE(x);
  EXPECT_TRUE(ParsePublicKey(SPKIOf(x.get())).has_value());
  EXPECT_TRUE(ParsePrivateKey(PKCS8Of(x.get())).has_value());
}

// --- Wrapped vault keys --------------------------------------------------------------------

TEST(Unwrap, IndependentVector) {
  auto k = Unwrap(Hex(kRecipientPKCS8), kWrappedVector, "vault-1");
  ASSERT_TRUE(k.has_value()) << k.error().Text();
  // The plaintext is known from how the vector was made, so this checks key agreement, derivation
  // and decryption together against something other than Wrap.
  EXPECT_EQ(ToBytes(*k), Range(0x80, 32));

  Bytes raw = Dec(kWrappedVector);
  // Version, ephemeral public key, nonce, the 32-byte vault key encrypted, and the tag: 152 bytes
  // in all.
  ASSERT_EQ(raw.size(), 1 + 91 + 12 + 32 + 16u);
  EXPECT_EQ(raw[0], 0x02);
}

TEST(Unwrap, RoundTripOfAnyKeyLength) {
  auto kp = GenerateKeyPair();
  ASSERT_TRUE(kp.has_value());
  // Neither Wrap nor Unwrap insists on 32 bytes. With an empty key 1 + 91 + 12 + 16 = 120 bytes
  // remain, the smallest wrapped form.
  for (size_t n : {32u, 0u, 7u, 64u}) {
    Bytes vk = Range(0x33, n);
    auto w = Wrap(kp->publicDER, vk, "vault-xyz");
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    Bytes raw = Dec(*w);
    ASSERT_EQ(raw.size(), 120 + n);
    EXPECT_EQ(raw[0], 0x02);
    auto k = Unwrap(kp->privateDER, *w, "vault-xyz");
    ASSERT_TRUE(k.has_value()) << k.error().Text();
    EXPECT_EQ(ToBytes(*k), vk);
  }
  // Two wraps of the same key differ (fresh ephemeral key and nonce).
  auto a = Wrap(kp->publicDER, kKey, "v");
  auto b = Wrap(kp->publicDER, kKey, "v");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST(Unwrap, EveryBadWrappedKeyIsErrDecrypt) {
  Bytes priv = Hex(kRecipientPKCS8);
  Bytes raw = Dec(kWrappedVector);
  auto with = [&](auto edit) {
    Bytes b = raw;
    edit(b);
    return Enc(b);
  };
  auto other = GenerateKeyPair();
  ASSERT_TRUE(other.has_value());
  // A P-384 recipient key gets the vector's P-256 ephemeral key: agreement fails.
  EvpKey p384 = GenEC("P-384");
  EvpKey x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  // The offsets again follow the layout: byte 0 is the version, 1 to 91 the ephemeral key, 92 to
  // 103 the nonce, 104 to 135 the ciphertext, then the tag. Within the ephemeral key, byte 23 ends
  // the curve's OID, 27 is the marker of the point's form and 91 ends its Y coordinate. 119 bytes
  // is one below the minimum.
  struct Case {
    std::string name;
    Bytes priv;
    std::string wrapped;
    std::string vaultID;
  } cases[] = {
      {"other vault ID", priv, std::string(kWrappedVector), "vault-2"},
      {"other private key", ToBytes(other->privateDER), std::string(kWrappedVector), "vault-1"},
      {"P-384 private key", PKCS8Of(p384.get()), std::string(kWrappedVector), "vault-1"},
      {"X25519 private key", PKCS8Of(x25519.get()), std::string(kWrappedVector), "vault-1"},
      {"version 0x01", priv, with([](Bytes& b) { b[0] = 0x01; }), "vault-1"},
      {"119 bytes", priv, Enc(Bytes(raw.begin(), raw.begin() + 119)), "vault-1"},
      {"point off the curve", priv, with([](Bytes& b) { b[91] ^= 0x01; }), "vault-1"},
      {"ephemeral key garbage", priv,
       with([](Bytes& b) { std::fill(b.begin() + 1, b.begin() + 92, 0x41); }), "vault-1"},
      {"ephemeral key with compressed marker", priv, with([](Bytes& b) { b[27] = 0x02; }),
       "vault-1"},
      {"curve OID changed", priv, with([](Bytes& b) { b[23] ^= 0x01; }), "vault-1"},
      {"tampered nonce", priv, with([](Bytes& b) { b[92] ^= 0x01; }), "vault-1"},
      {"tampered ciphertext", priv, with([](Bytes& b) { b[104] ^= 0x01; }), "vault-1"},
      {"tampered tag", priv, with([](Bytes& b) { b.back() ^= 0x01; }), "vault-1"},
      {"not base64", priv, "!" + std::string(kWrappedVector.substr(1)), "vault-1"},
      {"empty", priv, "", "vault-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Unwrap(c.priv, c.wrapped, c.vaultID);
    ASSERT_FALSE(r.has_value());
    // The P-384 and X25519 rows have private keys that parse, so they fail only at key agreement.
    // That failure is folded into ErrDecrypt like the others and not reported as a key error.
    EXPECT_TRUE(r.error().Is(ErrDecrypt));
    EXPECT_EQ(r.error().Text(), kDecryptText);
  }
}

TEST(Unwrap, PrivateKeyErrorsPassThroughAfterTheFormatCheck) {
  EvpKey ec = GenEC("P-256");
  Bytes sec1 = OwnFormOf(ec.get());
  auto r = Unwrap(sec1, kWrappedVector, "vault-1");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().Is(ErrDecrypt));
  auto direct = ParsePrivateKey(sec1);
  ASSERT_FALSE(direct.has_value());
  // The text is that of ParsePrivateKey itself, with nothing put in front, so a damaged private
  // key of one's own can be told from a wrapped key that does not open.
  EXPECT_EQ(r.error().Text(), direct.error().Text());
  EXPECT_TRUE(r.error().Text().starts_with("vaultcrypto: 私鑰格式錯誤: "));

  EvpKey rsa(EVP_RSA_gen(1024));
  auto n = Unwrap(PKCS8Of(rsa.get()), kWrappedVector, "vault-1");
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Text(), "vaultcrypto: 不是 P-256 私鑰");

  // A malformed wrapped key is reported before the private key is looked at.
  auto first = Unwrap(sec1, "AQID", "vault-1");
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().Is(ErrDecrypt));
}

// --- Labels and identifiers ---------------------------------------------------------------

TEST(Labels, LengthsAndCommonPrefix) {
  // The labels go into key derivation and into the sealed data. One changed character would make
  // everything stored under the old label impossible to open, so even the lengths are fixed here.
  struct Case {
    std::string_view label;
    size_t len;
  } cases[] = {{kKEKLabel, 18},   {kUserKeyLabel, 23},   {kPrivateKeyLabel, 26},
               {kWrapLabel, 19},  {kVaultKeyPrefix, 25}, {kVaultNamePrefix, 26},
               {kItemPrefix, 20}, {kSessionLabel, 32}};
  std::set<std::string_view> distinct;
  for (const auto& c : cases) {
    EXPECT_EQ(c.label.size(), c.len) << c.label;
    EXPECT_TRUE(c.label.starts_with(kLabelPrefix)) << c.label;
    distinct.insert(c.label);
  }
  // All eight must differ. If two purposes shared a label, a string sealed for one could be passed
  // off as the other.
  EXPECT_EQ(distinct.size(), 8u);
  EXPECT_EQ(kLabelPrefix.size(), 15u);
  // These three get an ID appended, and the colon marks where the fixed part ends.
  for (std::string_view p : {kVaultKeyPrefix, kVaultNamePrefix, kItemPrefix})
    EXPECT_TRUE(p.ends_with(":"));

  EXPECT_EQ(AADVaultKey("v-1"), "songguo-vault1/vault-key:v-1");
  EXPECT_EQ(AADVaultName("v-1"), "songguo-vault1/vault-name:v-1");
  EXPECT_EQ(AADItem("v-1", "i-2"), "songguo-vault1/item:v-1:i-2");
  // Empty IDs are not refused and both separators stay in place, so the parts keep their
  // positions.
  EXPECT_EQ(AADItem("", ""), "songguo-vault1/item::");
}

TEST(NewUUID, Version4LowerCaseHyphenated) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string u = NewUUID().value();
    ASSERT_EQ(u.size(), 36u);
    for (size_t j = 0; j < u.size(); ++j) {
      // The hyphens divide the 32 hex digits into groups of 8, 4, 4, 4 and 12, which gives 36
      // characters.
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(u[j], '-') << u;
      } else {
        EXPECT_TRUE((u[j] >= '0' && u[j] <= '9') || (u[j] >= 'a' && u[j] <= 'f')) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;
    // Position 19 holds the variant, whose two top bits are 10; that leaves the digits 8, 9, a and
    // b. Position 14, checked above, is the version.
    EXPECT_NE(std::string_view("89ab").find(u[19]), std::string_view::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(B64, StandardPaddedForm) {
  // This text shows both things that matter: its encoding contains a slash, where the standard and
  // URL alphabets differ, and four bytes leave two padding characters.
  EXPECT_EQ(B64(AsBytes("hi?>")), "aGk/Pg==");
  auto d = UnB64("aGk/Pg==");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(AsText(*d), "hi?>");
  // The same bytes in the URL alphabet, and below without padding. Both are refused, so each value
  // has one accepted spelling.
  EXPECT_FALSE(UnB64("aGk_Pg==").has_value());
  EXPECT_FALSE(UnB64("aGk/Pg").has_value());
}

}  // namespace
}  // namespace ks::vaultcrypto
