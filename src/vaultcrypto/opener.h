// Opening many sealed strings in a row: one AES-256-GCM cipher, fetched once, and one cipher
// context reused for every string, so that decrypting a whole cache does not pay for a
// cipher lookup and a context allocation per item.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace ks::vaultcrypto {

// Open of the envelope with a reusable context. Results are those of Open: ErrDecrypt for
// every malformed, mislabelled, tampered or wrongly keyed input, the key-length message for
// a key other than 32 bytes (checked after the format). Not for use by several threads.
class Opener {
 public:
  Opener();
  ~Opener();
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;

  // Opens sealed into out, reusing out's storage; on failure out is left empty.
  Status OpenInto(std::span<const uint8_t> key, std::string_view sealed, std::string_view label,
                  SecretBytes& out);
  Result<SecretBytes> Open(std::span<const uint8_t> key, std::string_view sealed,
                           std::string_view label);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ks::vaultcrypto
