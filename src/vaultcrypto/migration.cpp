// Google Authenticator transfer links and the protocol-buffers wire reader they need.
#include "vaultcrypto/migration.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/codec.h"
#include "base/secret.h"
#include "base/text.h"
#include "vaultcrypto/uri.h"

namespace ks::vaultcrypto {

const Error ErrNotMigration("不是 Google Authenticator 轉移碼");
const Error ErrMigrationCorrupt("轉移碼資料損毀");
const Error ErrMigrationMD5("不支援 MD5 驗證碼");

namespace {

constexpr std::string_view kScheme = "otpauth-migration";

// Wire types of the protocol-buffers encoding.
enum Wire : int { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// Reads a varint at pos and moves pos past it: seven bits a byte, least significant first,
// at most ten bytes, the tenth 0 or 1 (so no bit is shifted beyond the 64th). False when it
// runs past the end or breaks either rule.
bool readVarint(std::span<const uint8_t> b, size_t& pos, uint64_t& out) {
  uint64_t v = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (pos >= b.size()) return false;
    const uint8_t c = b[pos++];
    if (i == 9 && c > 1) return false;
    v |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
    if ((c & 0x80) == 0) {
      out = v;
      return true;
    }
  }
  return false;
}

bool equalASCIIFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

Status eachField(std::span<const uint8_t> bytes, const FieldVisitor& visit) {
  const size_t size = bytes.size();
  size_t pos = 0;
  while (pos < size) {
    uint64_t key = 0;
    if (!readVarint(bytes, pos, key)) return Fail(ErrMigrationCorrupt);
    const uint64_t field = key >> 3;
    const int wire = static_cast<int>(key & 7);
    Status visited = Ok();
    switch (wire) {
      case kVarint: {
        uint64_t value = 0;
        if (!readVarint(bytes, pos, value)) return Fail(ErrMigrationCorrupt);
        visited = visit(field, wire, value, {});
        break;
      }
      case kFixed64:
        if (size - pos < 8) return Fail(ErrMigrationCorrupt);
        pos += 8;
        break;
      case kLengthDelimited: {
        uint64_t len = 0;
        if (!readVarint(bytes, pos, len) || len > size - pos) return Fail(ErrMigrationCorrupt);
        const std::span<const uint8_t> contents = bytes.subspan(pos, static_cast<size_t>(len));
        pos += static_cast<size_t>(len);
        visited = visit(field, wire, 0, contents);
        break;
      }
      case kFixed32:
        if (size - pos < 4) return Fail(ErrMigrationCorrupt);
        pos += 4;
        break;
      default:  // groups (3, 4) and the unused 6 and 7
        return Fail(ErrMigrationCorrupt);
    }
    if (!visited) return visited;
  }
  return Ok();
}

Result<OTP> parseOtpParameters(std::span<const uint8_t> bytes) {
  OTP o;
  bool unsupportedAlgorithm = false;
  KS_CHECK(eachField(
      bytes, [&](uint64_t field, int, uint64_t value, std::span<const uint8_t> b) -> Status {
        switch (field) {
          case 1:
            o.Secret.assign(b.begin(), b.end());
            break;
          case 2:
            o.Account = std::string(AsText(b));
            break;
          case 3:
            o.Issuer = std::string(AsText(b));
            break;
          case 4:
            if (value <= 1) {
              o.Algorithm = "SHA1";
            } else if (value == 2) {
              o.Algorithm = "SHA256";
            } else if (value == 3) {
              o.Algorithm = "SHA512";
            } else {
              unsupportedAlgorithm = true;  // MD5 (4) or a value this format does not define
            }
            break;
          case 5:
            o.Digits = value == 2 ? 8 : 6;
            break;
          case 6:
            o.Type = value == 1 ? "hotp" : "totp";
            break;
          case 7:
            o.Counter = value;
            break;
          default:
            break;
        }
        return Ok();
      }));
  if (unsupportedAlgorithm) return Fail(ErrMigrationMD5);
  // Exports name an account "Issuer:account"; the issuer is kept on its own.
  if (!o.Issuer.empty() && o.Account.size() > o.Issuer.size() && o.Account.starts_with(o.Issuer) &&
      o.Account[o.Issuer.size()] == ':') {
    o.Account =
        std::string(text::TrimSpace(std::string_view(o.Account).substr(o.Issuer.size() + 1)));
  }
  return o;
}

Result<std::vector<OTP>> ParseMigration(std::string_view input) {
  auto link = SplitURI(text::TrimSpace(input));
  if (!link || !equalASCIIFold(link->Scheme, kScheme)) return Fail(ErrNotMigration);

  codec::Query q = codec::ParseQuery(link->RawQuery);
  QueryWiper wipeQuery{q};
  WipeMemory(link->RawQuery.data(), link->RawQuery.capacity());
  const SecretString data(q.Get("data"));

  // Padding is often lost when a link is copied; the rest of the text must be exact.
  Result<SecretBytes> payload = codec::B64DecodeSecret(data.view());
  if (!payload) {
    std::string_view unpadded = data.view();
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.remove_suffix(1);
    payload = codec::B64DecodeRawSecret(unpadded);
    if (!payload) return Fail(ErrMigrationCorrupt);
  }

  std::vector<OTP> out;
  KS_CHECK(eachField(*payload,
                     [&out](uint64_t field, int, uint64_t, std::span<const uint8_t> b) -> Status {
                       if (field != 1) return Ok();
                       KS_TRY(o, parseOtpParameters(b));
                       out.push_back(std::move(o));
                       return Ok();
                     }));
  return out;
}

}  // namespace ks::vaultcrypto
