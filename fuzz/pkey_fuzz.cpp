// Feeds arbitrary DER to ParsePublicKey (first byte 0) or ParsePrivateKey (any other first
// byte), and holds each to OpenSSL's generic decoders: the parser accepts exactly the
// agreement keys (EC, X25519) that d2i_PUBKEY / d2i_PKCS8_PRIV_KEY_INFO read whole (and, for an
// EC private key, whose scalar passes OpenSSL's check), whichever way it reads them. Its short ways
// for the common layouts may neither crash nor accept what the generic way refuses, nor the other
// way round.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vaultcrypto/envelope.h"

namespace {

bool isAgreementKey(const EVP_PKEY* key) {
  return key != nullptr && (EVP_PKEY_is_a(key, "EC") || EVP_PKEY_is_a(key, "X25519"));
}

bool genericPublic(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  EVP_PKEY* k = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  const bool ok = k != nullptr && p == der.data() + der.size() && isAgreementKey(k);
  EVP_PKEY_free(k);
  return ok;
}

bool genericPrivate(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  bool ok = p8 != nullptr && p == der.data() + der.size();
  EVP_PKEY* k = ok ? EVP_PKCS82PKEY(p8) : nullptr;
  ok = ok && isAgreementKey(k);
  if (ok && EVP_PKEY_is_a(k, "EC")) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr);
    ok = ctx != nullptr && EVP_PKEY_private_check(ctx) == 1;
    EVP_PKEY_CTX_free(ctx);
  }
  EVP_PKEY_free(k);
  PKCS8_PRIV_KEY_INFO_free(p8);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> der(data + 1, size - 1);
  const bool isPublic = data[0] == 0;
  const bool parsed = isPublic ? ks::vaultcrypto::ParsePublicKey(der).has_value()
                               : ks::vaultcrypto::ParsePrivateKey(der).has_value();
  const bool generic = isPublic ? genericPublic(der) : genericPrivate(der);
  ERR_clear_error();
  if (parsed != generic) std::abort();
  return 0;
}
