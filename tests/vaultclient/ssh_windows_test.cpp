// The SSH files on Windows: an alias that names a device is skipped (its public-key file would
// be the device), and the keys directory under the profile is named with forward slashes.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/json.h"
#include "vaultclient/ssh.h"

namespace ks::vaultclient {
namespace {

TEST(SSHWindows, DeviceAliasesAreSkipped) {
  for (const char* title : {"con", "NUL", "com1", "lpt9", "aux", "prn"}) {
    std::deque<Entry> store;
    std::vector<const Entry*> list;
    for (const std::string& t : {std::string(title), std::string("web")}) {
      Entry e;
      e.ID = t;
      auto v = json::Parse(R"({"type":"ssh","title":")" + t +
                           R"(","host":"h.example","private_key":"K"})");
      ASSERT_TRUE(v);
      e.SetItem(std::move(*v));
      store.push_back(std::move(e));
      list.push_back(&store.back());
    }
    const std::vector<SSHEntry> entries = SSHEntries(list);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(UnsafeReason(entries[0]), kDeviceAliasReason) << title;
    // Aliases are lower-cased titles: "NUL" is skipped as "nul".
    EXPECT_EQ(SkipText(entries[0], UnsafeReason(entries[0])),
              entries[0].Alias + "：別名是 Windows 保留的裝置名稱，無法當成檔名");
    EXPECT_EQ(UnsafeReason(entries[1]), "");
    const std::string config =
        SSHConfig(entries, R"(C:\Users\u\.kestrova\agent.sock)", "~/.kestrova/keys");
    EXPECT_EQ(config.find("Host " + entries[0].Alias + "\n"), std::string::npos) << config;
    EXPECT_NE(config.find("Host web\n"), std::string::npos) << config;
  }
}

TEST(SSHWindows, KeysDirectoryText) {
  EXPECT_EQ(KeysDirText(std::string(R"(C:\Users\u)"), R"(C:\Users\u\.kestrova)"),
            "~/.kestrova/keys");
  EXPECT_EQ(KeysDirText(std::string(R"(C:\Users\u)"), R"(c:\users\U\state\)"), "~/state/keys");
  EXPECT_EQ(KeysDirText(std::string(R"(C:\Users\u)"), R"(D:\state)"), R"(D:\state\keys)");
  EXPECT_EQ(KeysDirText(std::nullopt, R"(C:\Users\u\.kestrova)"), R"(C:\Users\u\.kestrova\keys)");
  EXPECT_EQ(AgentSocketPath(R"(C:\Users\u\.kestrova)"), R"(C:\Users\u\.kestrova\agent.sock)");
}

}  // namespace
}  // namespace ks::vaultclient
