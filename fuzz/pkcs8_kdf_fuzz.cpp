// Fuzzes the reader of an encrypted PKCS#8 key's key derivation: any bytes are refused with a
// text or give the parameters of one kind only, CheckKeyKDF agrees with the bounds, and a key
// within a small cost (here, not the reader's bound) goes on to OpenSSL's decryption as the
// key reader hands it over, wrapped in its PEM armour.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/codec.h"
#include "base/strings.h"
#include "vaultclient/pkcs8_kdf.h"
#include "vaultclient/sshkeys.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// What the harness lets OpenSSL stretch: enough to reach decryption, cheap per run.
constexpr uint64_t kFuzzIterations = 16;
constexpr uint64_t kFuzzScryptWork = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ks::vaultclient;
  if (size > 16 * 1024) return 0;
  const std::span<const uint8_t> der(data, size);
  ks::Result<KeyKDF> k = ReadKeyKDF(der);
  const ks::Status bounded = CheckKeyKDF(der);
  if (!k) {
    check(!k.error().Text().empty());
    check(!bounded && bounded.error().Text() == k.error().Text());
    return 0;
  }
  bool cheap = false;
  if (k->kind == KeyKDF::Kind::Scrypt) {
    check(k->iterations == 0 && k->n > 0 && k->r > 0 && k->p > 0);
    const bool fits = k->n <= kMaxScryptWork && k->r <= kMaxScryptWork && k->p <= kMaxScryptWork;
    check(!fits || bounded.has_value() == (k->n * k->r * k->p <= kMaxScryptWork));
    cheap = fits && k->n * k->r * k->p <= kFuzzScryptWork;
  } else {
    check(k->n == 0 && k->r == 0 && k->p == 0 && k->iterations > 0);
    check(bounded.has_value() == (k->iterations <= 10000000));
    cheap = k->iterations <= kFuzzIterations;
  }
  if (!cheap) return 0;
  const std::string text =
      ks::Cat("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", ks::codec::B64Encode(der),
              "\n-----END ENCRYPTED PRIVATE KEY-----\n");
  ks::Result<SSHPublicKey> pub = ReadPublicHalf(text, "correct horse");
  if (!pub) check(!pub.error().Text().empty());
  return 0;
}
