// The key stretching an encrypted PKCS#8 key asks for, read from its DER form before any
// passphrase is stretched, so that a hostile key cannot make decryption run for minutes.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace ks::vaultclient {

// How an EncryptedPrivateKeyInfo derives its key from the passphrase.
struct KeyKDF {
  enum class Kind {
    PBKDF2,  // PBES2 with PBKDF2
    Scrypt,  // PBES2 with scrypt
    PBE,     // the older PKCS#5 v1.5 and PKCS#12 schemes: one count of hash iterations
  };
  Kind kind = Kind::PBKDF2;
  // PBKDF2 and PBE: the iteration count (UINT64_MAX for a count that does not fit).
  uint64_t iterations = 0;
  // scrypt: the cost N, the block size r and the parallelization p (UINT64_MAX likewise).
  uint64_t n = 0, r = 0, p = 0;
};

// Encrypted keys that ask for more are refused: PBKDF2 and PBE counts above the vault's own
// iteration bound, scrypt with N·r·p above kMaxScryptWork (N = 2^20, r = 8, p = 1, which takes
// about as long as PBKDF2 at that bound).
inline constexpr uint64_t kMaxScryptWork = uint64_t{1} << 23;

// Reads the algorithm of a DER EncryptedPrivateKeyInfo (the whole input, strict DER: definite
// minimal lengths, positive minimal integers, nothing after the end). Errors name what is
// wrong or not supported.
Result<KeyKDF> ReadKeyKDF(std::span<const uint8_t> der);

// ReadKeyKDF and the bounds above: an error when the key cannot be read or asks for more.
Status CheckKeyKDF(std::span<const uint8_t> der);

}  // namespace ks::vaultclient
