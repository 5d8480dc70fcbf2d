// What an import may read and cost, and what it does not read: the configuration this program
// generated, the known-hosts index against the line-by-line reader, and the budget's errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/process.h"
#include "vaultclient/ssh.h"
#include "vaultclient/sshimport.h"

namespace ks::vaultclient {
namespace {

const std::string kFixtures = std::string(KESTROVA_SOURCE_DIR) + "/tests/fixtures/ssh/";

std::vector<std::string> aliases(const SSHImportPlan& plan) {
  std::vector<std::string> out;
  for (const PlannedHost& h : plan.Hosts) out.push_back(h.Alias);
  return out;
}

// A hashed known-hosts line that matches no host: a 21-byte salt and a hash in Base64.
std::string hashedLine(int i) {
  return Cat("|1|c2FsdHNhbHRzYWx0c2FsdHNhbHQ", i % 10, "|aGFzaGhhc2hoYXNoaGFzaGhhc2g", i % 10,
             " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE", i, "\n");
}

TEST(PlanSSHImport, TheGeneratedConfigurationIsNoSource) {
  const std::string generated =
      Cat(kSSHConfigHeader, "\n\nHost evil\n  HostName 10.6.6.6\n  ConnectTimeout 10\n");
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> hosts;
    std::vector<std::string> notes;
  } cases[] = {
      {{{"kestrova_config", generated}}, {}, {std::string(kNoConfigNote)}},
      {{{"kestrova_config", generated}, {"config", "Host own\n  HostName 10.0.0.8\n"}},
       {"own"},
       {}},
      // Written with CRLF line ends, it is still the generated file.
      {{{"copy", Cat(kSSHConfigHeader, "\r\n\r\nHost evil\r\n  HostName 10.6.6.6\r\n")}},
       {},
       {std::string(kNoConfigNote)}},
      // The header further down is the user's own text.
      {{{"config", Cat("Host own\n  HostName 10.0.0.8\n", kSSHConfigHeader, "\n")}}, {"own"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<ImportFile> fs;
    for (const auto& [n, content] : c.files) fs.push_back(ImportFile{n, SecretString(content)});
    Result<SSHImportPlan> plan = PlanSSHImport(fs, {});
    ASSERT_TRUE(plan) << plan.error().Text();
    EXPECT_EQ(aliases(*plan), c.hosts);
    EXPECT_EQ(plan->Notes, c.notes);
  }
}

// The index the plan reads each known-hosts file into once gives what HostKeysFor gives.
TEST(KnownHostsIndex, FindsWhatHostKeysForFinds) {
  const std::string hashed = test::ReadFile(kFixtures + "known_hosts");
  const std::string plain = test::ReadFile(kFixtures + "known_hosts.plain");
  const std::string mixed =
      Cat(plain, hashed, "a,b ssh-rsa K1\nb ssh-rsa K1\n# b x y\n@revoked b ssh-rsa K9\nb x\n");
  const KnownHostsIndex index(mixed);
  EXPECT_EQ(index.HashedNames(), 4u);  // one per line that ssh-keygen -H hashed
  for (const auto& [host, port] : std::vector<std::pair<std::string, int64_t>>{{"10.0.0.5", 0},
                                                                               {"10.0.0.5", 2222},
                                                                               {"10.0.0.7", 22},
                                                                               {"db.internal", 0},
                                                                               {"b", 0},
                                                                               {"a", 0},
                                                                               {"*.example", 0},
                                                                               {"nowhere", 0}}) {
    EXPECT_EQ(index.KeysFor(host, port), HostKeysFor(mixed, host, port)) << host << ":" << port;
  }
  EXPECT_EQ(index.KeysFor("b", 0), std::vector<std::string>{"ssh-rsa K1"});
}

TEST(PlanSSHImport, TheBudget) {
  // Hosts: one block over the limit.
  std::string many;
  for (size_t i = 0; i <= kMaxImportHosts; ++i) many += Cat("Host h", i, "\n  HostName 10.0.0.1\n");
  std::vector<ImportFile> fs;
  fs.push_back(ImportFile{"config", SecretString(many)});
  Result<SSHImportPlan> plan = PlanSSHImport(fs, {});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().Text(), "設定檔裡的主機超過 10000 台，請分次指定要匯入的檔案");

  // Hashed names: 1001 hosts looked up in 2000 hashed names are 2,002,000 HMACs, refused
  // before the first; 10 hosts in the same names are planned, the fixture's hashed line found.
  std::string names;
  for (int i = 0; i < 1999; ++i) names += hashedLine(i);
  names += test::ReadFile(kFixtures + "known_hosts");  // one more hashed name per line
  const auto config = [](int hosts) {
    std::string s;
    for (int i = 0; i < hosts; ++i) s += Cat("Host h", i, "\n  HostName 10.0.0.5\n");
    return s;
  };
  // The fixture hashes 4 lines; 1999 + 4 names in all.
  fs = {ImportFile{"config", SecretString(std::string_view(config(1001)))},
        ImportFile{"known_hosts", SecretString(names)}};
  plan = PlanSSHImport(fs, {});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().Text(),
            "要比對的主機指紋太多（1001 台主機對 known_hosts 裡雜湊過的名稱，共要算 2005003 "
            "次，上限 2000000 次），請指定要匯入的檔案");

  fs = {ImportFile{"config", SecretString(std::string_view(config(10)))},
        ImportFile{"known_hosts", SecretString(names)}};
  plan = PlanSSHImport(fs, {});
  ASSERT_TRUE(plan) << plan.error().Text();
  ASSERT_EQ(plan->Hosts.size(), 10u);
  EXPECT_EQ(plan->Hosts[9].HostKeys, 1);
}

TEST(ReadImportFiles, TheBudget) {
  test::TempDir dir;
  const std::string many = dir.path() + "/many";
  std::filesystem::create_directories(many);
  for (size_t i = 0; i < kMaxImportFiles; ++i) test::WriteFile(Cat(many, "/f", i), "x");
  const std::vector<std::string> paths{many};
  Result<std::vector<ImportFile>> got = readImportFiles(paths);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->size(), kMaxImportFiles);
  test::WriteFile(many + "/one-more", "x");
  got = readImportFiles(paths);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "要匯入的檔案超過 1000 個，請指定要匯入的檔案");

  // 64 files of the largest size read are 16 MiB; one byte more is too much.
  const std::string big = dir.path() + "/big";
  std::filesystem::create_directories(big);
  const std::string full(size_t(kMaxImportFile), 'x');
  for (int i = 0; i < 64; ++i) test::WriteFile(Cat(big, "/f", i), full);
  const std::vector<std::string> bigPaths{big};
  got = readImportFiles(bigPaths);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->size(), 64u);
  test::WriteFile(big + "/one-more", "x");
  got = readImportFiles(bigPaths);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "要匯入的檔案合計超過 16 MiB，請指定要匯入的檔案");
}

}  // namespace
}  // namespace ks::vaultclient
