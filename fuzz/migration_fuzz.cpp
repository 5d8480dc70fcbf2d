// Fuzzes the transfer-link reader. The first byte chooses how the rest is read: as the link
// text itself, or as a payload that is put into a well-formed link first, so that the wire
// reader is reached without the fuzzer having to find Base64. Any input either fails with
// one of the reader's errors or gives records that hold the reader's invariants and read back
// the same when written out again as a payload.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.h"
#include "vaultcrypto/migration.h"

namespace {

using ks::vaultcrypto::OTP;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void bytesField(std::string& out, uint64_t field, std::string_view b) {
  varint(out, field << 3 | 2);
  varint(out, b.size());
  out += b;
}

void varintField(std::string& out, uint64_t field, uint64_t v) {
  varint(out, field << 3);
  varint(out, v);
}

// The records written back as a payload, with the values the reader maps them from.
std::string encode(const std::vector<OTP>& records) {
  std::string payload;
  for (const OTP& o : records) {
    std::string block;
    bytesField(block, 1,
               std::string_view(reinterpret_cast<const char*>(o.Secret.data()), o.Secret.size()));
    bytesField(block, 2, o.Account);
    bytesField(block, 3, o.Issuer);
    varintField(block, 4, o.Algorithm == "SHA256" ? 2 : o.Algorithm == "SHA512" ? 3 : 1);
    varintField(block, 5, o.Digits == 8 ? 2 : 1);
    varintField(block, 6, o.Type == "hotp" ? 1 : 2);
    varintField(block, 7, o.Counter);
    bytesField(payload, 1, block);
  }
  return payload;
}

std::string linkOf(std::string_view payload) {
  return "otpauth-migration://offline?data=" +
         ks::codec::QueryEscape(ks::codec::B64Encode(
             {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ks::vaultcrypto;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string link = data[0] & 1 ? linkOf(rest) : std::string(rest);

  auto parsed = ParseMigration(link);
  if (!parsed) {
    const ks::Error& e = parsed.error();
    check(e.Is(ErrNotMigration) || e.Is(ErrMigrationCorrupt) || e.Is(ErrMigrationMD5));
    // A payload in a well-formed link is always a transfer link.
    if (data[0] & 1) check(!e.Is(ErrNotMigration));
    return 0;
  }
  for (const OTP& o : *parsed) {
    check(o.Type == "totp" || o.Type == "hotp");
    check(o.Algorithm == "SHA1" || o.Algorithm == "SHA256" || o.Algorithm == "SHA512");
    check(o.Digits == 6 || o.Digits == 8);
    check(o.Period == 30 && !o.Steam);
  }

  // Written back, the records read the same, unless a name still starts with its issuer and
  // ":" (the prefix would be taken off once more).
  bool prefixFree = true;
  for (const OTP& o : *parsed) {
    if (!o.Issuer.empty() && o.Account.starts_with(o.Issuer + ":")) prefixFree = false;
  }
  if (prefixFree) {
    auto again = ParseMigration(linkOf(encode(*parsed)));
    check(again.has_value() && *again == *parsed);
  }
  return 0;
}
