// A strict DER reader of just enough of an EncryptedPrivateKeyInfo (RFC 5958, RFC 8018, RFC
// 7914, PKCS#12) to know what its key derivation costs.
#include "vaultclient/pkcs8_kdf.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/strings.h"
#include "vaultcrypto/envelope.h"

namespace ks::vaultclient {

namespace {

using Span = std::span<const uint8_t>;

constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kOID = 0x06;
constexpr uint8_t kSequence = 0x30;

// The DER contents of the object identifiers read here.
constexpr std::array<uint8_t, 9> kPBES2 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0d};
constexpr std::array<uint8_t, 9> kPBKDF2 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0c};
constexpr std::array<uint8_t, 9> kScrypt = {0x2b, 0x06, 0x01, 0x04, 0x01, 0xda, 0x47, 0x04, 0x0b};
// pkcs-5 (1.2.840.113549.1.5) and pkcs-12PbeIds (1.2.840.113549.1.12.1): the prefixes of the
// older schemes, whose last arc picks the hash and cipher.
constexpr std::array<uint8_t, 8> kPKCS5 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05};
constexpr std::array<uint8_t, 9> kPKCS12PBE = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                               0x0d, 0x01, 0x0c, 0x01};
// PBES1: pbeWithMD2AndDES-CBC (1), MD5AndDES (3), MD2AndRC2 (4), MD5AndRC2 (6), SHA1AndDES
// (10), SHA1AndRC2 (11).
constexpr std::array<uint8_t, 6> kPBES1Arcs = {1, 3, 4, 6, 10, 11};

Error invalid() { return Error("ssh: invalid encrypted PKCS#8 key"); }

template <size_t N>
bool is(Span oid, const std::array<uint8_t, N>& want) {
  return oid.size() == N && std::equal(oid.begin(), oid.end(), want.begin());
}

// One DER element after another: every length is checked against what is left.
struct DERReader {
  Span d;
  size_t pos = 0;

  bool done() const { return pos == d.size(); }
  bool peek(uint8_t tag) const { return pos < d.size() && d[pos] == tag; }

  // The contents of the next element, which must have the tag given.
  bool next(uint8_t tag, Span& out) {
    if (pos >= d.size() || d[pos] != tag) return false;
    size_t at = pos + 1;
    if (at >= d.size()) return false;
    const uint8_t first = d[at++];
    size_t len = 0;
    if (first < 0x80) {
      len = first;
    } else {
      // Long form: 1 to 4 length bytes, no leading zero, and only for lengths over 127.
      const size_t count = first & 0x7f;
      if (count == 0 || count > 4 || count > d.size() - at || d[at] == 0) return false;
      for (size_t i = 0; i < count; ++i) len = (len << 8) | d[at + i];
      at += count;
      if (len < 0x80) return false;
    }
    if (len > d.size() - at) return false;
    out = d.subspan(at, len);
    pos = at + len;
    return true;
  }
  // Any one element (its tag a single byte, not the high-tag form), skipped.
  bool skip() {
    if (pos >= d.size() || (d[pos] & 0x1f) == 0x1f) return false;
    Span ignored;
    return next(d[pos], ignored);
  }
  // A positive INTEGER, minimally encoded; UINT64_MAX when it does not fit.
  bool positive(uint64_t& v) {
    Span c;
    if (!next(kInteger, c) || c.empty() || (c[0] & 0x80) != 0) return false;
    if (c.size() > 1 && c[0] == 0 && (c[1] & 0x80) == 0) return false;
    if (c[0] == 0) c = c.subspan(1);
    if (c.empty()) return false;  // zero
    if (c.size() > 8) {
      v = UINT64_MAX;
      return true;
    }
    v = 0;
    for (uint8_t b : c) v = (v << 8) | b;
    return true;
  }
};

// salt OCTET STRING, then the count: PBEParameter of PBES1 and pkcs-12PbeParams.
Result<KeyKDF> pbeParams(Span params) {
  DERReader r{params};
  Span seq, salt;
  if (!r.next(kSequence, seq) || !r.done()) return Fail(invalid());
  DERReader p{seq};
  KeyKDF k;
  k.kind = KeyKDF::Kind::PBE;
  if (!p.next(kOctetString, salt) || !p.positive(k.iterations) || !p.done()) return Fail(invalid());
  return k;
}

// PBES2-params: the key derivation function (PBKDF2 or scrypt) and the encryption scheme.
Result<KeyKDF> pbes2Params(Span params) {
  DERReader r{params};
  Span seq, kdf, scheme, oid, kdfParams;
  if (!r.next(kSequence, seq) || !r.done()) return Fail(invalid());
  DERReader p{seq};
  if (!p.next(kSequence, kdf) || !p.next(kSequence, scheme) || !p.done()) return Fail(invalid());
  DERReader k{kdf};
  if (!k.next(kOID, oid) || !k.next(kSequence, kdfParams) || !k.done()) return Fail(invalid());
  // The encryption scheme is only checked for its shape: a cipher costs nothing to set up.
  DERReader s{scheme};
  Span cipher;
  if (!s.next(kOID, cipher) || (!s.done() && !s.skip()) || !s.done()) return Fail(invalid());

  DERReader q{kdfParams};
  KeyKDF out;
  if (is(oid, kPBKDF2)) {
    // salt (an OCTET STRING; OpenSSL knows no other source), iterationCount, keyLength
    // OPTIONAL, prf DEFAULT hmacWithSHA1.
    Span salt, prf;
    out.kind = KeyKDF::Kind::PBKDF2;
    if (!q.next(kOctetString, salt) || !q.positive(out.iterations)) return Fail(invalid());
    uint64_t keyLength = 0;
    if (q.peek(kInteger) && !q.positive(keyLength)) return Fail(invalid());
    if (q.peek(kSequence) && !q.next(kSequence, prf)) return Fail(invalid());
    if (!q.done()) return Fail(invalid());
    return out;
  }
  if (is(oid, kScrypt)) {
    // salt, costParameter, blockSize, parallelizationParameter, keyLength OPTIONAL.
    Span salt;
    out.kind = KeyKDF::Kind::Scrypt;
    if (!q.next(kOctetString, salt) || !q.positive(out.n) || !q.positive(out.r) ||
        !q.positive(out.p)) {
      return Fail(invalid());
    }
    uint64_t keyLength = 0;
    if (q.peek(kInteger) && !q.positive(keyLength)) return Fail(invalid());
    if (!q.done()) return Fail(invalid());
    return out;
  }
  return Fail("ssh: unsupported key derivation in the encrypted PKCS#8 key");
}

// x·y, or UINT64_MAX when that does not fit.
uint64_t times(uint64_t x, uint64_t y) { return y != 0 && x > UINT64_MAX / y ? UINT64_MAX : x * y; }

std::string count(uint64_t v) { return v == UINT64_MAX ? std::string("more than 2^64") : Cat(v); }

}  // namespace

Result<KeyKDF> ReadKeyKDF(std::span<const uint8_t> der) {
  DERReader r{der};
  Span info, alg, data, oid;
  if (!r.next(kSequence, info) || !r.done()) return Fail(invalid());
  DERReader i{info};
  if (!i.next(kSequence, alg) || !i.next(kOctetString, data) || !i.done()) return Fail(invalid());
  DERReader a{alg};
  if (!a.next(kOID, oid)) return Fail(invalid());
  const Span params = a.d.subspan(a.pos);
  if (!a.skip() || !a.done()) return Fail(invalid());

  if (is(oid, kPBES2)) return pbes2Params(params);
  const bool pbes1 =
      oid.size() == kPKCS5.size() + 1 && std::equal(kPKCS5.begin(), kPKCS5.end(), oid.begin()) &&
      std::find(kPBES1Arcs.begin(), kPBES1Arcs.end(), oid.back()) != kPBES1Arcs.end();
  const bool pkcs12 = oid.size() == kPKCS12PBE.size() + 1 &&
                      std::equal(kPKCS12PBE.begin(), kPKCS12PBE.end(), oid.begin()) &&
                      oid.back() >= 1 && oid.back() <= 6;
  if (pbes1 || pkcs12) return pbeParams(params);
  return Fail("ssh: unsupported encryption of the PKCS#8 key");
}

Status CheckKeyKDF(std::span<const uint8_t> der) {
  KS_TRY(k, ReadKeyKDF(der));
  const auto limit = uint64_t(vaultcrypto::kMaxIterations);
  switch (k.kind) {
    case KeyKDF::Kind::PBKDF2:
      if (k.iterations > limit)
        return Fail(Cat("ssh: too many PBKDF2 iterations (", count(k.iterations), ")"));
      break;
    case KeyKDF::Kind::PBE:
      if (k.iterations > limit)
        return Fail(Cat("ssh: too many PBE iterations (", count(k.iterations), ")"));
      break;
    case KeyKDF::Kind::Scrypt:
      if (times(times(k.n, k.r), k.p) > kMaxScryptWork) {
        return Fail(Cat("ssh: scrypt cost too high (N=", count(k.n), ", r=", count(k.r),
                        ", p=", count(k.p), ")"));
      }
      break;
  }
  return Ok();
}

}  // namespace ks::vaultclient
