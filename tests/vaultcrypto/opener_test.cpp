// The reusable opener gives exactly what Open gives, whatever came before it on the same
// context: other keys, failed tag checks, malformed input.
#include "vaultcrypto/opener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vaultcrypto/envelope.h"

namespace ks::vaultcrypto {
namespace {

std::string seal(const SecretBytes& key, std::string_view plain, std::string_view label) {
  auto s = Seal(key, AsBytes(plain), label);
  EXPECT_TRUE(s);
  return s ? *s : std::string();
}

TEST(Opener, AgreesWithOpenAcrossASequence) {
  SecretBytes k1 = RandomKey().value();
  SecretBytes k2 = RandomKey().value();
  SecretBytes shortKey(16, 7);
  const std::string big(100000, 'x');
  std::string tampered = seal(k1, "secret", "L1");
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  std::string versionTwo = seal(k1, "secret", "L1");
  versionTwo.replace(0, 2, "Ag");  // first byte 0x02

  struct Step {
    const SecretBytes* key;
    std::string sealed;
    std::string label;
  };
  const std::vector<Step> steps = {
      {&k1, seal(k1, "one", "L1"), "L1"},
      {&k1, seal(k1, "two", "L2"), "L2"},    // same key, new nonce and label
      {&k1, seal(k1, "two", "L2"), "L1"},    // wrong label
      {&k1, seal(k1, "three", "L1"), "L1"},  // right again after a failed tag check
      {&k2, seal(k2, "four", "L1"), "L1"},   // another key
      {&k1, seal(k2, "five", "L1"), "L1"},   // sealed under the other key
      {&k2, seal(k2, "", "L1"), "L1"},       // empty plaintext
      {&k1, tampered, "L1"},
      {&k1, versionTwo, "L1"},
      {&k1, "not base64!", "L1"},
      {&k1, seal(k1, "x", "L1").substr(0, 36), "L1"},  // 27 bytes
      {&shortKey, seal(k1, "six", "L1"), "L1"},        // key-length message
      {&shortKey, "bad", "L1"},                        // malformed first: ErrDecrypt
      {&k1, seal(k1, big, "L1"), "L1"},
      {&k2, seal(k2, "seven", "L1"), "L1"},
  };
  Opener opener;
  SecretBytes reused;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    auto want = Open(*s.key, s.sealed, s.label);
    auto got = opener.Open(*s.key, s.sealed, s.label);
    Status into = opener.OpenInto(*s.key, s.sealed, s.label, reused);
    ASSERT_EQ(got.has_value(), want.has_value()) << "step " << i;
    ASSERT_EQ(into.has_value(), want.has_value()) << "step " << i;
    if (want) {
      EXPECT_EQ(*got, *want) << "step " << i;
      EXPECT_EQ(reused, *want) << "step " << i;
    } else {
      EXPECT_EQ(got.error().Text(), want.error().Text()) << "step " << i;
      EXPECT_EQ(got.error().Is(ErrDecrypt), want.error().Is(ErrDecrypt)) << "step " << i;
      EXPECT_TRUE(reused.empty()) << "step " << i;
    }
  }
}

TEST(Opener, KeyLengthMessage) {
  SecretBytes k = RandomKey().value();
  SecretBytes shortKey(16, 1);
  Opener opener;
  auto r = opener.Open(shortKey, seal(k, "x", "L"), "L");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "vaultcrypto: 金鑰必須是 32 bytes，收到 16");
}

}  // namespace
}  // namespace ks::vaultcrypto
