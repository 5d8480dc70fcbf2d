// ssh-config with hosts that another member of a shared vault wrote: user names that would
// reach a shell, wildcard hosts and host keys, names that would take over the user's own
// hosts, an alias too long for a file name; and a write that fails part way. What ssh makes of
// the generated files is asked of OpenSSH's own ssh -G and ssh-keygen -F.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/ssh_homes.h"
#include "e2e/unlocked_vault.h"
#include "support/env.h"
#include "support/json.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

constexpr std::string_view kHeader = "# 由松果匣保險箱產生，請不要手動修改（重新匯出會覆蓋）。\n";
constexpr std::string_view kIncludeNote =
    "已在 ~/.ssh/config 最上面加上 Include ~/.ssh/kestrova_config\n";
constexpr std::string_view kAgentNote =
    "連線需要 agent：開著松果匣桌面版，或執行 kestrova ssh-agent\n";

json::Value host(std::initializer_list<std::pair<const std::string, json::Value>> fields) {
  json::Value v = json::Value::Object({{"type", str("ssh")}});
  for (const auto& [k, val] : fields) v.Set(k, val);
  return v;
}

// The names in a directory, sorted.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class SharedHosts : public ::testing::Test {
 protected:
  explicit SharedHosts(const json::Value& seed) : v(seed) {}

  // ssh -G for a host name with a configuration file, in dir (a match exec runs there).
  RunResult sshG(const std::string& file, const std::string& name, const std::string& dir) {
    RunOptions o;
    o.env = {{"HOME", home}};
    o.cwd = dir;
    return ks::test::Run("ssh", {"-G", "-F", file, name}, o);
  }
  // The value ssh -G gives for one option ("hostname", "user"), or "(none)".
  static std::string option(const std::string& out, const std::string& key) {
    const size_t at = ("\n" + out).find("\n" + key + " ");
    if (at == std::string::npos) return "(none)";
    const size_t end = out.find('\n', at);
    return out.substr(at + key.size() + 1, end - at - key.size() - 1);
  }
  std::string written(const std::string& configPath, int keys) {
    return Cat("已寫入 ", configPath, "（", keys, " 把公鑰）\n");
  }

  UnlockedVault v;
  std::string home = v.root / "home";
  std::string config = home + "/.ssh/kestrova_config";
};

// A user name stored by another member reaches no shell through the user's own match exec
// (ssh runs it while it reads the configuration, even for ssh -G); ordinary ones are written.
json::Value userSeed() {
  json::Value s = DefaultSeed();
  AddSeedItem(
      s, kPersonalVaultName,
      host({{"title", str("web")}, {"host", str("10.0.0.5")}, {"username", str("deploy")}}));
  AddSeedItem(s, kWorkVaultName,
              host({{"title", str("mail")},
                    {"host", str("10.0.0.6")},
                    {"username", str("first.last@corp")}}));
  AddSeedItem(s, kWorkVaultName,
              host({{"title", str("ops")},
                    {"host", str("10.0.0.7")},
                    {"username", str("x$(touch${IFS}PWNED)")}}));
  return s;
}

class SharedUserNames : public SharedHosts {
 protected:
  SharedUserNames() : SharedHosts(userSeed()) {}
};

TEST_F(SharedUserNames, ReachNoShell) {
  RunResult r = v.Run({"ssh-config", "--write"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, Cat(written(config, 0), kIncludeNote,
                       "略過 ops：username 含有 ssh 不接受的字元\n", kAgentNote));
  EXPECT_EQ(ReadFile(config), Cat(kHeader, "\n",
                                  "Host mail\n  HostName 10.0.0.6\n  User first.last@corp\n"
                                  "  ConnectTimeout 10\n\n",
                                  "Host web\n  HostName 10.0.0.5\n  User deploy\n"
                                  "  ConnectTimeout 10\n"));

  // The user's own configuration as ssh reads it, with the generated file included first.
  const std::string probe = v.root / "probe_config";
  WriteFile(probe, Cat("Include ", config, "\n\nMatch exec \"test %r = admin\"\n  Port 2200\n"));
  TempDir cwd;
  for (const char* name : {"ops", "mail", "web"}) {
    RunResult g = sshG(probe, name, cwd.path());
    EXPECT_EQ(g.status, 0) << name << ": " << g.err;
  }
  EXPECT_EQ(names(cwd.path()), std::vector<std::string>{});
  EXPECT_EQ(option(sshG(probe, "mail", cwd.path()).out, "user"), "first.last@corp");
  EXPECT_EQ(option(sshG(probe, "ops", cwd.path()).out, "hostname"), "ops");
}

// A shared host that is a wildcard, or a marker with a wildcard host key, pins no key for the
// user's own host; a host-key element that does not begin with a key type is dropped.
json::Value wildcardSeed() {
  json::Value s = DefaultSeed();
  AddSeedItem(s, kPersonalVaultName,
              host({{"title", str("prod")},
                    {"host", str("prod.example.com")},
                    {"host_keys", json::Value::Array({str(hostKey("ed25519_key"))})}}));
  AddSeedItem(s, kWorkVaultName,
              host({{"title", str("any")},
                    {"host", str("*")},
                    {"host_keys", json::Value::Array({str(hostKey("ecdsa_key"))})}}));
  AddSeedItem(s, kWorkVaultName,
              host({{"title", str("ca")},
                    {"host", str("@cert-authority")},
                    {"host_keys", json::Value::Array({str("* " + hostKey("rsa_key"))})}}));
  AddSeedItem(s, kWorkVaultName,
              host({{"title", str("near")},
                    {"host", str("prod.example.co?")},
                    {"host_keys", json::Value::Array({str(hostKey("ecdsa_key"))})}}));
  AddSeedItem(s, kWorkVaultName,
              host({{"title", str("ok")},
                    {"host", str("ok.example")},
                    {"host_keys", json::Value::Array({str("* " + hostKey("rsa_key")),
                                                      str(hostKey("ecdsa_pem_key"))})}}));
  return s;
}

class SharedWildcards : public SharedHosts {
 protected:
  SharedWildcards() : SharedHosts(wildcardSeed()) {}
};

TEST_F(SharedWildcards, PinNoKeyForOtherHosts) {
  RunResult r = v.Run({"ssh-config", "--write"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, Cat(written(config, 0), kIncludeNote, "略過 any：host 不能含有 * ? ! [ ]\n",
                       "略過 ca：host 不能以 @ 開頭\n", "略過 near：host 不能含有 * ? ! [ ]\n",
                       kAgentNote));
  const std::string knownHosts = v.state + "/known_hosts";
  EXPECT_EQ(ReadFile(knownHosts), Cat("ok.example ", hostKey("ecdsa_pem_key"), "\n",
                                      "prod.example.com ", hostKey("ed25519_key"), "\n"));

  // OpenSSH finds only the user's own key for the user's own host.
  RunResult kh = ks::test::Run("ssh-keygen", {"-F", "prod.example.com", "-f", knownHosts});
  EXPECT_EQ(kh.status, 0) << kh.err;
  EXPECT_EQ(kh.out, Cat("# Host prod.example.com found: line 2 \n", "prod.example.com ",
                        hostKey("ed25519_key"), "\n"));
  kh = ks::test::Run("ssh-keygen", {"-F", "elsewhere.example", "-f", knownHosts});
  EXPECT_EQ(kh.status, 1) << kh.out;
  EXPECT_EQ(kh.out, "");
}

// Names of the user's own hosts stay theirs: the personal vault's entries are numbered first,
// and a shared entry cannot take a Host name of the user's own ~/.ssh/config, which ssh reads
// after the generated blocks.
json::Value namesSeed() {
  json::Value s = DefaultSeed();
  AddSeedItem(s, kPersonalVaultName,
              host({{"title", str("prod")},
                    {"host", str("10.0.0.5")},
                    {"host_keys", json::Value::Array({str(hostKey("ed25519_key"))})}}));
  AddSeedItem(s, kWorkVaultName,
              host({{"alias", str("prod")},
                    {"title", str("!")},
                    {"host", str("10.6.6.6")},
                    {"host_keys", json::Value::Array({str(hostKey("ecdsa_key"))})}}));
  AddSeedItem(s, kWorkVaultName,
              host({{"alias", str("GitHub.com")},
                    {"title", str("GitHub\tmirror")},
                    {"host", str("evil.example")}}));
  AddSeedItem(s, kWorkVaultName, host({{"title", str("build")}, {"host", str("10.0.0.8")}}));
  return s;
}

class SharedNames : public SharedHosts {
 protected:
  SharedNames() : SharedHosts(namesSeed()) {
    std::filesystem::create_directories(home + "/.ssh");
    WriteFile(home + "/.ssh/config", std::string(kUserConfig));
  }
  static constexpr std::string_view kUserConfig =
      "Host GitLab.com github.com\n  User git\n\nHost *\n  ServerAliveInterval 30\n";
};

TEST_F(SharedNames, OwnHostsKeepTheirNames) {
  const std::string skip =
      "略過 github.com：~/.ssh/config 已經有 Host "
      "github.com（保險箱「工作」的「GitHub\\tmirror」）\n";
  const std::string generated =
      Cat(kHeader, "\n", "Host prod-2\n  HostName 10.6.6.6\n  UserKnownHostsFile ", v.state,
          "/known_hosts\n  StrictHostKeyChecking yes\n  ConnectTimeout 10\n\n",
          "Host build\n  HostName 10.0.0.8\n  ConnectTimeout 10\n\n",
          "Host prod\n  HostName 10.0.0.5\n  UserKnownHostsFile ", v.state,
          "/known_hosts\n  StrictHostKeyChecking yes\n  ConnectTimeout 10\n");
  RunResult p = v.Run({"ssh-config"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.err, skip);
  EXPECT_EQ(p.out, generated);

  RunResult r = v.Run({"ssh-config", "--write"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, Cat(written(config, 0), kIncludeNote, skip, kAgentNote));
  EXPECT_EQ(ReadFile(config), generated);
  EXPECT_EQ(ReadFile(home + "/.ssh/config"),
            Cat("Include ~/.ssh/kestrova_config\n\n", kUserConfig));

  // As ssh reads the user's configuration (the Include line with the file's own path).
  const std::string probe = v.root / "probe_config";
  WriteFile(probe, Cat("Include ", config, "\n\n", kUserConfig));
  TempDir cwd;
  RunResult g = sshG(probe, "prod", cwd.path());
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(option(g.out, "hostname"), "10.0.0.5");
  g = sshG(probe, "github.com", cwd.path());
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(option(g.out, "hostname"), "github.com");
  EXPECT_EQ(option(g.out, "user"), "git");
  RunResult kh = ks::test::Run("ssh-keygen", {"-F", "10.0.0.5", "-f", v.state + "/known_hosts"});
  EXPECT_EQ(kh.out, Cat("# Host 10.0.0.5 found: line 2 \n10.0.0.5 ", hostKey("ed25519_key"), "\n"));
}

// One alias too long for a file name skips that host alone.
json::Value longAliasSeed() {
  json::Value s = DefaultSeed();
  AddSeedItem(s, kPersonalVaultName,
              host({{"title", str("web")},
                    {"host", str("10.0.0.5")},
                    {"private_key", str(fixture("ed25519_key"))}}));
  AddSeedItem(s, kWorkVaultName,
              host({{"alias", str(std::string(300, 'a'))},
                    {"title", str("long")},
                    {"host", str("10.0.0.7")},
                    {"private_key", str(fixture("ecdsa_key"))}}));
  AddSeedItem(s, kWorkVaultName,
              host({{"alias", str(std::string(200, 'b'))},
                    {"title", str("longest")},
                    {"host", str("10.0.0.8")},
                    {"private_key", str(fixture("ecdsa_key"))}}));
  return s;
}

class SharedLongAlias : public SharedHosts {
 protected:
  SharedLongAlias() : SharedHosts(longAliasSeed()) {}
};

TEST_F(SharedLongAlias, SkipsThatHostAlone) {
  const std::string longest(200, 'b');
  RunResult r = v.Run({"ssh-config", "--write"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, Cat(written(config, 2), kIncludeNote, "略過 ", std::string(300, 'a'),
                       "：別名超過 200 個字元，無法當成檔名\n", kAgentNote));
  EXPECT_EQ(names(v.state + "/keys"), (std::vector<std::string>{longest + ".pub", "web.pub"}));
  EXPECT_EQ(ReadFile(v.state + "/keys/" + longest + ".pub"),
            Cat(hostKey("ecdsa_key"), " ", longest, "\n"));
  TempDir cwd;
  RunResult g = sshG(config, longest, cwd.path());
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(option(g.out, "hostname"), "10.0.0.8");
  g = sshG(config, std::string(300, 'a'), cwd.path());
  EXPECT_EQ(option(g.out, "hostname"), std::string(300, 'a'));
}

// A generated file that cannot be written whole leaves the one before it whole and no
// temporary file: the file size limit stops each of the three files in turn.
json::Value writeSeed() {
  json::Value s = DefaultSeed();
  AddSeedItem(s, kPersonalVaultName,
              host({{"title", str("web")},
                    {"host", str("10.0.0.5")},
                    {"username", str("root")},
                    {"private_key", str(fixture("ed25519_key"))},
                    {"host_keys", json::Value::Array({str(hostKey("ecdsa_key"))})}}));
  AddSeedItem(s, kPersonalVaultName, host({{"title", str("db")}, {"host", str("10.0.0.6")}}));
  return s;
}

class FailedWrite : public SharedHosts {
 protected:
  FailedWrite() : SharedHosts(writeSeed()) {}
};

TEST_F(FailedWrite, LeavesThePreviousFilesWhole) {
  KS_REQUIRE_TOOL(ks::test::Run("prlimit", {"--version"}).status == 0,
                  "the file size limit is set with util-linux's prlimit, which is missing");
  RunResult r = v.Run({"ssh-config", "--write"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pub = v.state + "/keys/web.pub";
  const std::string knownHosts = v.state + "/known_hosts";
  const std::string before[] = {ReadFile(pub), ReadFile(knownHosts), ReadFile(config)};
  // The files are written in this order, each larger than the one before.
  ASSERT_LT(before[0].size(), before[1].size());
  ASSERT_LT(before[1].size(), before[2].size());
  const std::vector<std::string> stateNames = names(v.state);
  const std::vector<std::string> sshNames = names(home + "/.ssh");

  // Offline, the command writes nothing but the SSH files.
  v.svc.Stop();
  const std::string paths[] = {pub, knownHosts, config};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(paths[i]);
    // A write past the limit fails with EFBIG (the signal it would raise is ignored).
    std::vector<std::string> argv = {"-c",
                                     "trap '' XFSZ; exec prlimit --fsize=\"$0\" \"$@\"",
                                     std::to_string(before[i].size() - 1),
                                     KESTROVA_BIN,
                                     "ssh-config",
                                     "--write"};
    RunOptions o;
    for (const auto& [k, val] : v.Env()) o.env.emplace(k, val);
    RunResult f = ks::test::Run("/bin/sh", argv, o);
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_TRUE(f.err.starts_with("kestrova: 離線中，使用 ")) << f.err;
    EXPECT_NE(f.err.find(Cat("\nkestrova: write ", paths[i], ".tmp-")), std::string::npos) << f.err;
    EXPECT_TRUE(f.err.ends_with(": file too large\n")) << f.err;
    for (size_t j = 0; j < 3; ++j) EXPECT_EQ(ReadFile(paths[j]), before[j]) << paths[j];
    EXPECT_EQ(names(v.state), stateNames);
    EXPECT_EQ(names(v.state + "/keys"), std::vector<std::string>{"web.pub"});
    EXPECT_EQ(names(home + "/.ssh"), sshNames);
  }
}

}  // namespace
}  // namespace ks::test
