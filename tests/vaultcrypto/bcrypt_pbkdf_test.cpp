// Blowfish against Eric Young's published test vectors (Schneier's vectors.txt: the ECB table
// and the key-length table), and bcrypt_pbkdf's argument checks. The derivation itself is
// checked against ssh-keygen's encrypted keys in the SSH key tests.
#include "vaultcrypto/bcrypt_pbkdf.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/strings.h"

namespace ks::vaultcrypto {
namespace {

// Two digits make one byte, high digit first: "F0" becomes 15 * 16 + 0 = 240. The bound i + 1
// keeps the second read inside the text, so an odd last digit is ignored.
std::vector<uint8_t> unhex(std::string_view h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(uint8_t(HexDigit(h[i]) * 16 + HexDigit(h[i + 1])));
  return out;
}

// Reads four bytes with the most significant first, so FE DC BA 98 becomes 0xFEDCBA98. The caller
// must make sure that at + 3 is a valid index. Each shifted byte is widened to 32 unsigned bits
// first, because a byte of 0x80 or more moved up by 24 would not fit a signed int.
uint32_t word(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// Encrypts a single block under a key and returns it in the tables' notation. The clear text must
// have at least 16 hex digits, and only the first 8 bytes are used.
std::string encryptHex(std::string_view keyHex, std::string_view clearHex) {
  const std::vector<uint8_t> key = unhex(keyHex), clear = unhex(clearHex);
  // A new cipher for each call, so no key schedule carries over from one table row to the next.
  Blowfish bf;
  bf.Expand0(key);
  uint32_t l = word(clear, 0), r = word(clear, 4);
  // Both halves are replaced in place, so l and r hold the cipher text from here on.
  bf.Encrypt(l, r);
  // Sixteen digits and the terminating zero.
  char out[17];
  // Upper case and zero padding are needed to match the tables as text: a left half of 0x014933E0
  // would otherwise lose its first digit and shift the rest.
  std::snprintf(out, sizeof out, "%08X%08X", l, r);
  return out;
}

TEST(Blowfish, EricYoungECBVectors) {
  // Each row is an 8-byte key, an 8-byte block and the expected result. Several rows share a key
  // or a block, so a fault in only one of the two inputs shows up as a pattern of failures.
  struct Case {
    std::string_view key, clear, cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
      {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
      {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
      {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
      {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
      {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
      {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
      {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
      {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
      {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
      {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
      {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
      {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
      {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
      {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
      {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
      {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
      {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
      {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
      {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
      {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
      {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
      {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
  };
  for (const Case& c : cases) EXPECT_EQ(encryptHex(c.key, c.clear), c.cipher) << c.key;
}

// Keys of 1 to 24 bytes: the key schedule reads the key cyclically.
TEST(Blowfish, EricYoungKeyLengthVectors) {
  // 48 hex digits, or 24 bytes; every tested key is a prefix of this one.
  const std::string_view key = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
  const std::string_view cipher[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  // n counts bytes, so the prefix has 2 * n digits: n = 1 uses "F0" and is compared with
  // cipher[0], n = 24 uses the whole key and cipher[23].
  for (size_t n = 1; n <= 24; ++n) {
    EXPECT_EQ(encryptHex(key.substr(0, 2 * n), "FEDCBA9876543210"), cipher[n - 1]) << n;
  }
}

TEST(BcryptPBKDF, RefusesWhatItCannotDerive) {
  const std::array<uint8_t, 16> salt{};
  // One byte more than the longest output accepted, so the whole array serves as the oversized
  // case and its first 1024 bytes as the largest valid one.
  std::array<uint8_t, 1025> out{};
  // A length that is accepted, so the calls that use it can fail only for their other argument.
  const std::span<uint8_t> some(out.data(), 48);
  // Zero rounds has a text of its own; the faults below share another.
  EXPECT_EQ(BcryptPBKDF("p", salt, 0, some).error().Text(), "bcrypt_pbkdf: no rounds");
  // Each call has exactly one fault, in this order: empty password, empty salt, empty output, and
  // an output of 1025 bytes. The remaining arguments are valid, so no check can hide behind
  // another.
  for (const Status& s : {BcryptPBKDF("", salt, 1, some), BcryptPBKDF("p", {}, 1, some),
                          BcryptPBKDF("p", salt, 1, {}), BcryptPBKDF("p", salt, 1, out)}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "bcrypt_pbkdf: invalid parameters");
  }
  // The limit is inclusive: 1024 bytes with a single round still succeeds.
  EXPECT_TRUE(BcryptPBKDF("p", salt, 1, std::span<uint8_t>(out.data(), 1024)));
}

}  // namespace
}  // namespace ks::vaultcrypto
