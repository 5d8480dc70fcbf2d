// What import ssh-config takes from ~/.ssh: not the configuration ssh-config --write
// generated from the vault (whose hosts may be a shared vault's), and no more than its budget
// lets it read and compare.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/unlocked_vault.h"
#include "support/json.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

constexpr std::string_view kNoConfig =
    "沒有找到 ssh config 檔（內容要有 Host 開頭的區塊）\n沒有要匯入的主機\n";

// A host that another member of the work vault wrote.
json::Value sharedHostSeed() {
  json::Value s = DefaultSeed();
  AddSeedItem(s, kWorkVaultName,
              J(R"({"type":"ssh","title":"theirs","host":"10.6.6.6","username":"root"})"));
  return s;
}

TEST(ImportSources, TheGeneratedConfigurationIsNotImported) {
  UnlockedVault v{sharedHostSeed()};
  const std::string home = v.root / "home";
  RunResult w = v.Run({"ssh-config", "--write"});
  ASSERT_EQ(w.status, 0) << w.err;
  ASSERT_TRUE(FileExists(home + "/.ssh/kestrova_config"));

  // ~/.ssh holds the generated file and config with only its Include line.
  RunResult r = v.Run({"import", "ssh-config", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kNoConfig);
  EXPECT_TRUE(v.svc.Items(kPersonalVaultName).empty());

  // The user's own hosts beside it are imported, the generated ones still not.
  WriteFile(home + "/.ssh/config",
            Cat(ReadFile(home + "/.ssh/config"), "\nHost own\n  HostName 10.0.0.8\n"));
  r = v.Run({"import", "ssh-config", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.err,
      "  + own                  10.0.0.8  沒有指定金鑰\n"
      "已匯入 1 台主機。執行 kestrova ssh-config --write 讓 ssh 直接使用；確認能連線後可以刪掉"
      "原本的私鑰檔。\n");
  const std::vector<json::Value> saved = v.svc.Items(kPersonalVaultName);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].Find("record")->Find("title")->AsString(), "own");
}

// One 256 KiB configuration and two known_hosts files of 231 KiB of hashed names: comparing
// every host with every name would take over a minute; the import refuses before it starts,
// and saves nothing.
TEST(ImportSources, TooMuchToCompareIsRefused) {
  UnlockedVault v{DefaultSeed()};
  const std::string ssh = std::string(v.root / "home") + "/.ssh";
  std::filesystem::create_directories(ssh);
  std::string config;
  int hosts = 0;
  for (;;) {
    const std::string block =
        Cat("Host h", hosts, "\n  HostName 10.1.", hosts / 250, ".", hosts % 250, "\n");
    if (config.size() + block.size() > 256 * 1024) break;
    config += block;
    ++hosts;
  }
  WriteFile(ssh + "/config", config);
  int names = 0;
  for (const char* file : {"/known_hosts", "/known_hosts2"}) {
    std::string kh;
    for (;;) {
      const std::string line =
          Cat("|1|c2FsdHNhbHRzYWx0c2FsdHNhbHQ", names % 10, "|aGFzaGhhc2hoYXNoaGFzaGhhc2g",
              names % 10, " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHRoZWtleXRoZWtleXRoZWtleXRoZWtl",
              names % 10, "\n");
      if (kh.size() + line.size() > 231 * 1024) break;
      kh += line;
      ++names;
    }
    WriteFile(ssh + file, kh);
  }

  RunResult r = v.Run({"import", "ssh-config", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Cat("kestrova: 要比對的主機指紋太多（", hosts,
                       " 台主機對 known_hosts 裡雜湊過的名稱，共要算 ", int64_t(hosts) * names,
                       " 次，上限 2000000 次），請指定要匯入的檔案\n"));
  EXPECT_TRUE(v.svc.Items(kPersonalVaultName).empty());
}

}  // namespace
}  // namespace ks::test
