// Blowfish and bcrypt_pbkdf, following the OpenBSD construction that OpenSSH uses for its
// private-key files: SHA-512 of the passphrase and of salt and block counter, each pair fed to
// a bcrypt hash (64 rounds of the expensive key schedule, then "OxychromaticBlowfishSwatDynamite"
// encrypted 64 times), the rounds XORed together and the blocks' bytes interleaved.
#include "vaultcrypto/bcrypt_pbkdf.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

#include "base/secret.h"
#include "vaultcrypto/blowfish_pi.h"

namespace ks::vaultcrypto {

namespace {

// The next big-endian word of data read cyclically from pos.
uint32_t streamWord(std::span<const uint8_t> data, size_t& pos) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= data.size()) pos = 0;
    w = (w << 8) | data[pos];
    ++pos;
  }
  return w;
}

constexpr size_t kHashWords = 8;
constexpr size_t kHashSize = 4 * kHashWords;  // 32 bytes

// One bcrypt hash of the two SHA-512 digests into out.
void bcryptHash(std::span<const uint8_t, SHA512_DIGEST_LENGTH> sha2pass,
                std::span<const uint8_t, SHA512_DIGEST_LENGTH> sha2salt,
                std::span<uint8_t, kHashSize> out) {
  static constexpr std::string_view kText = "OxychromaticBlowfishSwatDynamite";
  static_assert(kText.size() == kHashSize);
  Blowfish bf;
  bf.Expand(sha2salt, sha2pass);
  for (int i = 0; i < 64; ++i) {
    bf.Expand0(sha2salt);
    bf.Expand0(sha2pass);
  }
  std::array<uint32_t, kHashWords> cdata{};
  size_t pos = 0;
  for (uint32_t& w : cdata) w = streamWord(AsBytes(kText), pos);
  for (int i = 0; i < 64; ++i) {
    for (size_t b = 0; b < kHashWords; b += 2) bf.Encrypt(cdata[b], cdata[b + 1]);
  }
  // Each word goes out little-endian.
  for (size_t i = 0; i < kHashWords; ++i) {
    out[4 * i + 3] = uint8_t(cdata[i] >> 24);
    out[4 * i + 2] = uint8_t(cdata[i] >> 16);
    out[4 * i + 1] = uint8_t(cdata[i] >> 8);
    out[4 * i + 0] = uint8_t(cdata[i]);
  }
  WipeMemory(cdata.data(), sizeof cdata);
}

// SHA-512 of a followed by b; false only when libcrypto fails (out of memory).
bool sha512(std::span<const uint8_t> a, std::span<const uint8_t> b,
            std::span<uint8_t, SHA512_DIGEST_LENGTH> out) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int n = 0;
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 &&
                  EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), &n) == 1 && n == out.size();
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace

Blowfish::Blowfish() : p_(blowfish_pi::kP), s_(blowfish_pi::kS) {}

Blowfish::~Blowfish() {
  WipeMemory(p_.data(), sizeof p_);
  WipeMemory(s_.data(), sizeof s_);
}

void Blowfish::Encrypt(uint32_t& left, uint32_t& right) const {
  const auto f = [this](uint32_t x) {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xff]) ^ s_[2][(x >> 8) & 0xff]) + s_[3][x & 0xff];
  };
  uint32_t l = left, r = right;
  for (size_t i = 0; i < 16; i += 2) {
    l ^= p_[i];
    r ^= f(l);
    r ^= p_[i + 1];
    l ^= f(r);
  }
  l ^= p_[16];
  r ^= p_[17];
  left = r;
  right = l;
}

void Blowfish::mixKey(std::span<const uint8_t> key) {
  size_t pos = 0;
  for (uint32_t& w : p_) w ^= streamWord(key, pos);
}

// Replaces the subkeys in order with a running block encrypted again and again, mixed first
// with the next words of data when there is data.
void Blowfish::rebuild(std::span<const uint8_t> data) {
  size_t pos = 0;
  uint32_t l = 0, r = 0;
  const auto next = [&](uint32_t& a, uint32_t& b) {
    if (!data.empty()) {
      l ^= streamWord(data, pos);
      r ^= streamWord(data, pos);
    }
    Encrypt(l, r);
    a = l;
    b = r;
  };
  for (size_t i = 0; i < p_.size(); i += 2) next(p_[i], p_[i + 1]);
  for (auto& box : s_) {
    for (size_t i = 0; i < box.size(); i += 2) next(box[i], box[i + 1]);
  }
}

void Blowfish::Expand(std::span<const uint8_t> data, std::span<const uint8_t> key) {
  mixKey(key);
  rebuild(data);
}

void Blowfish::Expand0(std::span<const uint8_t> key) {
  mixKey(key);
  rebuild({});
}

Status BcryptPBKDF(std::string_view passphrase, std::span<const uint8_t> salt, uint32_t rounds,
                   std::span<uint8_t> out) {
  if (rounds < 1) return Fail("bcrypt_pbkdf: no rounds");
  if (passphrase.empty() || salt.empty() || out.empty() || out.size() > kHashSize * kHashSize ||
      salt.size() > (size_t{1} << 20)) {
    return Fail("bcrypt_pbkdf: invalid parameters");
  }
  // The output is made of `blocks` hashes of 32 bytes whose bytes are interleaved: byte i of
  // block b (counting from 1) goes to out[i * blocks + b - 1].
  const size_t blocks = (out.size() + kHashSize - 1) / kHashSize;
  const size_t perBlock = (out.size() + blocks - 1) / blocks;

  SecretBytes buf(2 * SHA512_DIGEST_LENGTH + 2 * kHashSize);
  const std::span<uint8_t, SHA512_DIGEST_LENGTH> sha2pass(buf.data(), SHA512_DIGEST_LENGTH);
  const std::span<uint8_t, SHA512_DIGEST_LENGTH> sha2salt(buf.data() + SHA512_DIGEST_LENGTH,
                                                          SHA512_DIGEST_LENGTH);
  const std::span<uint8_t, kHashSize> acc(buf.data() + 2 * SHA512_DIGEST_LENGTH, kHashSize);
  const std::span<uint8_t, kHashSize> tmp(buf.data() + 2 * SHA512_DIGEST_LENGTH + kHashSize,
                                          kHashSize);
  constexpr const char* kDigestFailed = "bcrypt_pbkdf: SHA-512 failed";
  if (!sha512(AsBytes(passphrase), {}, sha2pass)) return Fail(kDigestFailed);

  for (size_t block = 1; block <= blocks; ++block) {
    const uint32_t count = uint32_t(block);
    const std::array<uint8_t, 4> countBytes = {uint8_t(count >> 24), uint8_t(count >> 16),
                                               uint8_t(count >> 8), uint8_t(count)};
    if (!sha512(salt, countBytes, sha2salt)) return Fail(kDigestFailed);
    bcryptHash(sha2pass, sha2salt, tmp);
    std::copy(tmp.begin(), tmp.end(), acc.begin());
    for (uint32_t round = 1; round < rounds; ++round) {
      if (!sha512(tmp, {}, sha2salt)) return Fail(kDigestFailed);
      bcryptHash(sha2pass, sha2salt, tmp);
      for (size_t j = 0; j < kHashSize; ++j) acc[j] ^= tmp[j];
    }
    for (size_t i = 0; i < perBlock; ++i) {
      const size_t dest = i * blocks + (block - 1);
      if (dest >= out.size()) break;
      out[dest] = acc[i];
    }
  }
  return Ok();
}

}  // namespace ks::vaultcrypto
