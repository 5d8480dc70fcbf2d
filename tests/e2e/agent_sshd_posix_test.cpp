// End to end with a real OpenSSH server: `kestrova ssh-config --write` writes the
// configuration, the public-key files and the known-hosts file from the vault, and ssh, run
// with that configuration, logs in to a throwaway sshd on loopback with the keys the agent
// serves from the vault, checking the server against the vault's host keys.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/unlocked_vault.h"
#include "support/agent.h"
#include "support/env.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

constexpr const char* kSSHD = "/usr/sbin/sshd";

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

json::Value str(std::string s) { return json::Value::String(std::move(s)); }

std::string publicLine(const std::string& path) {
  std::string line = ReadFile(path);
  // type and Base64 only
  const size_t sp = line.find(' ', line.find(' ') + 1);
  return line.substr(0, sp == std::string::npos ? line.find('\n') : sp);
}

constexpr std::string_view kSharedID = "5a4ed000-0000-4000-8000-00000000000b";

class SSHAgentServer : public ::testing::Test {
 protected:
  void SetUp() override {
    KS_REQUIRE_ROOT("needs root to run sshd");
    KS_REQUIRE_TOOL(FileExists(kSSHD), Cat(kSSHD, " is not installed (openssh-server)"));
    port = freePort();
    ASSERT_EQ(ks::test::Run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", srv / "host_key"})
                  .status,
              0);
    ASSERT_EQ(
        ks::test::Run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", srv / "other_host_key"})
            .status,
        0);
    std::string authorized;
    for (const char* k : {"ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa"}) {
      const FixtureKey f = LoadFixtureKey(k);
      authorized += Cat(f.type, " ", f.base64, "\n");
    }
    WriteFile(srv / "authorized_keys", authorized);
    WriteFile(srv / "sshd_config",
              Cat("Port ", port, "\nListenAddress 127.0.0.1\nListenAddress 127.0.0.2\nHostKey ",
                  srv / "host_key", "\nAuthorizedKeysFile ", srv / "authorized_keys", "\nPidFile ",
                  srv / "sshd.pid",
                  "\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
                  "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                  "PubkeyAcceptedAlgorithms +ssh-rsa\nLogLevel VERBOSE\n"));
    ::mkdir("/run/sshd", 0755);  // sshd's privilege-separation directory
    sshd = std::make_unique<Background>(
        kSSHD, std::vector<std::string>{"-D", "-e", "-f", srv / "sshd_config"},
        std::map<std::string, std::optional<std::string>>{});
    ASSERT_TRUE(sshd->WaitForErr("Server listening on")) << sshd->Err();

    json::Value seed = DefaultSeed();
    const std::string v(kPersonalVaultID);
    const std::string hostKey = publicLine(srv / "host_key.pub");
    auto host = [&](const std::string& title, const std::string& key, const std::string& knownKey,
                    const std::string& address = "127.0.0.1") {
      json::Value item = json::Value::Object({{"type", str("ssh")},
                                              {"title", str(title)},
                                              {"host", str(address)},
                                              {"port", json::Value::Int(port)},
                                              {"username", str("root")},
                                              {"host_keys", json::Value::Array({str(knownKey)})}});
      if (!key.empty()) item.Set("private_key", str(LoadFixtureKey(key).privateKey));
      return item;
    };
    AddSeedItem(seed, v, host("web", "ed25519", hostKey));
    AddSeedItem(seed, v, host("legacy", "rsa", hostKey));
    AddSeedItem(seed, v, host("web", "ecdsa521", hostKey));  // connection name web-2
    json::Value db = host("db", "", hostKey);
    db.Set("key_ref", str(std::string(kSharedID)));
    AddSeedItem(seed, v, std::move(db));
    AddSeedItem(seed, v,
                json::Value::Object({{"type", str("sshkey")},
                                     {"title", str("共用金鑰")},
                                     {"private_key", str(LoadFixtureKey("ecdsa256").privateKey)}}),
                kSharedID);
    // Another address of the same server, for which the vault holds another host key. (On the
    // same address, the other items' lines in the one known-hosts file would vouch for it.)
    AddSeedItem(seed, v,
                host("spoofed", "ecdsa384", publicLine(srv / "other_host_key.pub"), "127.0.0.2"));
    vault = std::make_unique<UnlockedVault>(seed);

    agent = std::make_unique<Background>(KESTROVA_BIN, std::vector<std::string>{"ssh-agent"},
                                         vault->Env());
    ASSERT_TRUE(agent->WaitForErr("把金鑰\n")) << agent->Err();
    writeConfig();
  }

  // The configuration as `kestrova ssh-config --write` installs it. ssh expands "~" from the
  // user database, not from HOME, so the Include line the command adds to the test's
  // ~/.ssh/config would not reach the generated file: ssh is given the file with -F.
  void writeConfig() {
    RunResult r = vault->Run({"ssh-config", "--write"});
    ASSERT_EQ(r.status, 0) << r.err;
    config = vault->root / "home/.ssh/kestrova_config";
    ASSERT_TRUE(FileExists(config)) << r.err;
    knownHosts = ReadFile(vault->state + "/known_hosts");
  }

  RunResult ssh(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"-F", config, "-o", "BatchMode=yes"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions o;
    o.env = {{"SSH_AUTH_SOCK", std::nullopt}};  // only the agent the configuration names
    return ks::test::Run("ssh", args, o);
  }

  TempDir srv;
  int port = 0;
  std::unique_ptr<Background> sshd;
  std::unique_ptr<UnlockedVault> vault;
  std::unique_ptr<Background> agent;
  std::string config;
  std::string knownHosts;  // as ssh-config wrote it
};

TEST_F(SSHAgentServer, SSHLogsInThroughTheAgent) {
  for (const char* alias : {"web", "web-2", "db", "legacy"}) {
    RunResult r = ssh({alias, "echo", "logged-in"});
    EXPECT_EQ(r.status, 0) << alias << ": " << r.err << sshd->Err();
    EXPECT_EQ(r.out, "logged-in\n") << alias;
  }
  // RSA with each signature algorithm the agent offers.
  for (const char* alg : {"rsa-sha2-256", "rsa-sha2-512", "ssh-rsa"}) {
    RunResult r = ssh({"-o", Cat("PubkeyAcceptedAlgorithms=", alg), "legacy", "true"});
    EXPECT_EQ(r.status, 0) << alg << ": " << r.err;
  }
  EXPECT_NE(sshd->Err().find("Accepted publickey for root from 127.0.0.1"), std::string::npos);
  // The server was checked against the vault's host keys alone: nothing was learnt.
  EXPECT_EQ(ReadFile(vault->state + "/known_hosts"), knownHosts);
}

// The agent names each key as the configuration names its host, two items of one name
// included: ssh-add -L lists exactly the lines of the public-key files ssh-config wrote.
TEST_F(SSHAgentServer, TheAgentNamesKeysAsTheConfigurationDoes) {
  RunOptions o;
  o.env = {{"SSH_AUTH_SOCK", vault->state + "/agent.sock"}};
  RunResult l = ks::test::Run("ssh-add", {"-L"}, o);
  ASSERT_EQ(l.status, 0) << l.err;
  std::vector<std::string> listed, written;
  for (std::string_view line : Split(l.out, "\n")) {
    if (!line.empty()) listed.emplace_back(line);
  }
  for (const char* alias : {"web", "web-2", "db", "legacy", "spoofed"}) {
    std::string line = ReadFile(Cat(vault->state, "/keys/", alias, ".pub"));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    written.push_back(std::move(line));
  }
  std::sort(listed.begin(), listed.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(listed, written);
}

TEST_F(SSHAgentServer, AServerWithAnotherHostKeyIsRefused) {
  RunResult r = ssh({"spoofed", "true"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Host key verification failed."), std::string::npos) << r.err;
  EXPECT_EQ(sshd->Err().find("Accepted publickey"), std::string::npos);
  EXPECT_EQ(ReadFile(vault->state + "/known_hosts"), knownHosts);
}

TEST_F(SSHAgentServer, NoLoginAfterALock) {
  ASSERT_EQ(vault->Run({"lock"}).status, 0);
  RunResult r = ssh({"web", "true"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Permission denied (publickey)."), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ks::test
