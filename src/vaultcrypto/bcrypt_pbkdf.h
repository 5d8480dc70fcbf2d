// bcrypt_pbkdf, the key derivation of OpenSSH's private-key format, and the Blowfish cipher it
// is built on (with the "expensive" key schedule of bcrypt). Only encryption is needed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace ks::vaultcrypto {

// Blowfish with 16 rounds. The state is key material: it is wiped when the object dies.
class Blowfish {
 public:
  // The initial state: the subkeys from the digits of pi, no key applied.
  Blowfish();
  ~Blowfish();
  Blowfish(const Blowfish&) = delete;
  Blowfish& operator=(const Blowfish&) = delete;

  // Encrypts one 64-bit block held as two big-endian words.
  void Encrypt(uint32_t& left, uint32_t& right) const;

  // The two steps of the expensive key schedule: the subkeys mixed with key, then rebuilt by
  // encrypting a running block that is mixed with data (Expand) or left as it is (Expand0).
  // data and key are read cyclically; neither may be empty. Expand0 on the initial state is
  // Blowfish's standard key schedule.
  void Expand(std::span<const uint8_t> data, std::span<const uint8_t> key);
  void Expand0(std::span<const uint8_t> key);

 private:
  void mixKey(std::span<const uint8_t> key);
  void rebuild(std::span<const uint8_t> data);
  std::array<uint32_t, 18> p_;
  std::array<std::array<uint32_t, 256>, 4> s_;
};

// Derives out.size() bytes (1 to 1024) from a passphrase and salt with the given number of
// rounds (at least 1), as OpenSSH's bcrypt_pbkdf does. The cost grows linearly with rounds
// and with the output size in 32-byte blocks; callers cap rounds for outside input. An empty
// passphrase, salt or output, zero rounds or a salt over 1 MiB is an error.
Status BcryptPBKDF(std::string_view passphrase, std::span<const uint8_t> salt, uint32_t rounds,
                   std::span<uint8_t> out);

}  // namespace ks::vaultcrypto
