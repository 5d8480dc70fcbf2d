// IP address texts as the system reads them.
#include "platform/inet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks::platform {
namespace {

// Runs each text through ParseIPAddress and compares the outcome, the family and all sixteen bytes
// with its table row.
TEST(IPAddressTest, Texts) {
  using F = IPAddress::Family;
  struct Case {
    std::string text;
    bool address;
    F family;
    std::vector<uint8_t> bytes;  // the leading bytes; the rest are zero
  };
  // The last row passes an explicit length so that the NUL stays in the string; a parser that
  // stopped there would accept 127.0.0.1.
  const std::vector<Case> cases = {
      {"127.0.0.1", true, F::V4, {127, 0, 0, 1}},
      {"192.168.10.254", true, F::V4, {192, 168, 10, 254}},
      {"::1", true, F::V6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::", true, F::V6, {}},
      {"2001:DB8::a:1",
       true,
       F::V6,
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 1}},
      {"::ffff:127.0.0.1", true, F::V6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}},
      {"127.0.0.256", false, F::V4, {}},
      {"127.0.0", false, F::V4, {}},
      {"[::1]", false, F::V4, {}},
      {"1::2::3", false, F::V4, {}},
      {"localhost", false, F::V4, {}},
      {"", false, F::V4, {}},
      {std::string("127.0.0.1\0.5", 11), false, F::V4, {}},
  };
  for (const Case& c : cases) {
    const std::optional<IPAddress> a = ParseIPAddress(c.text);
    ASSERT_EQ(a.has_value(), c.address) << c.text;
    // Refused rows end here, so their family and bytes are not compared.
    if (!a) continue;
    EXPECT_EQ(a->family, c.family) << c.text;
    // Zero filling lets "::" list no bytes, and makes a V4 row also require twelve zeros after its
    // address.
    std::array<uint8_t, 16> want{};
    std::copy(c.bytes.begin(), c.bytes.end(), want.begin());
    EXPECT_EQ(a->bytes, want) << c.text;
  }
}

}  // namespace
}  // namespace ks::platform
