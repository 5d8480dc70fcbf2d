// The agent's keys: gathered from the decrypted state, and signing with OpenSSL.
#include "vaultclient/agent_keys.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>

#include "vaultclient/ssh.h"

namespace ks::vaultclient::agent {

namespace {

// The hash of ECDSA signatures for each curve's key type.
const EVP_MD* ecdsaHash(std::string_view type) {
  if (type == "ecdsa-sha2-nistp256") return EVP_sha256();
  if (type == "ecdsa-sha2-nistp384") return EVP_sha384();
  if (type == "ecdsa-sha2-nistp521") return EVP_sha512();
  return nullptr;
}

// Signs in two calls: with no output buffer the first only reports the largest possible length,
// the second writes the signature. A null md is for Ed25519, which does its own hashing.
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
    // The second call sets len to the bytes really written. A DER signature varies in length: for
    // P-256 the first call reports 72, and 70 or 71 bytes may come back.
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return Fail("agent: signing failed");
  return sig;
}

// r and s of a DER ECDSA-Sig-Value as two SSH mpints.
Result<Bytes> ecdsaSignatureBody(const Bytes& der) {
  const unsigned char* p = der.data();
  // d2i_ECDSA_SIG moves the pointer it is given, hence the separate p. The r and s read below
  // still belong to sig, so it is freed only after the loop.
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

// A key that cannot be read or turned into a public blob becomes a Skips record, so one bad item
// does not stop the others from being collected.
void addKey(KeySet& set, std::string_view name, std::string_view privateKey,
            std::string_view passphrase) {
  Result<EVPKey> pk = ReadPrivateKey(privateKey, passphrase);
  Result<Key> k = pk ? KeyOf(std::move(*pk)) : Fail(pk.error());
  if (!k) {
    set.Skips.push_back(
        {std::string(name), KeyProblemText(k.error()), k.error().Is(ErrKeyNeedsPassphrase)});
    return;
  }
  // A duplicate is dropped without a Skips record, so the order in which CollectKeys calls this
  // decides which comment survives.
  if (FindKey(set, k->Blob) != nullptr) return;
  k->Comment = std::string(name);
  set.Keys.push_back(std::move(*k));
}

}  // namespace

Result<Key> KeyOf(EVPKey key) {
  KS_TRY(pub, PublicKeyOf(key.get()));
  Key k;
  k.Type = std::move(pub.Type);
  k.Blob = std::move(pub.Blob);
  k.Private = std::move(key);
  return k;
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
      // SHA-256 is tested first, so flags of 6 (both bits) give rsa-sha2-256. Only the algorithm
      // name inside the signature changes; the key's Type and Blob stay as they are.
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
      const EVP_MD* md = ecdsaHash(key.Type);
      if (md == nullptr) return Fail("agent: unsupported curve");
      KS_TRY(der, digestSign(pk, md, data));
      KS_TRY(body, ecdsaSignatureBody(der));
      PutString(out, key.Type);
      // The two mpints are wrapped as one string, giving the blob the same two-string outer shape
      // as the other key types.
      PutString(out, body);
      return out;
    }
    default:
      return Fail("agent: unsupported key type");
  }
}

const Key* FindKey(const KeySet& keys, Span blob) {
  for (const Key& k : keys.Keys) {
    // The sizes must be compared first: this form of std::equal reads as many bytes from blob as
    // k.Blob holds.
    if (k.Blob.size() == blob.size() && std::equal(k.Blob.begin(), k.Blob.end(), blob.begin()))
      return &k;
  }
  return nullptr;
}

KeySet CollectKeys(const State& state) {
  KeySet set;
  const std::vector<const Entry*> active = state.Active();
  for (const SSHEntry& e : SSHEntries(active, SSHNaming{.Own = OwnVault(state), .UserHosts = {}})) {
    if (!e.PrivateKey.empty()) addKey(set, e.Alias, e.PrivateKey.view(), e.Passphrase.view());
  }
  for (const Entry* e : active) {
    if (e->Type() != "sshkey") continue;
    SecretString keyText, passText;
    const std::string_view key = e->StrView("private_key", keyText);
    if (key.empty()) continue;
    addKey(set, e->Title(), key, e->StrView("passphrase", passText));
  }
  return set;
}

}  // namespace ks::vaultclient::agent
