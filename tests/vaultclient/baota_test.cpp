// BaoTa signing against digests computed independently (md5sum).
#include "vaultclient/baota.h"

#include <gtest/gtest.h>

namespace ks::vaultclient {
namespace {

TEST(BTSign, TokenIsMD5OfTimeAndHexKeyDigest) {
  EXPECT_EQ(MD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  auto s = BTSign("my-api-key", 1700000000);
  EXPECT_EQ(s.requestTime, "1700000000");
  // md5hex("my-api-key") = 068313611e622b4c273efe7ce6cd7aef
  EXPECT_EQ(s.requestToken, "d11025f48edd9135db4b92882e394992");
  EXPECT_EQ(BTSign("k", 0).requestTime, "0");
}

}  // namespace
}  // namespace ks::vaultclient
