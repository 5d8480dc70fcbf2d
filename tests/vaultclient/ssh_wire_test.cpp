// SSH wire values at their edges: reads that do not fit leave the reader where it was, and
// mpints as RFC 4251 writes them.
#include "vaultclient/ssh_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace ks::vaultclient {
namespace {

// Big-endian, as SSH writes its integers: u32(7) is the bytes 0, 0, 0, 7. The braces build the
// string from separate chars, so zero bytes are kept.
std::string u32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::span<const uint8_t> span(const std::string& s) { return AsBytes(s); }

TEST(SSHWire, ReadsThatDoNotFitDoNotMove) {
  struct Case {
    std::string data;
    bool fits;
    std::string value;  // when it fits
  };
  // The last length is the wrap-around case: 0xffffffff plus the 4 prefix bytes would be 3 in
  // 32-bit arithmetic and seem to fit.
  const Case cases[] = {
      {"", false, ""},
      {std::string("\0\0\0", 3), false, ""},
      {u32(0), true, ""},
      {u32(3) + "abc", true, "abc"},
      {u32(3) + "abcdef", true, "abc"},
      {u32(4) + "abc", false, ""},
      {u32(0xffffffff) + "abc", false, ""},
  };
  for (const Case& c : cases) {
    WireReader r(span(c.data));
    std::span<const uint8_t> v;
    ASSERT_EQ(r.String(v), c.fits) << c.data.size();
    if (c.fits) {
      EXPECT_EQ(std::string(AsText(v)), c.value);
      EXPECT_EQ(r.Left(), c.data.size() - 4 - c.value.size());
    } else {
      // A refused read gives back the length prefix too: u32(4) + "abc" still has 7 bytes left,
      // not 3.
      EXPECT_EQ(r.Left(), c.data.size());
    }
  }
  // Five bytes: the first U32 takes four, the second finds one and must leave it for Rest and U8.
  const std::string data = u32(7) + "\x2a";
  WireReader r(span(data));
  uint32_t n = 0;
  uint8_t b = 0;
  ASSERT_TRUE(r.U32(n));
  EXPECT_EQ(n, 7u);
  EXPECT_FALSE(r.U32(n));
  EXPECT_EQ(std::string(AsText(r.Rest())), "\x2a");
  ASSERT_TRUE(r.U8(b));
  EXPECT_EQ(b, 0x2a);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.U8(b));
}

TEST(SSHWire, Mpints) {
  struct Case {
    std::string magnitude, wire;
  };
  // RFC 4251 section 5 examples (as magnitudes of non-negative numbers).
  const Case cases[] = {
      {"", u32(0)},
      {std::string("\0\0", 2), u32(0)},
      {"\x09\xa3\x78\xf9\xb2\xe3\x32\xa7", u32(8) + "\x09\xa3\x78\xf9\xb2\xe3\x32\xa7"},
      {"\x80", u32(2) + std::string("\0\x80", 2)},
      {std::string("\0\x7f", 2), u32(1) + "\x7f"},
  };
  // Leading zeros go, so 00 7f becomes one byte; 80 has its top bit set and would read as
  // negative, so a zero byte precedes it and the length is 2.
  for (const Case& c : cases) {
    Bytes out;
    PutMpint(out, span(c.magnitude));
    EXPECT_EQ(std::string(AsText(out)), c.wire);
  }
}

}  // namespace
}  // namespace ks::vaultclient
