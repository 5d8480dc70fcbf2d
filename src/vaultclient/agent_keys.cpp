// The agent's keys: gathered from the decrypted state, and signing with OpenSSL.
#include "vaultclient/agent_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <unordered_map>

#include "base/strings.h"

namespace ks::vaultclient::agent {

void PKeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

namespace {

struct Curve {
  std::string_view group;  // OpenSSL's group name
  std::string_view ssh;    // the SSH curve name
  const EVP_MD* (*md)();
};
constexpr Curve kCurves[] = {
    {"prime256v1", "nistp256", EVP_sha256},
    {"secp384r1", "nistp384", EVP_sha384},
    {"secp521r1", "nistp521", EVP_sha512},
};

const Curve* curveOf(const EVP_PKEY* key) {
  char group[64];
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) !=
      1) {
    return nullptr;
  }
  const std::string_view name(group, len);
  for (const Curve& c : kCurves) {
    if (c.group == name) return &c;
  }
  return nullptr;
}

Result<Bytes> bnParam(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return Fail("agent: key parameter missing");
  Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

Result<Bytes> digestSign(EVP_PKEY* key, const EVP_MD* md, Span data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return Fail("agent: out of memory");
  Bytes sig;
  size_t len = 0;
  bool ok = EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size()) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSign(ctx, sig.data(), &len, data.data(), data.size()) == 1;
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return Fail("agent: signing failed");
  return sig;
}

// r and s of a DER ECDSA-Sig-Value as two SSH mpints.
Result<Bytes> ecdsaSignatureBody(const Bytes& der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) return Fail("agent: bad ECDSA signature");
  Bytes out;
  for (const BIGNUM* n : {ECDSA_SIG_get0_r(sig), ECDSA_SIG_get0_s(sig)}) {
    Bytes mag(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, mag.data());
    PutMpint(out, mag);
  }
  ECDSA_SIG_free(sig);
  return out;
}

void addKey(KeySet& set, std::string_view name, std::string_view privateKey,
            std::string_view passphrase) {
  Result<Key> k = ReadKey(privateKey, passphrase);
  if (!k) {
    const bool needs = IsNeedsPassphrase(k.error());
    set.Skips.push_back(
        {std::string(name),
         needs ? std::string(kNeedsPassphraseText) : Cat("私鑰格式無法辨識: ", k.error().Text()),
         needs});
    return;
  }
  if (FindKey(set, k->Blob) != nullptr) return;
  k->Comment = std::string(name);
  set.Keys.push_back(std::move(*k));
}

}  // namespace

Result<Bytes> PublicBlob(const EVP_PKEY* key, std::string& type) {
  Bytes blob;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_ED25519: {
      uint8_t pub[32];
      size_t n = sizeof pub;
      if (EVP_PKEY_get_raw_public_key(key, pub, &n) != 1 || n != sizeof pub)
        return Fail("agent: bad Ed25519 key");
      type = "ssh-ed25519";
      PutString(blob, type);
      PutString(blob, Span(pub, n));
      return blob;
    }
    case EVP_PKEY_RSA: {
      KS_TRY(e, bnParam(key, OSSL_PKEY_PARAM_RSA_E));
      KS_TRY(n, bnParam(key, OSSL_PKEY_PARAM_RSA_N));
      type = "ssh-rsa";
      PutString(blob, type);
      PutMpint(blob, e);
      PutMpint(blob, n);
      return blob;
    }
    case EVP_PKEY_EC: {
      const Curve* c = curveOf(key);
      if (c == nullptr) return Fail("agent: unsupported curve");
      uint8_t point[160];
      size_t n = 0;
      if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                          sizeof point, &n) != 1) {
        return Fail("agent: bad ECDSA key");
      }
      type = Cat("ecdsa-sha2-", c->ssh);
      PutString(blob, type);
      PutString(blob, c->ssh);
      PutString(blob, Span(point, n));
      return blob;
    }
    default:
      return Fail("agent: unsupported key type");
  }
}

Result<Bytes> Sign(const Key& key, Span data, uint32_t flags) {
  EVP_PKEY* pk = key.Private.get();
  Bytes out;
  switch (EVP_PKEY_get_base_id(pk)) {
    case EVP_PKEY_ED25519: {
      KS_TRY(sig, digestSign(pk, nullptr, data));
      PutString(out, std::string_view("ssh-ed25519"));
      PutString(out, sig);
      return out;
    }
    case EVP_PKEY_RSA: {
      std::string_view alg = "ssh-rsa";
      const EVP_MD* md = EVP_sha1();
      if ((flags & kRSASHA256) != 0) {
        alg = "rsa-sha2-256";
        md = EVP_sha256();
      } else if ((flags & kRSASHA512) != 0) {
        alg = "rsa-sha2-512";
        md = EVP_sha512();
      }
      KS_TRY(sig, digestSign(pk, md, data));
      PutString(out, alg);
      PutString(out, sig);
      return out;
    }
    case EVP_PKEY_EC: {
      const Curve* c = curveOf(pk);
      if (c == nullptr) return Fail("agent: unsupported curve");
      KS_TRY(der, digestSign(pk, c->md(), data));
      KS_TRY(body, ecdsaSignatureBody(der));
      PutString(out, key.Type);
      PutString(out, body);
      return out;
    }
    default:
      return Fail("agent: unsupported key type");
  }
}

const Key* FindKey(const KeySet& keys, Span blob) {
  for (const Key& k : keys.Keys) {
    if (k.Blob.size() == blob.size() && std::equal(k.Blob.begin(), k.Blob.end(), blob.begin()))
      return &k;
  }
  return nullptr;
}

KeySet CollectKeys(const State& state) {
  KeySet set;
  const std::vector<const Entry*> active = state.Active();
  std::unordered_map<std::string_view, const Entry*> byID;
  for (const Entry* e : active) byID.emplace(e->ID, e);

  std::unordered_map<std::string, int> seen;
  std::vector<const Entry*> keyItems;
  for (const Entry* e : active) {
    const std::string type = e->Type();
    if (type == "sshkey") keyItems.push_back(e);
    if (type != "ssh") continue;
    // Connection names numbered the way the generated configuration numbers them.
    const std::string base = AliasFor(*e);
    const int n = ++seen[base];
    const std::string alias = n > 1 ? Cat(base, "-", n) : base;

    SecretString keyText, passText, refScratch;
    std::string_view key = e->StrView("private_key", keyText);
    std::string_view pass = e->StrView("passphrase", passText);
    if (key.empty()) {
      if (auto it = byID.find(e->StrView("key_ref", refScratch)); it != byID.end()) {
        key = it->second->StrView("private_key", keyText);
        pass = it->second->StrView("passphrase", passText);
      }
    }
    if (key.empty()) continue;
    addKey(set, alias, key, pass);
  }
  for (const Entry* e : keyItems) {
    SecretString keyText, passText;
    const std::string_view key = e->StrView("private_key", keyText);
    if (key.empty()) continue;
    addKey(set, e->Title(), key, e->StrView("passphrase", passText));
  }
  return set;
}

}  // namespace ks::vaultclient::agent
