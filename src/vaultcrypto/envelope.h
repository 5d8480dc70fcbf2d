// The cryptographic envelope of all vault data: password stretching, key derivation,
// sealed strings, and vault keys wrapped to the account's P-256 key pair. Every layout and
// label here is a data format shared with the service's other clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace ks::vaultcrypto {

// Labels: constants of the data format, the same in every client.
inline constexpr std::string_view kLabelPrefix = "songguo-vault1/";  // 15 bytes, common to all
inline constexpr std::string_view kKEKLabel = "songguo-vault1/kek";
inline constexpr std::string_view kUserKeyLabel = "songguo-vault1/user-key";
inline constexpr std::string_view kPrivateKeyLabel = "songguo-vault1/private-key";
inline constexpr std::string_view kWrapLabel = "songguo-vault1/wrap";
inline constexpr std::string_view kVaultKeyPrefix = "songguo-vault1/vault-key:";
inline constexpr std::string_view kVaultNamePrefix = "songguo-vault1/vault-name:";
inline constexpr std::string_view kItemPrefix = "songguo-vault1/item:";
inline constexpr std::string_view kSessionLabel = "songguo-vault1/cli-session-token";

// "vaultcrypto: 解密失敗（金鑰錯誤或資料被竄改）": the one answer for every input of Open and
// Unwrap that is malformed, mislabelled, tampered with or under the wrong key.
extern const Error ErrDecrypt;

// The highest PBKDF2 iteration count accepted from an account record (the service's own
// clients use 600,000); a higher count is refused before any work, so that a record cannot
// hold the command for hours.
inline constexpr int64_t kMaxIterations = 10000000;

// PBKDF2-HMAC-SHA-256 of the NFKC-normalized password; 32 bytes.
Result<SecretBytes> MasterKey(std::string_view password, std::span<const uint8_t> salt,
                              int64_t iterations);
// HKDF-SHA-256 (extract with salt, empty salt = zeros; expand with info), 32 bytes.
SecretBytes derive(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                   std::string_view info);
SecretBytes KEK(std::span<const uint8_t> master);
// 32 bytes from the system's random source; "vaultcrypto: 無法取得隨機數" when it fails.
Result<SecretBytes> RandomKey();

// Fills out with random bytes; false when the source fails.
bool RandomBytes(std::span<uint8_t> out);

// Sealed string, version 1: B64(0x01 | nonce(12) | AES-256-GCM(plaintext) | tag(16)),
// the label as additional data, under a 32-byte key.
inline constexpr size_t kKeyLen = 32;
inline constexpr size_t kNonceLen = 12;
inline constexpr size_t kTagLen = 16;
inline constexpr uint8_t kSealVersion = 0x01;
inline constexpr size_t kSealHeader = 1 + kNonceLen;       // 13
inline constexpr size_t kSealMin = kSealHeader + kTagLen;  // 29
// "vaultcrypto: 金鑰必須是 32 bytes，收到 %d": a key of another length.
Error KeyLengthError(size_t n);

Result<std::string> Seal(std::span<const uint8_t> key, std::span<const uint8_t> plaintext,
                         std::string_view label);
Result<std::string> SealWithNonce(std::span<const uint8_t> key, std::span<const uint8_t> plaintext,
                                  std::string_view label, std::span<const uint8_t> nonce);
Result<SecretBytes> Open(std::span<const uint8_t> key, std::string_view sealed,
                         std::string_view label);

// An EVP_PKEY of a P-256 key pair or public key, freed on destruction.
struct PKey;
struct PKeyDeleter {
  void operator()(PKey* k) const;
};
using PKeyPtr = std::unique_ptr<PKey, PKeyDeleter>;

// DER SubjectPublicKeyInfo / PKCS#8: "vaultcrypto: 公鑰格式錯誤: %w" and
// "vaultcrypto: 不是 P-256 公鑰"; "vaultcrypto: 私鑰格式錯誤: %w" and "vaultcrypto: 不是 P-256
// 私鑰".
Result<PKeyPtr> ParsePublicKey(std::span<const uint8_t> der);
Result<PKeyPtr> ParsePrivateKey(std::span<const uint8_t> der);

// Wrapped vault key, version 2: B64(0x02 | ephemeral SPKI(91) | nonce(12) | GCM(key) | tag).
// Errors: ErrDecrypt for a malformed wrapped key (checked first), then the private-key
// parser's error unchanged, then ErrDecrypt for everything else.
Result<SecretBytes> Unwrap(std::span<const uint8_t> privateKeyDER, std::string_view wrapped,
                           std::string_view vaultID);
// The same with a private key parsed once by ParsePrivateKey, for unwrapping many vault keys;
// a null key gives ErrDecrypt.
Result<SecretBytes> Unwrap(const PKeyPtr& privateKey, std::string_view wrapped,
                           std::string_view vaultID);
// The inverse, as the service and the other clients make wrapped keys.
Result<std::string> Wrap(std::span<const uint8_t> publicKeyDER, std::span<const uint8_t> vaultKey,
                         std::string_view vaultID);

// A fresh P-256 key pair: PKCS#8 DER private key and SPKI DER public key (for the service's
// account set-up and for tests).
struct KeyPair {
  SecretBytes privateDER;
  Bytes publicDER;
};
Result<KeyPair> GenerateKeyPair();

std::string AADVaultKey(std::string_view vaultID);
std::string AADVaultName(std::string_view vaultID);
std::string AADItem(std::string_view vaultID, std::string_view itemID);

// Standard padded Base64, as every Base64 field of the account and vault records.
std::string B64(std::span<const uint8_t> b);
Result<Bytes> UnB64(std::string_view s);

// A random version-4 UUID in lower-case hyphenated form; "vaultcrypto: 無法取得隨機數" when
// the random source fails.
Result<std::string> NewUUID();

}  // namespace ks::vaultcrypto
