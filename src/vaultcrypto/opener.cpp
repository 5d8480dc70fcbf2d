// The reusable opener on OpenSSL 3: the cipher is fetched explicitly once (the implicit
// fetch behind EVP_aes_256_gcm() costs a provider lookup on every initialisation), and the
// context is re-initialised per string with the nonce alone while the key stays the same.
#include "vaultcrypto/opener.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "base/strings.h"
#include "vaultcrypto/envelope.h"

namespace ks::vaultcrypto {

namespace {

// EVP update calls take an int length; longer inputs go in pieces of this size.
constexpr size_t kChunk = size_t{1} << 30;

// Feeds in to EVP_DecryptUpdate in int-sized pieces; empty input is skipped (with a null
// output pointer the call would take it as additional data).
bool decryptUpdate(EVP_CIPHER_CTX* ctx, uint8_t* out, std::span<const uint8_t> in) {
  size_t done = 0;
  while (done < in.size()) {
    const size_t n = std::min(in.size() - done, kChunk);
    int outl = 0;
    if (EVP_DecryptUpdate(ctx, out == nullptr ? nullptr : out + done, &outl, in.data() + done,
                          static_cast<int>(n)) != 1) {
      return false;
    }
    if (out != nullptr && static_cast<size_t>(outl) != n) return false;
    done += n;
  }
  return true;
}

}  // namespace

struct Opener::Impl {
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* ctx = nullptr;
  bool hasCipher = false;  // ctx has been initialised with cipher once
  SecretBytes key;         // the key ctx is set up with; empty when none

  Impl() {
    cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    ctx = EVP_CIPHER_CTX_new();
    ERR_clear_error();
  }
  ~Impl() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Prepares ctx for one decryption under key with nonce; re-keys only when key changed.
  bool begin(std::span<const uint8_t> k, std::span<const uint8_t> nonce) {
    if (cipher == nullptr || ctx == nullptr) return false;
    const bool sameKey =
        key.size() == k.size() && CRYPTO_memcmp(key.data(), k.data(), k.size()) == 0;
    int ok = 0;
    if (!hasCipher) {
      ok = EVP_DecryptInit_ex2(ctx, cipher, k.data(), nonce.data(), nullptr);
      hasCipher = ok == 1;
    } else {
      ok = EVP_DecryptInit_ex2(ctx, nullptr, sameKey ? nullptr : k.data(), nonce.data(), nullptr);
    }
    if (ok != 1) {
      key.clear();
      return false;
    }
    if (!sameKey) key.assign(k.begin(), k.end());
    return true;
  }
};

Opener::Opener() : impl_(std::make_unique<Impl>()) {}
Opener::~Opener() = default;

Status Opener::OpenInto(std::span<const uint8_t> key, std::string_view sealed,
                        std::string_view label, SecretBytes& out) {
  // Nothing here reads the OpenSSL error queue, so it is only cleared after a failure (a
  // clear per string is a measurable share of opening a whole cache).
  WipeMemory(out.data(), out.size());
  out.clear();
  auto raw = UnB64(sealed);
  if (!raw || raw->size() < kSealMin || (*raw)[0] != kSealVersion) return Fail(ErrDecrypt);
  if (key.size() != kKeyLen) return Fail(KeyLengthError(key.size()));

  std::span<const uint8_t> b(*raw);
  std::span<const uint8_t> nonce = b.subspan(1, kNonceLen);
  std::span<const uint8_t> body = b.subspan(kSealHeader);
  std::span<const uint8_t> ct = body.first(body.size() - kTagLen);
  uint8_t tag[kTagLen];
  std::memcpy(tag, body.data() + ct.size(), kTagLen);

  EVP_CIPHER_CTX* ctx = impl_->ctx;
  bool ok = impl_->begin(key, nonce);
  if (ok) {
    out.resize(ct.size());
    int outl = 0;
    uint8_t finalOut[16];
    ok = decryptUpdate(ctx, nullptr, AsBytes(label)) && decryptUpdate(ctx, out.data(), ct) &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) == 1 &&
         EVP_DecryptFinal_ex(ctx, finalOut, &outl) == 1 && outl == 0;
  }
  if (!ok) {
    ERR_clear_error();
    // What came out before the tag check failed is unauthenticated: do not keep it.
    WipeMemory(out.data(), out.size());
    out.clear();
    return Fail(ErrDecrypt);
  }
  return Ok();
}

Result<SecretBytes> Opener::Open(std::span<const uint8_t> key, std::string_view sealed,
                                 std::string_view label) {
  SecretBytes out;
  KS_CHECK(OpenInto(key, sealed, label, out));
  return out;
}

}  // namespace ks::vaultcrypto
