// Feeds arbitrary input to Open (fixed key and label) and to Unwrap (a fixed P-256 private
// key; the input is split into the wrapped text and the vault ID). Each gets the input both as
// text and as the Base64 of its bytes, so the binary layout behind the decoder is reached too.
// Neither may crash, leak, or fail with anything but ErrDecrypt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vaultcrypto/envelope.h"

namespace {

using ks::vaultcrypto::ErrDecrypt;

constexpr std::string_view kLabel = "songguo-vault1/item:v:i";

// A fixed P-256 recipient (PKCS#8 DER), so that seeds wrapped to it reach the decryption.
const ks::Bytes& recipient() {
  static const ks::Bytes der = [] {
    constexpr std::string_view hex =
        "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b02010104201234567890abcdef"
        "1234567890abcdef1234567890abcdef1234567890abcdefa14403420004471c3e758c4904285bba7e53118ed0"
        "f524adeb0757d25bd2f8e7b0d76dfa714cdd520f7aca8a8b917acc37f51de8f0c9bbe3ad858382e702dc25a12d"
        "09f7a858";
    auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    ks::Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      b.push_back(static_cast<uint8_t>(nib(hex[i]) * 16 + nib(hex[i + 1])));
    return b;
  }();
  return der;
}

void checkOpen(std::string_view sealed) {
  static const ks::Bytes key(32, 0x5a);
  auto opened = ks::vaultcrypto::Open(key, sealed, kLabel);
  if (!opened) {
    if (!opened.error().Is(ErrDecrypt)) std::abort();
    return;
  }
  // Whatever opened must seal and open again to the same bytes.
  auto again = ks::vaultcrypto::Seal(key, *opened, kLabel);
  if (!again) std::abort();
  auto back = ks::vaultcrypto::Open(key, *again, kLabel);
  if (!back || *back != *opened) std::abort();
}

void checkUnwrap(std::string_view wrapped, std::string_view vaultID) {
  auto k = ks::vaultcrypto::Unwrap(recipient(), wrapped, vaultID);
  if (!k && !k.error().Is(ErrDecrypt)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string encoded = ks::vaultcrypto::B64({data, size});
  checkOpen(in);
  checkOpen(encoded);

  if (size == 0) return 0;
  // The first byte chooses where the vault ID starts in the rest.
  std::string_view rest = in.substr(1);
  size_t cut = (static_cast<size_t>(data[0]) * rest.size()) / 255;
  std::string_view wrapped = rest.substr(0, cut);
  std::string_view vaultID = rest.substr(cut);
  checkUnwrap(wrapped, vaultID);
  checkUnwrap(ks::vaultcrypto::B64(ks::AsBytes(wrapped)), vaultID);
  return 0;
}
