// SSH private-key reading. OpenSSH-format keys are read here, encrypted ones decrypted here too
// (bcrypt_pbkdf, then AES in CTR or CBC mode through OpenSSL); PEM blocks are decoded here and
// their DER bodies go to OpenSSL, encrypted PKCS#8 keys once their key derivation is bounded.
#include "vaultclient/sshkeys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "base/codec.h"
#include "base/strings.h"
#include "base/text.h"
#include "vaultclient/pkcs8_kdf.h"
#include "vaultclient/ssh_wire.h"
#include "vaultcrypto/bcrypt_pbkdf.h"

namespace ks::vaultclient {

const Error ErrKeyNeedsPassphrase("private key is encrypted and no passphrase was given");

void EVPKeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

namespace {

using Span = std::span<const uint8_t>;

constexpr std::string_view kOpenSSHBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSSHEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

std::string_view str(Span s) { return AsText(s); }
bool equal(Span a, Span b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

Error malformed(std::string_view what) { return Error(Cat("ssh: ", what)); }

// The NIST curves of ECDSA keys: SSH name, OpenSSL group name, field size in bytes.
struct Curve {
  std::string_view ssh;
  std::string_view group;
  std::string_view groupAlias;
  size_t bytes;
};
constexpr std::array<Curve, 3> kCurves = {{
    {"nistp256", "P-256", "prime256v1", 32},
    {"nistp384", "P-384", "secp384r1", 48},
    {"nistp521", "P-521", "secp521r1", 66},
}};
const Curve* curveBySSH(std::string_view name) {
  for (const Curve& c : kCurves) {
    if (c.ssh == name) return &c;
  }
  return nullptr;
}
const Curve* curveByGroup(std::string_view name) {
  for (const Curve& c : kCurves) {
    if (c.group == name || c.groupAlias == name) return &c;
  }
  return nullptr;
}

// The outer structure of an OpenSSH private key, pointing into its decoded bytes.
struct OpenSSHKey {
  SecretBytes raw;
  std::string cipher;
  std::string kdf;
  Span kdfOptions;
  Span publicBlob;
  Span privateSection;
};

Result<OpenSSHKey> decodeOpenSSH(std::string_view text) {
  text.remove_prefix(kOpenSSHBegin.size());
  const size_t end = text.find(kOpenSSHEnd);
  if (end == std::string_view::npos) return Fail(malformed("missing end of the private key"));
  Result<SecretBytes> decoded = codec::B64DecodeSecret(text.substr(0, end));
  if (!decoded) return Fail(malformed(decoded.error().Text()));
  OpenSSHKey k;
  k.raw = std::move(*decoded);

  const Span all(k.raw.data(), k.raw.size());
  if (all.size() < kMagic.size() || str(all.first(kMagic.size())) != kMagic) {
    return Fail(malformed("invalid private key magic"));
  }
  WireReader r(all.subspan(kMagic.size()));
  Span cipher, kdf;
  uint32_t nkeys = 0;
  if (!r.String(cipher) || !r.String(kdf) || !r.String(k.kdfOptions) || !r.U32(nkeys)) {
    return Fail(malformed("truncated private key header"));
  }
  if (nkeys != 1) return Fail(malformed("multi-key files are not supported"));
  if (!r.String(k.publicBlob) || !r.String(k.privateSection))
    return Fail(malformed("truncated private key"));
  k.cipher = std::string(str(cipher));
  k.kdf = std::string(str(kdf));
  return k;
}

// The private fields of an unencrypted OpenSSH key, as views into its decoded bytes.
struct KeyParts {
  std::string type;
  Span pub;                      // Ed25519 public key, or the ECDSA point
  Span priv;                     // Ed25519 seed and public key (64 bytes)
  Span n, e, d, iqmp, p, q;      // RSA
  const Curve* curve = nullptr;  // ECDSA
  Span scalar;                   // ECDSA private scalar
};

Bytes publicBlobOf(const KeyParts& k) {
  Bytes b;
  PutString(b, k.type);
  if (k.type == "ssh-rsa") {
    PutMpint(b, k.e);
    PutMpint(b, k.n);
  } else if (k.type == "ssh-ed25519") {
    PutString(b, k.pub);
  } else {
    PutString(b, k.curve->ssh);
    PutString(b, k.pub);
  }
  return b;
}

// The private section (decrypted when the key was encrypted) checked against the header's
// public key. Check bytes that differ in a decrypted section mean a wrong passphrase.
Result<KeyParts> parsePrivateSection(Span section, Span publicBlob, bool decrypted) {
  WireReader r(section);
  uint32_t check1 = 0, check2 = 0;
  Span type;
  if (!r.U32(check1) || !r.U32(check2)) return Fail(malformed("truncated private key"));
  if (check1 != check2) {
    return Fail(malformed(decrypted ? "OpenSSH private key unpack error (correct password?)"
                                    : "private key check bytes differ"));
  }
  if (!r.String(type)) return Fail(malformed("truncated private key"));
  KeyParts k;
  k.type = std::string(str(type));
  bool ok = true;
  if (k.type == "ssh-ed25519") {
    ok = r.String(k.pub) && r.String(k.priv) && k.pub.size() == 32 && k.priv.size() == 64 &&
         equal(k.priv.subspan(32), k.pub);
  } else if (k.type == "ssh-rsa") {
    ok = r.String(k.n) && r.String(k.e) && r.String(k.d) && r.String(k.iqmp) && r.String(k.p) &&
         r.String(k.q);
  } else if (k.type.starts_with("ecdsa-sha2-")) {
    Span curve;
    ok = r.String(curve) && r.String(k.pub) && r.String(k.scalar);
    if (ok) {
      k.curve = curveBySSH(str(curve));
      if (k.curve == nullptr || k.type != Cat("ecdsa-sha2-", k.curve->ssh)) {
        return Fail(malformed(Cat("unsupported curve ", text::Escape(str(curve)))));
      }
      ok = k.pub.size() == 1 + 2 * k.curve->bytes && k.pub[0] == 0x04;
    }
  } else {
    return Fail(malformed(Cat("unsupported key type ", text::Escape(k.type))));
  }
  Span comment;
  if (!ok || !r.String(comment)) return Fail(malformed("invalid private key"));
  // Padding: 1, 2, 3, ... up to the cipher's block size.
  const Span pad = r.Rest();
  for (size_t i = 0; i < pad.size(); ++i) {
    if (pad[i] != uint8_t(i + 1)) return Fail(malformed("invalid private key padding"));
  }
  if (!equal(publicBlobOf(k), publicBlob))
    return Fail(malformed("public and private key do not match"));
  return k;
}

std::string openSSLError(std::string_view fallback) {
  const unsigned long e = ERR_peek_last_error();
  std::string out;
  if (e != 0) {
    const char* reason = ERR_reason_error_string(e);
    out = reason != nullptr ? reason : Cat("error ", e);
  }
  ERR_clear_error();
  return out.empty() ? std::string(fallback) : out;
}

// The ciphers of encrypted keys read here: AES in CTR or CBC mode (16-byte IV). The AEAD
// ciphers OpenSSH also offers (aes*-gcm@openssh.com, chacha20-poly1305@openssh.com) are
// refused.
struct KeyCipher {
  std::string_view name;
  const EVP_CIPHER* (*evp)();
  size_t keyLen;
};
constexpr size_t kIVLen = 16;
constexpr std::array<KeyCipher, 6> kKeyCiphers = {{
    {"aes128-ctr", EVP_aes_128_ctr, 16},
    {"aes192-ctr", EVP_aes_192_ctr, 24},
    {"aes256-ctr", EVP_aes_256_ctr, 32},
    {"aes128-cbc", EVP_aes_128_cbc, 16},
    {"aes192-cbc", EVP_aes_192_cbc, 24},
    {"aes256-cbc", EVP_aes_256_cbc, 32},
}};
const KeyCipher* keyCipher(std::string_view name) {
  for (const KeyCipher& c : kKeyCiphers) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

struct KDFOptions {
  Span salt;
  uint32_t rounds = 0;
};

// Checks the header of an encrypted key before its passphrase is stretched.
Result<KDFOptions> checkEncrypted(const OpenSSHKey& k) {
  if (keyCipher(k.cipher) == nullptr)
    return Fail(malformed(Cat("unsupported cipher ", text::Escape(k.cipher))));
  if (k.kdf != "bcrypt") return Fail(malformed(Cat("unsupported KDF ", text::Escape(k.kdf))));
  WireReader r(k.kdfOptions);
  KDFOptions o;
  if (!r.String(o.salt) || !r.U32(o.rounds) || !r.Rest().empty() || o.salt.empty() ||
      o.salt.size() > 64 || o.rounds == 0) {
    return Fail(malformed("invalid KDF options"));
  }
  if (o.rounds > kMaxKeyRounds) return Fail(malformed(Cat("too many KDF rounds (", o.rounds, ")")));
  return o;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The private section of an encrypted key, decrypted with the key and IV that bcrypt_pbkdf
// derives from the passphrase.
Result<SecretBytes> decryptSection(const OpenSSHKey& k, const KDFOptions& kdf,
                                   std::string_view passphrase) {
  const KeyCipher& c = *keyCipher(k.cipher);
  const Span in = k.privateSection;
  if (in.empty() || in.size() % kIVLen != 0 || in.size() > size_t(INT32_MAX))
    return Fail(malformed("invalid encrypted private key length"));
  SecretBytes keyIV(c.keyLen + kIVLen);
  if (Status derived = vaultcrypto::BcryptPBKDF(passphrase, kdf.salt, kdf.rounds, keyIV);
      !derived) {
    return Fail(malformed(derived.error().Text()));
  }
  SecretBytes out(in.size() + kIVLen);
  ERR_clear_error();
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0, last = 0;
  const bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), c.evp(), nullptr, keyIV.data(), keyIV.data() + c.keyLen) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out.data(), &n, in.data(), int(in.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &last) == 1 &&
      size_t(n) + size_t(last) == in.size();
  if (!ok) return Fail(malformed(openSSLError("cannot decrypt the private key")));
  out.resize(in.size());
  return out;
}

// The private fields of an OpenSSH key; an encrypted key is decrypted into plain, which the
// fields point into.
Result<KeyParts> openSSHParts(const OpenSSHKey& k, std::string_view passphrase,
                              SecretBytes& plain) {
  if (k.cipher == "none" && k.kdf == "none")
    return parsePrivateSection(k.privateSection, k.publicBlob, false);
  if (k.cipher == "none" || k.kdf == "none") return Fail(malformed("invalid cipher and KDF pair"));
  if (passphrase.empty()) return Fail(ErrKeyNeedsPassphrase);
  KS_TRY(kdf, checkEncrypted(k));
  KS_TRY(decrypted, decryptSection(k, kdf, passphrase));
  plain = std::move(decrypted);
  return parsePrivateSection(Span(plain.data(), plain.size()), k.publicBlob, true);
}

// A passphrase for OpenSSL's older PEM encryption (a DEK-Info header), which stretches it
// with one round of MD5: the one place where OpenSSL is handed the passphrase unchecked.
int pemPassword(char* buf, int size, int, void* u) {
  const auto* passphrase = static_cast<const std::string_view*>(u);
  if (passphrase->empty() || size <= 0 || passphrase->size() > size_t(size)) return -1;
  std::memcpy(buf, passphrase->data(), passphrase->size());
  return int(passphrase->size());
}

// One PEM block as OpenSSL reads it: its label, headers and decoded body (in OpenSSL's secure
// heap, since it is a private key).
struct PEMBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;

  PEMBlock() = default;
  PEMBlock(const PEMBlock&) = delete;
  PEMBlock& operator=(const PEMBlock&) = delete;
  ~PEMBlock() { clear(); }
  void clear() {
    OPENSSL_secure_free(name);
    OPENSSL_secure_free(header);
    if (data != nullptr) OPENSSL_secure_clear_free(data, size_t(len));
    name = header = nullptr;
    data = nullptr;
    len = 0;
  }
  Span body() const { return Span(data, size_t(len)); }
};

// The labels of the private-key blocks read here, with the OpenSSL key type of the
// type-specific ones (EVP_PKEY_NONE: PKCS#8).
struct PEMLabel {
  std::string_view name;
  int type;
};
constexpr std::array<PEMLabel, 5> kPEMLabels = {{
    {"PRIVATE KEY", EVP_PKEY_NONE},
    {"ENCRYPTED PRIVATE KEY", EVP_PKEY_NONE},
    {"RSA PRIVATE KEY", EVP_PKEY_RSA},
    {"EC PRIVATE KEY", EVP_PKEY_EC},
    {"DSA PRIVATE KEY", EVP_PKEY_DSA},
}};
const PEMLabel* pemLabel(std::string_view name) {
  for (const PEMLabel& l : kPEMLabels) {
    if (l.name == name) return &l;
  }
  return nullptr;
}

struct P8InfoFree {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using P8Info = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8InfoFree>;

Result<EVPKey> keyOfP8(P8Info p8) {
  if (!p8) return Fail(malformed(openSSLError("invalid PKCS#8 key")));
  EVP_PKEY* key = EVP_PKCS82PKEY(p8.get());
  if (key == nullptr) return Fail(malformed(openSSLError("invalid PKCS#8 key")));
  ERR_clear_error();
  return EVPKey(key);
}

// An encrypted PKCS#8 key: its key derivation is read and bounded before OpenSSL stretches
// the passphrase, and OpenSSL decrypts exactly the bytes that were checked.
Result<EVPKey> decryptPKCS8(Span der, std::string_view passphrase) {
  if (passphrase.empty()) return Fail(ErrKeyNeedsPassphrase);
  if (Status st = CheckKeyKDF(der); !st) return Fail(st.error());
  if (passphrase.size() > size_t(INT32_MAX)) return Fail(malformed("passphrase too long"));
  const unsigned char* p = der.data();
  X509_SIG* sig = d2i_X509_SIG(nullptr, &p, long(der.size()));
  if (sig == nullptr) return Fail(malformed(openSSLError("invalid encrypted PKCS#8 key")));
  P8Info p8(PKCS8_decrypt(sig, passphrase.data(), int(passphrase.size())));
  X509_SIG_free(sig);
  return keyOfP8(std::move(p8));
}

// The PEM forms: the first private-key block of the text is decoded here, and OpenSSL's key
// decoders see only its DER body, with no passphrase to stretch.
Result<EVPKey> readPEM(std::string_view text, std::string_view passphrase) {
  ERR_clear_error();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())),
                                                BIO_free);
  if (!bio) return Fail(malformed("out of memory"));
  PEMBlock block;
  const PEMLabel* label = nullptr;
  while (label == nullptr) {
    block.clear();
    if (PEM_read_bio_ex(bio.get(), &block.name, &block.header, &block.data, &block.len,
                        PEM_FLAG_SECURE | PEM_FLAG_EAY_COMPATIBLE) != 1) {
      return Fail(malformed(openSSLError("no key found")));
    }
    label = pemLabel(block.name);
  }
  ERR_clear_error();
  if (label->name == "ENCRYPTED PRIVATE KEY") return decryptPKCS8(block.body(), passphrase);

  EVP_CIPHER_INFO cipher;
  if (PEM_get_EVP_CIPHER_INFO(block.header, &cipher) != 1)
    return Fail(malformed(openSSLError("invalid PEM header")));
  if (cipher.cipher != nullptr) {
    if (passphrase.empty()) return Fail(ErrKeyNeedsPassphrase);
    std::string_view pass = passphrase;
    if (PEM_do_header(&cipher, block.data, &block.len, pemPassword, &pass) != 1)
      return Fail(malformed(openSSLError("cannot decrypt the private key")));
  }
  const unsigned char* p = block.data;
  if (label->type == EVP_PKEY_NONE)
    return keyOfP8(P8Info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, block.len)));
  EVP_PKEY* key = d2i_PrivateKey(label->type, nullptr, &p, block.len);
  if (key == nullptr) return Fail(malformed(openSSLError("invalid private key")));
  ERR_clear_error();
  return EVPKey(key);
}

Result<Bytes> bnParam(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) {
    ERR_clear_error();
    return Fail(malformed("invalid key"));
  }
  Bytes b(size_t(BN_num_bytes(bn)));
  BN_bn2bin(bn, b.data());
  BN_free(bn);
  return b;
}

struct BNFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BN = std::unique_ptr<BIGNUM, BNFree>;
BN bn(Span s) { return BN(BN_bin2bn(s.data(), int(s.size()), nullptr)); }

Result<EVPKey> fromData(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  const bool ok = params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
                  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) == 1;
  EVP_PKEY_CTX_free(ctx);
  // The parameters hold private numbers: wiped before they are freed.
  if (params != nullptr) {
    for (OSSL_PARAM* p = params; p->key != nullptr; ++p) {
      if (p->data != nullptr) WipeMemory(p->data, p->data_size);
    }
  }
  OSSL_PARAM_free(params);
  if (!ok) {
    EVP_PKEY_free(key);
    return Fail(malformed(openSSLError("invalid key")));
  }
  ERR_clear_error();
  return EVPKey(key);
}

Result<EVPKey> evpOfParts(const KeyParts& k) {
  if (k.type == "ssh-ed25519") {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, k.priv.data(), 32);
    if (key == nullptr) return Fail(malformed(openSSLError("invalid Ed25519 key")));
    return EVPKey(key);
  }
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(),
                                                                      OSSL_PARAM_BLD_free);
  if (!bld) return Fail(malformed("out of memory"));
  if (k.type == "ssh-rsa") {
    BN n = bn(k.n), e = bn(k.e), d = bn(k.d), p = bn(k.p), q = bn(k.q), iqmp = bn(k.iqmp);
    BN dmp1(BN_new()), dmq1(BN_new()), p1(BN_new()), q1(BN_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    // OpenSSH keeps no CRT exponents; OpenSSL wants them.
    if (!n || !e || !d || !p || !q || !iqmp || !dmp1 || !dmq1 || !p1 || !q1 || !ctx ||
        BN_is_zero(p.get()) || BN_is_zero(q.get()) ||
        BN_sub(p1.get(), p.get(), BN_value_one()) != 1 ||
        BN_sub(q1.get(), q.get(), BN_value_one()) != 1 || BN_is_zero(p1.get()) ||
        BN_is_zero(q1.get()) || BN_mod(dmp1.get(), d.get(), p1.get(), ctx.get()) != 1 ||
        BN_mod(dmq1.get(), d.get(), q1.get(), ctx.get()) != 1) {
      return Fail(malformed(openSSLError("invalid RSA key")));
    }
    const bool ok =
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()) == 1;
    if (!ok) return Fail(malformed(openSSLError("invalid RSA key")));
    return fromData("RSA", bld.get());
  }
  BN scalar = bn(k.scalar);
  const std::string group(k.curve->group);
  const bool ok = scalar &&
                  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                                  group.c_str(), 0) == 1 &&
                  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, k.pub.data(),
                                                   k.pub.size()) == 1 &&
                  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) == 1;
  if (!ok) return Fail(malformed(openSSLError("invalid EC key")));
  return fromData("EC", bld.get());
}

std::string_view trimmed(std::string_view keyText) { return text::TrimSpace(keyText); }

Status checkSize(std::string_view keyText) {
  if (keyText.size() > kMaxKeyText) return Fail(malformed("private key text too long"));
  return Ok();
}

}  // namespace

Result<SSHPublicKey> PublicKeyOf(const EVP_PKEY* key) {
  SSHPublicKey out;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_ED25519: {
      std::array<uint8_t, 32> pub{};
      size_t n = pub.size();
      if (EVP_PKEY_get_raw_public_key(key, pub.data(), &n) != 1 || n != pub.size()) {
        ERR_clear_error();
        return Fail(malformed("invalid Ed25519 key"));
      }
      out.Type = "ssh-ed25519";
      PutString(out.Blob, out.Type);
      PutString(out.Blob, Span(pub));
      return out;
    }
    case EVP_PKEY_RSA: {
      KS_TRY(n, bnParam(key, OSSL_PKEY_PARAM_RSA_N));
      KS_TRY(e, bnParam(key, OSSL_PKEY_PARAM_RSA_E));
      out.Type = "ssh-rsa";
      PutString(out.Blob, out.Type);
      PutMpint(out.Blob, e);
      PutMpint(out.Blob, n);
      return out;
    }
    case EVP_PKEY_EC: {
      char group[64] = {};
      size_t len = 0;
      if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                         &len) != 1) {
        ERR_clear_error();
        return Fail(malformed("invalid EC key"));
      }
      const Curve* c = curveByGroup(std::string_view(group, len));
      if (c == nullptr)
        return Fail(
            malformed(Cat("unsupported curve ", text::Escape(std::string_view(group, len)))));
      KS_TRY(x, bnParam(key, OSSL_PKEY_PARAM_EC_PUB_X));
      KS_TRY(y, bnParam(key, OSSL_PKEY_PARAM_EC_PUB_Y));
      if (x.size() > c->bytes || y.size() > c->bytes) return Fail(malformed("invalid EC key"));
      Bytes point(1 + 2 * c->bytes, 0);
      point[0] = 0x04;
      std::copy(x.begin(), x.end(), point.begin() + ptrdiff_t(1 + c->bytes - x.size()));
      std::copy(y.begin(), y.end(), point.begin() + ptrdiff_t(1 + 2 * c->bytes - y.size()));
      out.Type = Cat("ecdsa-sha2-", c->ssh);
      PutString(out.Blob, out.Type);
      PutString(out.Blob, c->ssh);
      PutString(out.Blob, Span(point));
      return out;
    }
    default:
      return Fail(malformed("unsupported key type"));
  }
}

std::string AuthorizedKey(const SSHPublicKey& key) {
  return Cat(key.Type, " ", codec::B64Encode(key.Blob));
}

Result<SSHPublicKey> ReadPublicHalf(std::string_view keyText, std::string_view passphrase) {
  KS_CHECK(checkSize(keyText));
  const std::string_view t = trimmed(keyText);
  if (!t.starts_with(kOpenSSHBegin)) {
    KS_TRY(key, readPEM(t, passphrase));
    return PublicKeyOf(key.get());
  }
  KS_TRY(k, decodeOpenSSH(t));
  SecretBytes plain;
  KS_TRY(parts, openSSHParts(k, passphrase, plain));
  SSHPublicKey out{parts.type, publicBlobOf(parts)};
  return out;
}

Result<EVPKey> ReadPrivateKey(std::string_view keyText, std::string_view passphrase) {
  KS_CHECK(checkSize(keyText));
  const std::string_view t = trimmed(keyText);
  if (!t.starts_with(kOpenSSHBegin)) return readPEM(t, passphrase);
  KS_TRY(k, decodeOpenSSH(t));
  SecretBytes plain;
  KS_TRY(parts, openSSHParts(k, passphrase, plain));
  return evpOfParts(parts);
}

}  // namespace ks::vaultclient
