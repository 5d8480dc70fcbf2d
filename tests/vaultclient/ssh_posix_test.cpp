// POSIX only: the names Windows keeps for its devices are ordinary file names here, so such
// an alias is written like any other (ssh_windows_test.cpp has the Windows side).
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/json.h"
#include "vaultclient/ssh.h"

namespace ks::vaultclient {
namespace {

TEST(SSHPosix, DeviceNamesOfWindowsAreOrdinaryAliases) {
  std::deque<Entry> store;
  std::vector<const Entry*> list;
  for (const char* t : {"con", "nul"}) {
    Entry e;
    e.ID = t;
    auto v = json::Parse(std::string(R"({"type":"ssh","title":")") + t +
                         R"(","host":"h.example","private_key":"K"})");
    ASSERT_TRUE(v);
    e.SetItem(std::move(*v));
    store.push_back(std::move(e));
    list.push_back(&store.back());
  }
  const std::vector<SSHEntry> entries = SSHEntries(list);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(UnsafeReason(entries[0]), "");
  EXPECT_EQ(UnsafeReason(entries[1]), "");
  const std::string config = SSHConfig(entries, "/s/agent.sock", "~/k/keys");
  EXPECT_NE(config.find("Host con\n"), std::string::npos) << config;
  EXPECT_NE(config.find("Host nul\n"), std::string::npos) << config;
}

}  // namespace
}  // namespace ks::vaultclient
