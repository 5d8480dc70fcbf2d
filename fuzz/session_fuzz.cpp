// Fuzzes the unlock session value (KESTROVA_SESSION) and the sealed user key beside it in
// session.json: the input's first line is the value, the rest the sealed text. A value that
// decodes encodes back to text that decodes to the same key; a 32-byte key opens the sealed
// text or fails with ErrDecrypt, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/codec.h"
#include "vaultcrypto/envelope.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string_view value = in.substr(0, nl);
  const std::string_view sealed =
      nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  auto key = ks::codec::B64URLDecodeRawSecret(value);
  if (!key) return 0;
  auto again = ks::codec::B64URLDecodeRawSecret(ks::codec::B64URLEncodeRaw(*key));
  check(again.has_value() && *again == *key);
  if (key->size() != 32) return 0;
  auto opened = ks::vaultcrypto::Open(*key, sealed, ks::vaultcrypto::kSessionLabel);
  check(opened.has_value() || opened.error().Is(ks::vaultcrypto::ErrDecrypt));
  return 0;
}
