// Reading SSH private keys held as text: the OpenSSH private-key format ("BEGIN OPENSSH
// PRIVATE KEY", unencrypted or encrypted with bcrypt and AES in CTR or CBC mode) and the PEM
// forms OpenSSL reads (PKCS#1 RSA, SEC1 EC, PKCS#8, encrypted or not), for Ed25519, RSA and
// ECDSA on the NIST curves. The reader gives the public half in SSH wire form, or the whole
// key as an OpenSSL EVP_PKEY for signing.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace ks::vaultclient {

// The key is encrypted and no passphrase was given.
extern const Error ErrKeyNeedsPassphrase;

// Hostile key texts cost at most this much: longer texts are refused before decoding, and
// encrypted OpenSSH keys with more bcrypt rounds than kMaxKeyRounds (and encrypted PKCS#8 keys
// beyond the bounds of CheckKeyKDF) are refused before the passphrase is stretched.
inline constexpr size_t kMaxKeyText = 256 * 1024;
inline constexpr uint32_t kMaxKeyRounds = 1024;

// A public key: its type name ("ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...) and its
// SSH wire encoding (the blob that authorized_keys lines hold in Base64).
struct SSHPublicKey {
  std::string Type;
  Bytes Blob;
};

// "type base64" of the key, as the first two fields of an authorized_keys line.
std::string AuthorizedKey(const SSHPublicKey& key);

// The public half of a private key text (surrounding white space ignored). The passphrase
// is used only when the key is encrypted. Errors: ErrKeyNeedsPassphrase for an encrypted key
// and an empty passphrase; otherwise a text saying what is wrong (a wrong passphrase, an
// unsupported cipher or key type, a malformed key), never holding key material.
Result<SSHPublicKey> ReadPublicHalf(std::string_view keyText, std::string_view passphrase);

struct EVPKeyFree {
  void operator()(EVP_PKEY* k) const;
};
using EVPKey = std::unique_ptr<EVP_PKEY, EVPKeyFree>;

// The public half of an OpenSSL key (Ed25519, RSA, or ECDSA on one of the NIST curves).
Result<SSHPublicKey> PublicKeyOf(const EVP_PKEY* key);

// The whole private key as an OpenSSL key (for EVP_DigestSign), with the same inputs and
// errors as ReadPublicHalf.
Result<EVPKey> ReadPrivateKey(std::string_view keyText, std::string_view passphrase);

}  // namespace ks::vaultclient
