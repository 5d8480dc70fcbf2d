// The vault envelope on OpenSSL 3 libcrypto: PBKDF2 (PKCS5_PBKDF2_HMAC) and HKDF (EVP_KDF),
// AES-256-GCM through EVP_CIPHER, P-256 ECDH through EVP_PKEY_derive.
//
// Every operation starts by clearing the thread's OpenSSL error queue, so a reason text taken
// from it belongs to this operation. Nothing here keeps global state: each call fetches and
// frees its own contexts, so all of it can run on any thread.
#include "vaultcrypto/envelope.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/codec.h"
#include "base/strings.h"
#include "base/text.h"

namespace ks::vaultcrypto {

const Error ErrDecrypt("vaultcrypto: 解密失敗（金鑰錯誤或資料被竄改）");

struct PKey {
  EVP_PKEY* k = nullptr;
};

void PKeyDeleter::operator()(PKey* p) const {
  if (p == nullptr) return;
  EVP_PKEY_free(p->k);
  delete p;
}

namespace {

constexpr uint8_t kWrapVersion = 0x02;
constexpr size_t kSPKILen = 91;                           // P-256, uncompressed point
constexpr size_t kWrapHeader = 1 + kSPKILen + kNonceLen;  // 104
constexpr size_t kWrapMin = kWrapHeader + kTagLen;        // 120
// What a failing random source is reported as.
constexpr char kNoRandomText[] = "vaultcrypto: 無法取得隨機數";
// EVP update calls take an int length; longer inputs go in pieces of this size.
constexpr size_t kChunk = size_t{1} << 30;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PKeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct EvpPKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;
using EvpPKey = std::unique_ptr<EVP_PKEY, EvpPKeyFree>;

// The reason text of the first error OpenSSL queued (the root cause; later entries only say
// where it surfaced), or fallback when there is none. Clears the queue.
std::string opensslReason(std::string_view fallback) {
  unsigned long e = ERR_peek_error();
  const char* r = e != 0 ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  if (r == nullptr || *r == '\0') return std::string(fallback);
  if (ERR_GET_LIB(e) == ERR_LIB_ASN1) return Cat("asn1: ", r);
  return r;
}

// Feeds in to an EVP update call in int-sized pieces, skipping empty input entirely: with a
// null output pointer EVP_*Update treats its data as additional data, and the data() of an
// empty span may be null. out (when not null) receives as many bytes as in holds.
template <class Update>
bool update(Update fn, EVP_CIPHER_CTX* ctx, uint8_t* out, std::span<const uint8_t> in) {
  size_t done = 0;
  while (done < in.size()) {
    size_t n = std::min(in.size() - done, kChunk);
    int outl = 0;
    if (fn(ctx, out == nullptr ? nullptr : out + done, &outl, in.data() + done,
           static_cast<int>(n)) != 1) {
      return false;
    }
    if (out != nullptr && static_cast<size_t>(outl) != n) return false;
    done += n;
  }
  return true;
}

// The algorithms, each fetched once per process: the implicit fetch behind EVP_aes_256_gcm()
// and a fetch by name both cost a provider lookup (locks and hash tables) on every use. A
// fetch that fails leaves the implicit one in its place.
template <typename Fetch>
auto fetchQuietly(Fetch fetch) {
  auto* algorithm = fetch();
  ERR_clear_error();  // a failed fetch leaves its reason behind
  return algorithm;
}

const EVP_CIPHER* aes256GCM() {
  static EVP_CIPHER* const fetched =
      fetchQuietly([] { return EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr); });
  return fetched != nullptr ? fetched : EVP_aes_256_gcm();
}

EVP_KDF* hkdfAlgorithm() {
  static EVP_KDF* const fetched =
      fetchQuietly([] { return EVP_KDF_fetch(nullptr, "HKDF", nullptr); });
  return fetched;
}

const EVP_MD* sha256Digest() {
  static EVP_MD* const fetched =
      fetchQuietly([] { return EVP_MD_fetch(nullptr, "SHA256", nullptr); });
  return fetched != nullptr ? fetched : EVP_sha256();
}

// AES-256-GCM with a 12-byte nonce: ciphertext followed by the 16-byte tag, appended to out.
// key and nonce lengths are checked by the callers.
bool gcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
             std::span<const uint8_t> plaintext, std::span<const uint8_t> aad, Bytes& out) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_EncryptInit_ex(ctx.get(), aes256GCM(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return false;
  }
  if (!update(EVP_EncryptUpdate, ctx.get(), nullptr, aad)) return false;
  size_t start = out.size();
  out.resize(start + plaintext.size() + kTagLen);
  if (!update(EVP_EncryptUpdate, ctx.get(), out.data() + start, plaintext)) return false;
  int outl = 0;
  uint8_t* tag = out.data() + start + plaintext.size();
  if (EVP_EncryptFinal_ex(ctx.get(), tag, &outl) != 1 || outl != 0) return false;
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag) == 1;
}

// The inverse of gcmSeal: sealed is ciphertext followed by the tag (at least 16 bytes).
// Any failure, the tag check included, gives ErrDecrypt; partial output is wiped.
Result<SecretBytes> gcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                            std::span<const uint8_t> sealed, std::span<const uint8_t> aad) {
  std::span<const uint8_t> ct = sealed.first(sealed.size() - kTagLen);
  std::span<const uint8_t> tag = sealed.last(kTagLen);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(ErrDecrypt);
  if (EVP_DecryptInit_ex(ctx.get(), aes256GCM(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    ERR_clear_error();
    return Fail(ErrDecrypt);
  }
  SecretBytes plain(ct.size());
  uint8_t tagCopy[kTagLen];
  std::memcpy(tagCopy, tag.data(), kTagLen);
  int outl = 0;
  uint8_t finalOut[16];
  bool ok = update(EVP_DecryptUpdate, ctx.get(), nullptr, aad) &&
            update(EVP_DecryptUpdate, ctx.get(), plain.data(), ct) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen),
                                tagCopy) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), finalOut, &outl) == 1 && outl == 0;
  ERR_clear_error();
  if (!ok) return Fail(ErrDecrypt);
  return plain;
}

// HKDF-SHA-256 into out (32 bytes). An empty salt is left out, which makes OpenSSL use the
// all-zero salt of hash length (a zero-length salt parameter is refused).
bool hkdf(std::span<const uint8_t> secret, std::span<const uint8_t> salt, std::string_view info,
          std::span<uint8_t> out) {
  EVP_KDF* kdf = hkdfAlgorithm();
  if (kdf == nullptr) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return false;
  // OpenSSL reads octet parameters through their pointer even at length zero; give it a
  // valid one.
  static const uint8_t kEmpty[1] = {0};
  auto ptr = [](const void* p, size_t n) { return const_cast<void*>(n == 0 ? kEmpty : p); };
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  size_t i = 0;
  params[i++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                  ptr(secret.data(), secret.size()), secret.size());
  if (!salt.empty()) {
    params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                    ptr(salt.data(), salt.size()), salt.size());
  }
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                  ptr(info.data(), info.size()), info.size());
  params[i] = OSSL_PARAM_construct_end();
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

// ECDH between priv and peer: the shared secret (for P-256 the 32-byte x-coordinate).
bool ecdh(EVP_PKEY* priv, EVP_PKEY* peer, SecretBytes& out) {
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, priv, nullptr));
  size_t n = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &n) != 1 || n == 0) {
    return false;
  }
  out.resize(n);
  if (EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1) return false;
  out.resize(n);
  return true;
}

bool isP256(EVP_PKEY* k) {
  char name[64] = {0};
  size_t len = 0;
  if (!EVP_PKEY_is_a(k, "EC")) return false;
  if (EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1) {
    return false;
  }
  return std::string_view(name, len) == "prime256v1";
}

// A key the envelope can use for key agreement: an EC key of any named curve (curves other
// than P-256 fail later, at agreement with a P-256 key) or an X25519 key.
bool isAgreementKey(EVP_PKEY* k) { return EVP_PKEY_is_a(k, "EC") || EVP_PKEY_is_a(k, "X25519"); }

// i2d output of key into a vector of type V.
template <class V, class Enc>
bool encodeDER(Enc enc, V& out) {
  int n = enc(nullptr);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  uint8_t* p = out.data();
  if (enc(&p) != n) return false;
  return true;
}

Result<EvpPKey> newP256() {
  EvpPKey k(EVP_EC_gen("P-256"));
  if (!k) return Fail(Cat("vaultcrypto: 產生 P-256 金鑰失敗: ", opensslReason("keygen failed")));
  return k;
}

}  // namespace

Result<SecretBytes> MasterKey(std::string_view password, std::span<const uint8_t> salt,
                              int64_t iterations) {
  ERR_clear_error();
  if (iterations < 1 || iterations > INT_MAX) {
    return Fail(Cat("vaultcrypto: 迭代次數無效: ", iterations));
  }
  if (iterations > kMaxIterations) {
    return Fail(Cat("vaultcrypto: 迭代次數過高: ", iterations, "（上限 ", kMaxIterations, "）"));
  }
  if (salt.size() > INT_MAX) return Fail("vaultcrypto: salt 過長");
  const SecretString normalized = text::NFKCSecret(password);
  if (normalized.size() > INT_MAX) return Fail("vaultcrypto: 密碼過長");
  static const uint8_t kEmpty[1] = {0};
  SecretBytes out(kKeyLen);
  if (PKCS5_PBKDF2_HMAC(normalized.data(), static_cast<int>(normalized.size()),
                        salt.empty() ? kEmpty : salt.data(), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), sha256Digest(), static_cast<int>(out.size()),
                        out.data()) != 1) {
    return Fail(Cat("vaultcrypto: PBKDF2 失敗: ", opensslReason("pbkdf2 failed")));
  }
  return out;
}

SecretBytes derive(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                   std::string_view info) {
  ERR_clear_error();
  SecretBytes out(kKeyLen);
  if (!hkdf(secret, salt, info, out)) {
    // Only a failing libcrypto (out of memory) gets here. An empty key is refused by every
    // operation that takes one, so nothing is ever sealed or opened with it.
    ERR_clear_error();
    out.clear();
  }
  return out;
}

SecretBytes KEK(std::span<const uint8_t> master) { return derive(master, {}, kKEKLabel); }

bool RandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    size_t n = std::min(out.size() - done, kChunk);
    if (RAND_bytes(out.data() + done, static_cast<int>(n)) != 1) {
      ERR_clear_error();
      return false;
    }
    done += n;
  }
  return true;
}

Error KeyLengthError(size_t n) { return Error(Cat("vaultcrypto: 金鑰必須是 32 bytes，收到 ", n)); }

Result<SecretBytes> RandomKey() {
  SecretBytes k(kKeyLen);
  if (!RandomBytes(k)) return Fail(kNoRandomText);
  return k;
}

Result<std::string> SealWithNonce(std::span<const uint8_t> key, std::span<const uint8_t> plaintext,
                                  std::string_view label, std::span<const uint8_t> nonce) {
  ERR_clear_error();
  if (key.size() != kKeyLen) return Fail(KeyLengthError(key.size()));
  if (nonce.size() != kNonceLen)
    return Fail(Cat("vaultcrypto: nonce 必須是 12 bytes，收到 ", nonce.size()));
  Bytes out;
  out.reserve(kSealMin + plaintext.size());
  out.push_back(kSealVersion);
  out.insert(out.end(), nonce.begin(), nonce.end());
  if (!gcmSeal(key, nonce, plaintext, AsBytes(label), out)) {
    return Fail(Cat("vaultcrypto: 加密失敗: ", opensslReason("aes-gcm failed")));
  }
  return B64(out);
}

Result<std::string> Seal(std::span<const uint8_t> key, std::span<const uint8_t> plaintext,
                         std::string_view label) {
  uint8_t nonce[kNonceLen];
  if (!RandomBytes(nonce)) return Fail(kNoRandomText);
  return SealWithNonce(key, plaintext, label, nonce);
}

Result<SecretBytes> Open(std::span<const uint8_t> key, std::string_view sealed,
                         std::string_view label) {
  ERR_clear_error();
  auto raw = UnB64(sealed);
  if (!raw || raw->size() < kSealMin || (*raw)[0] != kSealVersion) return Fail(ErrDecrypt);
  if (key.size() != kKeyLen) return Fail(KeyLengthError(key.size()));
  std::span<const uint8_t> b(*raw);
  return gcmOpen(key, b.subspan(1, kNonceLen), b.subspan(kSealHeader), AsBytes(label));
}

namespace {

// A P-256 SubjectPublicKeyInfo holding an uncompressed point, as the service's clients write
// it: this prefix, then the 65-byte point.
constexpr std::array<uint8_t, 26> kP256SPKIPrefix = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
// A P-256 PKCS#8 PrivateKeyInfo with the public key in its ECPrivateKey and no parameters
// there (the layout of OpenSSL's, Go's and WebCrypto's encoders): this prefix, the 32-byte
// scalar, kP256PKCS8Infix, the 65-byte point.
constexpr std::array<uint8_t, 36> kP256PKCS8Prefix = {
    0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86,
    0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
    0x03, 0x01, 0x07, 0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr std::array<uint8_t, 5> kP256PKCS8Infix = {0xa1, 0x44, 0x03, 0x42, 0x00};
constexpr size_t kP256PointLen = 65;
constexpr size_t kP256ScalarLen = 32;

bool startsWith(std::span<const uint8_t> b, std::span<const uint8_t> prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

// A P-256 key made from its point (and scalar) directly. OpenSSL's generic DER decoders build
// a chain of every decoder they know for each key, which costs more than the rest of opening
// a vault key; the layouts above are read here instead, with the same checks (the point must
// lie on the curve). Nothing when the bytes are not acceptable: the caller then takes the
// generic way, which gives the error it always gave.
EvpPKey p256FromParts(std::span<const uint8_t> point, std::span<const uint8_t> scalar) {
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(),
                                                                      &OSSL_PARAM_BLD_free);
  std::unique_ptr<BIGNUM, decltype(&BN_clear_free)> d(nullptr, &BN_clear_free);
  if (!bld) return nullptr;
  char group[] = "prime256v1";
  bool ok = OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) == 1 &&
            OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                             point.size()) == 1;
  if (ok && !scalar.empty()) {
    // A "secure" number: the parameter block keeps it in a part that is wiped when freed.
    d.reset(BN_secure_new());
    ok = d && BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) != nullptr &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) == 1;
  }
  if (!ok) return nullptr;
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                 &OSSL_PARAM_free);
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* k = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &k, scalar.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR,
                        params.get()) != 1) {
    EVP_PKEY_free(k);
    ERR_clear_error();
    return nullptr;
  }
  return EvpPKey(k);
}

}  // namespace

Result<PKeyPtr> ParsePublicKey(std::span<const uint8_t> der) {
  ERR_clear_error();
  if (der.size() == kP256SPKIPrefix.size() + kP256PointLen && startsWith(der, kP256SPKIPrefix)) {
    if (EvpPKey k = p256FromParts(der.subspan(kP256SPKIPrefix.size()), {})) {
      return PKeyPtr(new PKey{k.release()});
    }
  }
  constexpr std::string_view kFormat = "vaultcrypto: 公鑰格式錯誤: ";
  if (der.size() > static_cast<size_t>(LONG_MAX)) return Fail(Cat(kFormat, "asn1: 資料過長"));
  const unsigned char* p = der.data();
  EvpPKey k(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!k) return Fail(Cat(kFormat, opensslReason("asn1: syntax error")));
  if (p != der.data() + der.size()) {
    ERR_clear_error();
    return Fail(Cat(kFormat, "asn1: trailing data"));
  }
  ERR_clear_error();
  if (!isAgreementKey(k.get())) return Fail("vaultcrypto: 不是 P-256 公鑰");
  return PKeyPtr(new PKey{k.release()});
}

Result<PKeyPtr> ParsePrivateKey(std::span<const uint8_t> der) {
  ERR_clear_error();
  constexpr std::string_view kFormat = "vaultcrypto: 私鑰格式錯誤: ";
  if (der.size() > static_cast<size_t>(LONG_MAX)) return Fail(Cat(kFormat, "asn1: 資料過長"));
  EvpPKey k;
  constexpr size_t kPointAt = kP256PKCS8Prefix.size() + kP256ScalarLen + kP256PKCS8Infix.size();
  if (der.size() == kPointAt + kP256PointLen && startsWith(der, kP256PKCS8Prefix) &&
      startsWith(der.subspan(kP256PKCS8Prefix.size() + kP256ScalarLen), kP256PKCS8Infix)) {
    k = p256FromParts(der.subspan(kPointAt), der.subspan(kP256PKCS8Prefix.size(), kP256ScalarLen));
  }
  if (!k) {
    const unsigned char* p = der.data();
    // PKCS#8 PrivateKeyInfo only: the bare SEC1 form and other encodings are refused.
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    if (!p8) return Fail(Cat(kFormat, opensslReason("asn1: syntax error")));
    if (p != der.data() + der.size()) {
      ERR_clear_error();
      return Fail(Cat(kFormat, "asn1: trailing data"));
    }
    k.reset(EVP_PKCS82PKEY(p8.get()));
    if (!k) return Fail(Cat(kFormat, opensslReason("unsupported private key")));
  }
  ERR_clear_error();
  if (!isAgreementKey(k.get())) return Fail("vaultcrypto: 不是 P-256 私鑰");
  if (EVP_PKEY_is_a(k.get(), "EC")) {
    // The scalar must lie in [1, n-1]; OpenSSL loads others without complaint.
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr));
    if (!ctx || EVP_PKEY_private_check(ctx.get()) != 1) {
      ERR_clear_error();
      return Fail(Cat(kFormat, "invalid private key value"));
    }
  }
  return PKeyPtr(new PKey{k.release()});
}

namespace {

// The wrapped key's bytes when they have the version-2 layout, otherwise nothing.
std::optional<Bytes> decodeWrapped(std::string_view wrapped) {
  auto raw = UnB64(wrapped);
  if (!raw || raw->size() < kWrapMin || (*raw)[0] != kWrapVersion) return std::nullopt;
  return std::move(*raw);
}

// Unwraps the decoded bytes b (layout already checked by decodeWrapped) with priv.
Result<SecretBytes> unwrapDecoded(EVP_PKEY* priv, std::span<const uint8_t> b,
                                  std::string_view vaultID) {
  std::span<const uint8_t> spki = b.subspan(1, kSPKILen);
  auto peer = ParsePublicKey(spki);
  // A 91-byte SubjectPublicKeyInfo can only hold a P-256 point; anything else is refused here
  // as it would be at key agreement.
  if (!peer || !isP256((*peer)->k)) {
    ERR_clear_error();
    return Fail(ErrDecrypt);
  }

  SecretBytes shared;
  if (!ecdh(priv, (*peer)->k, shared)) {
    ERR_clear_error();
    return Fail(ErrDecrypt);
  }
  SecretBytes wrapKey = derive(shared, spki, kWrapLabel);
  OPENSSL_cleanse(shared.data(), shared.size());
  if (wrapKey.size() != kKeyLen) return Fail(ErrDecrypt);

  std::string aad = AADVaultKey(vaultID);
  return gcmOpen(wrapKey, b.subspan(1 + kSPKILen, kNonceLen), b.subspan(kWrapHeader), AsBytes(aad));
}

}  // namespace

Result<SecretBytes> Unwrap(std::span<const uint8_t> privateKeyDER, std::string_view wrapped,
                           std::string_view vaultID) {
  ERR_clear_error();
  auto raw = decodeWrapped(wrapped);
  if (!raw) return Fail(ErrDecrypt);
  KS_TRY(priv, ParsePrivateKey(privateKeyDER));
  return unwrapDecoded(priv->k, *raw, vaultID);
}

Result<SecretBytes> Unwrap(const PKeyPtr& privateKey, std::string_view wrapped,
                           std::string_view vaultID) {
  ERR_clear_error();
  auto raw = decodeWrapped(wrapped);
  if (!raw || !privateKey || privateKey->k == nullptr) return Fail(ErrDecrypt);
  return unwrapDecoded(privateKey->k, *raw, vaultID);
}

Result<std::string> Wrap(std::span<const uint8_t> publicKeyDER, std::span<const uint8_t> vaultKey,
                         std::string_view vaultID) {
  ERR_clear_error();
  KS_TRY(recipient, ParsePublicKey(publicKeyDER));
  KS_TRY(eph, newP256());

  Bytes out;
  out.reserve(kWrapMin + vaultKey.size());
  out.push_back(kWrapVersion);
  Bytes spki;
  if (!encodeDER([&](uint8_t** pp) { return i2d_PUBKEY(eph.get(), pp); }, spki) ||
      spki.size() != kSPKILen) {
    return Fail(Cat("vaultcrypto: 編碼公鑰失敗: ", opensslReason("encoding failed")));
  }
  out.insert(out.end(), spki.begin(), spki.end());

  SecretBytes shared;
  if (!ecdh(eph.get(), recipient->k, shared)) {
    return Fail(Cat("vaultcrypto: 金鑰交換失敗: ", opensslReason("key agreement failed")));
  }
  SecretBytes wrapKey = derive(shared, spki, kWrapLabel);
  OPENSSL_cleanse(shared.data(), shared.size());
  if (wrapKey.size() != kKeyLen) return Fail("vaultcrypto: 金鑰衍生失敗");

  uint8_t nonce[kNonceLen];
  if (!RandomBytes(nonce)) return Fail(kNoRandomText);
  out.insert(out.end(), nonce, nonce + kNonceLen);
  std::string aad = AADVaultKey(vaultID);
  if (!gcmSeal(wrapKey, nonce, vaultKey, AsBytes(aad), out)) {
    return Fail(Cat("vaultcrypto: 加密失敗: ", opensslReason("aes-gcm failed")));
  }
  return B64(out);
}

Result<KeyPair> GenerateKeyPair() {
  ERR_clear_error();
  KS_TRY(k, newP256());
  KeyPair kp;
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(EVP_PKEY2PKCS8(k.get()));
  if (!p8 ||
      !encodeDER([&](uint8_t** pp) { return i2d_PKCS8_PRIV_KEY_INFO(p8.get(), pp); },
                 kp.privateDER) ||
      !encodeDER([&](uint8_t** pp) { return i2d_PUBKEY(k.get(), pp); }, kp.publicDER)) {
    return Fail(Cat("vaultcrypto: 編碼金鑰失敗: ", opensslReason("encoding failed")));
  }
  return kp;
}

std::string AADVaultKey(std::string_view vaultID) { return Cat(kVaultKeyPrefix, vaultID); }
std::string AADVaultName(std::string_view vaultID) { return Cat(kVaultNamePrefix, vaultID); }
std::string AADItem(std::string_view vaultID, std::string_view itemID) {
  return Cat(kItemPrefix, vaultID, ":", itemID);
}

std::string B64(std::span<const uint8_t> b) { return codec::B64Encode(b); }
Result<Bytes> UnB64(std::string_view s) { return codec::B64Decode(s); }

Result<std::string> NewUUID() {
  uint8_t u[16];
  if (!RandomBytes(u)) return Fail(kNoRandomText);
  u[6] = static_cast<uint8_t>((u[6] & 0x0f) | 0x40);  // version 4
  u[8] = static_cast<uint8_t>((u[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[u[i] >> 4]);
    s.push_back(kHex[u[i] & 0x0f]);
  }
  return s;
}

}  // namespace ks::vaultcrypto
