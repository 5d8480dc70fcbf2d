// One-time-password parameters, otpauth:// links and codes.
#include "vaultcrypto/otp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "base/codec.h"
#include "base/strings.h"
#include "base/text.h"
#include "vaultcrypto/uri.h"

namespace ks::vaultcrypto {

// Turns user text or a link into an OTP record, writes a record back as a link, and computes its
// codes. ParseOTP checks the scheme, splits the link and passes the secret text to DecodeSecret;
// OTP::URI goes the other way through EncodeSecret. Both Code overloads reduce a time to a step
// number for codeAt, which does the HMAC and the truncation, and ItemOTP and ItemCode chain parser
// and code for a stored field. No mutable state outlives a call.
const Error ErrOTPLink("otpauth 連結格式錯誤");
const Error ErrOTPSecret("驗證碼金鑰不是有效的 Base32");
const Error ErrHOTPUnsupported("計數型驗證碼（HOTP）不支援");

namespace {

// Unicode upper-casing, one code point at a time (simple mapping, so "ı" becomes "I");
// invalid bytes become U+FFFD.
std::string toUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c = text::DecodeRune(s, i);
    text::AppendRune(out,
                     static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

// A decimal number as the common Atoi reads it: optional sign, digits only, no overflow.
std::optional<int64_t> parseDecimal(std::string_view s) { return ParseInt(s, /*allowPlus=*/true); }

// An unsigned 64-bit decimal number; text that is not one gives 0, and digits that overflow
// give the largest value (overflow is noticed before any later character is looked at).
uint64_t parseCounter(std::string_view s) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (s.empty()) return 0;
  uint64_t n = 0;
  for (char c : s) {
    // Digits read so far are dropped too, so "12x" gives 0, and so does "+5", since no sign is
    // accepted here.
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // The first test keeps n * 10 from wrapping before the second uses it. With n =
    // 1844674407370955161, a 5 still fits and gives exactly kMax, while a 6 returns kMax as the
    // clamp.
    if (n > kMax / 10 || n * 10 > kMax - d) return kMax;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

// --- Secrets ---

Result<SecretBytes> DecodeSecret(std::string_view text) {
  SecretBytes out;
  // Eight characters give at most five bytes and skipped characters give none, so the inserts in
  // flush never have to move key bytes to larger storage.
  out.reserve(text.size() * 5 / 8 + 5);
  std::array<uint8_t, 8> group{};
  size_t n = 0;  // characters in the current group
  // Packs a group of n five-bit values the way unpadded RFC 4648 decoding does: 2, 4, 5, 7
  // and 8 characters give 1, 2, 3, 4 and 5 bytes; a final group of 1, 3 or 6 gives none.
  // Values left over from an earlier group only reach bytes that are not kept.
  static constexpr std::array<size_t, 9> kBytesFor = {0, 0, 1, 0, 2, 3, 0, 4, 5};
  // "MY" is 12 and 24: 12 << 3 | 24 >> 2 = 96 | 6 = 0x66, one byte. The two low bits of the second
  // value are dropped unchecked, so "MZ" gives the same byte.
  auto flush = [&] {
    std::array<uint8_t, 5> b = {
        static_cast<uint8_t>(group[0] << 3 | group[1] >> 2),
        static_cast<uint8_t>(group[1] << 6 | group[2] << 1 | group[3] >> 4),
        static_cast<uint8_t>(group[3] << 4 | group[4] >> 1),
        static_cast<uint8_t>(group[4] << 7 | group[5] << 2 | group[6] >> 3),
        static_cast<uint8_t>(group[6] << 5 | group[7]),
    };
    out.insert(out.end(), b.begin(), b.begin() + static_cast<ptrdiff_t>(kBytesFor[n]));
    WipeMemory(b.data(), b.size());
    n = 0;
  };
  bool bad = false;
  for (size_t i = 0; i < text.size() && !bad;) {
    char32_t c = text::DecodeRune(text, i);
    // "=" is skipped wherever it stands and does not end the text: "MZ=XW6" reads as "MZXW6" and
    // gives three bytes.
    if (c == U' ' || c == U'\t' || c == U'-' || c == U'=' || c == U'\r' || c == U'\n') continue;
    c = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
    uint8_t v;
    if (c >= U'A' && c <= U'Z') {
      v = static_cast<uint8_t>(c - U'A');
    } else if (c >= U'2' && c <= U'7') {
      v = static_cast<uint8_t>(c - U'2' + 26);
    } else {
      bad = true;
      break;
    }
    group[n++] = v;
    if (n == group.size()) flush();
  }
  if (!bad && n > 0) flush();
  // A bad character breaks out of the loop instead of returning, so the failing path also passes
  // this wipe.
  WipeMemory(group.data(), group.size());
  // An empty out covers empty text, text of separators only, and a single character, which is too
  // short for a byte.
  if (bad || out.empty()) return Fail(ErrOTPSecret);
  return out;
}

SecretString EncodeSecret(std::span<const uint8_t> secret) {
  return codec::B32EncodeSecret(secret, /*pad=*/false);
}

// --- Links ---

Result<OTP> ParseOTP(std::string_view input) {
  std::string_view s = text::TrimSpace(input);
  OTP o;
  constexpr std::string_view kScheme = "otpauth://";
  // Text shorter than the scheme starts as false, which keeps s[i] in range below. Only ASCII
  // letters are folded, independent of locale.
  bool isLink = s.size() >= kScheme.size();
  for (size_t i = 0; isLink && i < kScheme.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    isLink = c == kScheme[i];
  }
  if (!isLink) {
    KS_TRY(secret, DecodeSecret(s));
    o.Secret = std::move(secret);
    return o;
  }

  auto link = SplitURI(s);
  if (!link) return Fail(ErrOTPLink);
  std::string type = text::ToLower(link->Host);
  if (type != "totp" && type != "hotp")
    return Fail(Cat("不支援的驗證碼類型 ", text::Quote(link->Host)));
  o.Type = type;

  std::string_view label = link->Path;
  if (!label.empty() && label.front() == '/') label.remove_prefix(1);
  // "/Site:bob" gives issuer "Site" and account "bob". The path is already percent-decoded, so
  // "%3A" splits as well; only the first colon counts and later ones stay in the account.
  if (size_t colon = label.find(':'); colon != std::string_view::npos) {
    o.Issuer = std::string(text::TrimSpace(label.substr(0, colon)));
    o.Account = std::string(text::TrimSpace(label.substr(colon + 1)));
  } else {
    o.Account = std::string(text::TrimSpace(label));
  }

  codec::Query q = codec::ParseQuery(link->RawQuery);
  // Declared after q, so it is destroyed first, while the values still exist, and it covers every
  // return below.
  QueryWiper wipeQuery{q};
  // From here on only q may be read; the raw text, which contains the secret, is gone.
  WipeMemory(link->RawQuery.data(), link->RawQuery.capacity());

  if (std::string issuer = q.Get("issuer"); !issuer.empty()) o.Issuer = std::move(issuer);

  {
    SecretString secretText(q.Get("secret"));
    KS_TRY(secret, DecodeSecret(secretText.view()));
    o.Secret = std::move(secret);
  }

  if (std::string alg = toUpper(q.Get("algorithm")); !alg.empty()) {
    if (alg != "SHA1" && alg != "SHA256" && alg != "SHA512")
      return Fail(Cat("不支援的演算法 ", text::Escape(alg)));
    o.Algorithm = std::move(alg);
  }
  // Must run before the Steam block, whose 5 replaces whatever was read here. A refused value such
  // as digits=9 leaves the default 6.
  if (auto d = parseDecimal(q.Get("digits")); d && *d >= 6 && *d <= 8) o.Digits = *d;
  if (auto p = parseDecimal(q.Get("period")); p && *p >= 1 && *p <= 300) o.Period = *p;
  if (std::string c = q.Get("counter"); !c.empty()) o.Counter = parseCounter(c);

  // Tested after the issuer is settled, so "Steam" counts whether it came from the label or from
  // the issuer parameter.
  if (text::EqualFold(q.Get("encoder"), "steam") || text::EqualFold(o.Issuer, "steam")) {
    o.Steam = true;
    o.Digits = 5;
  }
  return o;
}

std::string OTP::URI() const {
  std::string label = Issuer.empty() ? Account : Cat(Issuer, ":", Account);
  const SecretString secret = EncodeSecret(Secret);
  // Keys in ascending byte order.
  std::vector<std::string> pairs;
  if (!Algorithm.empty() && Algorithm != "SHA1")
    pairs.push_back(Cat("algorithm=", codec::QueryEscape(Algorithm)));
  if (Type == "hotp") pairs.push_back(Cat("counter=", Counter));
  // Steam records need no digits key, because ParseOTP sets 5 again when it sees encoder=steam.
  if (Digits != 0 && Digits != 6 && !Steam) pairs.push_back(Cat("digits=", Digits));
  if (Steam) pairs.push_back("encoder=steam");
  if (!Issuer.empty()) pairs.push_back(Cat("issuer=", codec::QueryEscape(Issuer)));
  if (Period != 0 && Period != 30) pairs.push_back(Cat("period=", Period));
  std::string out =
      Cat("otpauth://", Type.empty() ? std::string_view("totp") : std::string_view(Type), "/",
          codec::PathEscape(label), "?");
  for (const auto& p : pairs) {
    out += p;
    out += '&';
  }
  // "secret" sorts after every key above, so appending it last keeps the byte order, and each
  // earlier pair has already ended in "&".
  out += "secret=";
  out += secret.view();  // Base32 needs no escaping
  return out;
}

// --- Codes ---

int64_t OTP::StepSeconds() const { return Period < 1 ? 30 : Period; }

int64_t OTP::SecondsLeft(Clock::time_point t) const {
  return SecondsLeft(std::chrono::floor<std::chrono::seconds>(t));
}

int64_t OTP::SecondsLeft(std::chrono::sys_seconds t) const {
  int64_t p = StepSeconds();
  // At 59 s with a 30 s step r is 29 and one second is left; at 60 s r is 0 and all 30 are. Before
  // 1970 the remainder is negative: -1 becomes 29, again one second left.
  int64_t r = t.time_since_epoch().count() % p;
  if (r < 0) r += p;
  return p - r;
}

Result<std::string> OTP::Code(Clock::time_point t) const {
  return Code(std::chrono::floor<std::chrono::seconds>(t));
}

Result<std::string> OTP::Code(std::chrono::sys_seconds t) const {
  if (Type == "hotp") return Fail(ErrHOTPUnsupported);
  return codeAt(static_cast<uint64_t>(t.time_since_epoch().count() / StepSeconds()));
}

Result<std::string> OTP::codeAt(uint64_t counter) const {
  const EVP_MD* md = nullptr;
  if (Algorithm.empty() || Algorithm == "SHA1") {
    md = EVP_sha1();
  } else if (Algorithm == "SHA256") {
    md = EVP_sha256();
  } else if (Algorithm == "SHA512") {
    md = EVP_sha512();
  } else {
    return Fail(Cat("不支援的演算法 ", text::Escape(Algorithm)));
  }
  std::array<uint8_t, 8> msg{};
  // The counter is hashed as eight big-endian bytes: 1 becomes seven zero bytes and then 01.
  for (int i = 7; i >= 0; --i) {
    msg[static_cast<size_t>(i)] = static_cast<uint8_t>(counter & 0xff);
    counter >>= 8;
  }
  std::array<uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int macLen = 0;
  static const uint8_t kNoKey = 0;  // HMAC wants a pointer even for an empty key
  // The size test comes first because the length is narrowed to int in the call. At least 20 bytes
  // are needed since the offset below reaches 15 and four bytes are read from there, up to index
  // 18.
  if (Secret.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      HMAC(md, Secret.empty() ? &kNoKey : Secret.data(), static_cast<int>(Secret.size()),
           msg.data(), msg.size(), mac.data(), &macLen) == nullptr ||
      macLen < 20) {
    return Fail("vaultcrypto: HMAC 計算失敗");
  }
  // The low four bits of the last byte choose where to read, and 0x7f clears the top bit, leaving
  // 31 bits. Bytes 80 00 00 05 give v = 5, which six digits show as "000005".
  size_t off = mac[macLen - 1] & 0x0f;
  uint32_t v = static_cast<uint32_t>(mac[off] & 0x7f) << 24 |
               static_cast<uint32_t>(mac[off + 1]) << 16 |
               static_cast<uint32_t>(mac[off + 2]) << 8 | static_cast<uint32_t>(mac[off + 3]);
  WipeMemory(mac.data(), mac.size());

  if (Steam) {
    std::string code;
    // Base-26 digits, lowest first: v = 27 gives index 1, then 1, then three zeros, so "33222".
    for (int i = 0; i < 5; ++i) {
      code.push_back(kSteamAlphabet[v % kSteamAlphabet.size()]);
      v /= static_cast<uint32_t>(kSteamAlphabet.size());
    }
    return code;
  }
  int64_t digits = Digits < 1 ? 6 : Digits;
  // v has at most ten decimal digits, so from ten digits on the modulus changes nothing;
  // the width is bounded so that a record built by hand cannot ask for a huge text.
  uint64_t value = v;
  if (digits < 10) {
    uint64_t mod = 1;
    for (int64_t i = 0; i < digits; ++i) mod *= 10;
    value %= mod;
  }
  return ZeroPad(static_cast<int64_t>(value), static_cast<int>(std::min<int64_t>(digits, 64)));
}

// --- The totp command's pieces ---

Result<OTP> ItemOTP(std::string_view totpField, std::string_view title) {
  if (totpField.empty()) return Fail(Cat("「", text::Escape(title), "」沒有設定驗證碼"));
  return ParseOTP(totpField);
}

Result<std::string> ItemCode(std::string_view totpField, std::string_view title,
                             Clock::time_point now) {
  KS_TRY(o, ItemOTP(totpField, title));
  return o.Code(now);
}

std::string WatchLine(std::string_view title, std::string_view code, int64_t secondsLeft) {
  std::string secs = Cat(secondsLeft);
  // The size test also keeps 2 - size from wrapping. 5 becomes " 5", while 100 keeps its three
  // columns.
  if (secs.size() < 2) secs.insert(0, 2 - secs.size(), ' ');
  return Cat("\r", text::Escape(title), "  ", code, "  剩 ", secs, " 秒 ");
}

}  // namespace ks::vaultcrypto
