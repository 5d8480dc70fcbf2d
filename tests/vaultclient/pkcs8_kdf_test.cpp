// The key stretching of encrypted PKCS#8 keys, read before decryption and bounded: the keys of
// tests/fixtures/pkcs8/make-fixtures.sh (openssl's own encryptions at the counts the script
// names, and copies with the counts rewritten), and damaged DER.
#include "vaultclient/pkcs8_kdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codec.h"
#include "base/strings.h"
#include "support/process.h"
#include "vaultclient/ssh.h"
#include "vaultclient/sshkeys.h"

namespace ks::vaultclient {
namespace {

const std::string kFixtures = std::string(KESTROVA_SOURCE_DIR) + "/tests/fixtures/pkcs8/";
std::string fixture(const std::string& name) { return test::ReadFile(kFixtures + name); }

// The DER inside a fixture's PEM armour.
Bytes der(const std::string& name) {
  const std::string text = fixture(name + "_key");
  std::string b64;
  for (std::string_view line : Split(text, "\n")) {
    if (!line.empty() && !line.starts_with("-----")) b64 += line;
  }
  return *codec::B64Decode(b64);
}

// "type base64" of the key, as ssh-keygen -y printed it.
std::string publicFields() {
  std::string line = fixture("p256_key.pub");
  line = line.substr(0, line.find('\n'));
  return line.substr(0, line.find(' ', line.find(' ') + 1));
}

std::string pem(const Bytes& body, std::string_view label = "ENCRYPTED PRIVATE KEY") {
  return Cat("-----BEGIN ", label, "-----\n", codec::B64Encode(body), "\n-----END ", label,
             "-----\n");
}

TEST(ReadKeyKDF, TheCountsTheKeysWereMadeWith) {
  using K = KeyKDF::Kind;
  struct Case {
    std::string key;
    K kind;
    uint64_t iterations, n, r, p;
  } cases[] = {
      {"pbkdf2", K::PBKDF2, 2048, 0, 0, 0},
      {"pbkdf2_sha1", K::PBKDF2, 1, 0, 0, 0},
      {"pbkdf2_bound", K::PBKDF2, 10000000, 0, 0, 0},
      {"pbkdf2_over", K::PBKDF2, 10000001, 0, 0, 0},
      {"pbkdf2_huge", K::PBKDF2, 2147483647, 0, 0, 0},
      {"scrypt", K::Scrypt, 0, 16384, 8, 1},
      {"scrypt_bound", K::Scrypt, 0, 16384, 8, 64},
      {"scrypt_over", K::Scrypt, 0, 16384, 8, 65},
      {"scrypt_huge", K::Scrypt, 0, 1099511627776, 8, 1},
      {"pbe_sha1_3des", K::PBE, 2048, 0, 0, 0},
      {"pbe_huge", K::PBE, 2147483647, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Result<KeyKDF> k = ReadKeyKDF(der(c.key));
    ASSERT_TRUE(k) << k.error().Text();
    EXPECT_EQ(k->kind, c.kind);
    EXPECT_EQ(k->iterations, c.iterations);
    EXPECT_EQ(k->n, c.n);
    EXPECT_EQ(k->r, c.r);
    EXPECT_EQ(k->p, c.p);
  }
}

// Keys within the bounds open to the key ssh-keygen made; the others are refused before their
// passphrase is stretched (their rewritten ciphertext would not even open).
TEST(ReadKeyKDF, BoundsHoldBeforeDecryption) {
  for (const char* key : {"pbkdf2", "pbkdf2_sha1", "pbkdf2_bound", "scrypt", "pbe_sha1_3des"}) {
    SCOPED_TRACE(key);
    Result<std::string> line = PublicKeyLine(fixture(Cat(key, "_key")), "correct horse", "");
    ASSERT_TRUE(line) << line.error().Text();
    EXPECT_EQ(*line, publicFields());
  }
  // The agent's reading, once (at the bound it takes seconds).
  EXPECT_TRUE(ReadPrivateKey(fixture("scrypt_key"), "correct horse"));
  EXPECT_TRUE(CheckKeyKDF(der("scrypt_bound")));

  struct Case {
    std::string key, want;
  } cases[] = {
      {"pbkdf2_over", "私鑰格式無法辨識: ssh: too many PBKDF2 iterations (10000001)"},
      {"pbkdf2_huge", "私鑰格式無法辨識: ssh: too many PBKDF2 iterations (2147483647)"},
      {"scrypt_over", "私鑰格式無法辨識: ssh: scrypt cost too high (N=16384, r=8, p=65)"},
      {"scrypt_huge", "私鑰格式無法辨識: ssh: scrypt cost too high (N=1099511627776, r=8, p=1)"},
      {"pbe_huge", "私鑰格式無法辨識: ssh: too many PBE iterations (2147483647)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string text = fixture(c.key + "_key");
    Result<std::string> line = PublicKeyLine(text, "correct horse", "");
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().Text(), c.want);
    Result<EVPKey> key = ReadPrivateKey(text, "correct horse");
    ASSERT_FALSE(key);
    EXPECT_EQ(Cat("私鑰格式無法辨識: ", key.error().Text()), c.want);
    // Without a passphrase nothing is stretched either way.
    Result<std::string> none = PublicKeyLine(text, "", "");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "私鑰有密碼，但項目裡沒有存私鑰密碼");
  }
}

// The block read is the first private-key block, wherever it stands, and only an encrypted
// block's DER is ever decrypted: the same bytes under another label are not.
TEST(ReadKeyKDF, TheBlockReadIsTheBlockChecked) {
  const Bytes huge = der("pbkdf2_huge");
  struct Case {
    std::string text, want;
  } cases[] = {
      {Cat("junk\n", pem(Bytes{0x30, 0x00}, "CERTIFICATE"), pem(huge)),
       "ssh: too many PBKDF2 iterations (2147483647)"},
      {Cat(fixture("pbkdf2_huge_key"), fixture("pbkdf2_key")),
       "ssh: too many PBKDF2 iterations (2147483647)"},
  };
  for (const Case& c : cases) {
    Result<EVPKey> key = ReadPrivateKey(c.text, "correct horse");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().Text(), c.want);
  }
  for (std::string_view label : {"PRIVATE KEY", "EC PRIVATE KEY", "RSA PRIVATE KEY"}) {
    SCOPED_TRACE(label);
    EXPECT_FALSE(ReadPrivateKey(pem(huge, label), "correct horse"));
  }
  // A legacy encrypted block (DEK-Info, one round of MD5) still opens.
  const std::string legacy =
      test::ReadFile(std::string(KESTROVA_SOURCE_DIR) + "/tests/fixtures/ssh/rsa_pem_enc_key");
  EXPECT_TRUE(ReadPrivateKey(legacy, "correct horse"));
}

TEST(ReadKeyKDF, DamagedDER) {
  const Bytes good = der("pbkdf2");
  const std::string invalid = "ssh: invalid encrypted PKCS#8 key";
  // Every shorter prefix, and one byte more.
  for (size_t n = 0; n < good.size(); ++n) {
    Result<KeyKDF> k = ReadKeyKDF(std::span<const uint8_t>(good.data(), n));
    ASSERT_FALSE(k) << n;
    EXPECT_EQ(k.error().Text(), invalid) << n;
  }
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_EQ(ReadKeyKDF(longer).error().Text(), invalid);

  // Offsets as openssl asn1parse gives them for pbkdf2_key: the PBES2 identifier ends at 15,
  // the PBKDF2 one at 30, the count is the INTEGER 02 02 08 00 at 43.
  ASSERT_EQ(good[15], 0x0d);
  ASSERT_EQ(good[30], 0x0c);
  ASSERT_EQ(good[43], 0x02);
  ASSERT_EQ(good[44], 0x02);
  struct Case {
    std::string name;
    Bytes bytes;
    std::string want;
  } cases[] = {
      {"indefinite length",
       [&] {
         Bytes b = good;
         b[1] = 0x80;
         return b;
       }(),
       invalid},
      {"negative count",
       [&] {
         Bytes b = good;
         b[45] = 0x88;
         return b;
       }(),
       invalid},
      {"count with a needless leading zero",
       [&] {
         Bytes b = good;
         b[45] = 0x00;
         return b;
       }(),
       invalid},
      {"another encryption",
       [&] {
         Bytes b = good;
         b[15] = 0x0e;  // 1.2.840.113549.1.5.14 in place of PBES2
         return b;
       }(),
       "ssh: unsupported encryption of the PKCS#8 key"},
      {"another key derivation",
       [&] {
         Bytes b = good;
         b[30] = 0x0e;  // 1.2.840.113549.1.5.14 in place of PBKDF2
         return b;
       }(),
       "ssh: unsupported key derivation in the encrypted PKCS#8 key"},
  };
  for (const Case& c : cases) {
    Result<KeyKDF> k = ReadKeyKDF(c.bytes);
    ASSERT_FALSE(k) << c.name;
    EXPECT_EQ(k.error().Text(), c.want) << c.name;
  }
  // A length in the long form where the short one would do.
  Bytes wide = {0x30, 0x81, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(ReadKeyKDF(wide).error().Text(), invalid);
}

}  // namespace
}  // namespace ks::vaultclient
