// bt with a Windows child: the three variables it is given and its status passed on.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/strings.h"
#include "e2e/cloud_vault.h"
#include "support/process.h"
#include "vaultclient/baota.h"

namespace ks::test {
namespace {

TEST_F(Cloud, BTChildGetsTheSignatureAndGivesItsStatus) {
  RunOptions o;
  o.env = {{"KS_CHILD_PRINT", "BT_REQUEST_TIME,BT_REQUEST_TOKEN,BT_PANEL_URL"},
           {"KS_CHILD_EXIT", "4"},
           {"bt_panel_url", "stale"}};
  RunResult r = vault->Run({"bt", "香港", "--", KESTROVA_TEST_CHILD}, o);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(r.out, m,
                       std::regex("BT_REQUEST_TIME=([0-9]+)\nBT_REQUEST_TOKEN=([0-9a-f]{32})\n"
                                  "BT_PANEL_URL=https://hk.example.com:8888\n")))
      << r.out;
  EXPECT_EQ(m[2], vaultclient::BTSign("bt-key-hk", std::stoll(m[1])).requestToken);
}

}  // namespace
}  // namespace ks::test
