// What a key item that would stretch its passphrase for minutes costs the commands that read
// it: ssh-config --write and the agent refuse it at once and go on with the other keys, and
// the agent answers with the keys it has while it reads the vault again.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/unlocked_vault.h"
#include "support/agent.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

json::Value str(std::string s) { return json::Value::String(std::move(s)); }

// An encrypted PKCS#8 key asking for 2^31-1 PBKDF2 iterations
// (tests/fixtures/pkcs8/make-fixtures.sh), stored with its passphrase.
json::Value hostileItem() {
  return json::Value::Object(
      {{"type", str("ssh")},
       {"title", str("slow")},
       {"host", str("10.0.0.6")},
       {"private_key",
        str(ReadFile(Cat(KESTROVA_SOURCE_DIR, "/tests/fixtures/pkcs8/pbkdf2_huge_key")))},
       {"passphrase", str("correct horse")}});
}

json::Value hostItem(const std::string& title, const std::string& privateKey) {
  return json::Value::Object({{"type", str("ssh")},
                              {"title", str(title)},
                              {"host", str("127.0.0.1")},
                              {"private_key", str(privateKey)}});
}

json::Value seed(bool hostile) {
  json::Value s = DefaultSeed();
  AddSeedItem(s, std::string(kPersonalVaultID),
              hostItem("web", LoadFixtureKey("ed25519").privateKey));
  if (hostile) AddSeedItem(s, std::string(kPersonalVaultID), hostileItem());
  return s;
}

const std::string kRefused = "私鑰格式無法辨識: ssh: too many PBKDF2 iterations (2147483647)";

std::string listed(const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string out;
  for (const auto& [fixture, comment] : keys) {
    const FixtureKey k = LoadFixtureKey(fixture);
    out += Cat(k.type, " ", k.base64, " ", comment, "\n");
  }
  return out;
}

RunResult sshAdd(const std::string& sock) {
  RunOptions o;
  o.env = {{"SSH_AUTH_SOCK", sock}};
  return Run("ssh-add", {"-L"}, o);
}

TEST(HostileKeyCost, SSHConfigWriteSkipsIt) {
  UnlockedVault v{seed(true)};
  const std::string home = v.root / "home";
  RunResult r = v.Run({"ssh-config", "--write"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            Cat("已寫入 ", home, "/.ssh/kestrova_config（1 把公鑰）\n",
                "已在 ~/.ssh/config 最上面加上 Include ~/.ssh/kestrova_config\n", "略過 slow：",
                kRefused, "\n", "連線需要 agent：開著松果匣桌面版，或執行 kestrova ssh-agent\n"));
  EXPECT_FALSE(FileExists(v.state + "/keys/slow.pub"));
}

TEST(HostileKeyCost, TheAgentStartsWithoutIt) {
  UnlockedVault v{seed(true)};
  const std::string sock = v.state + "/agent.sock";
  Background agent(KESTROVA_BIN, {"ssh-agent"}, v.Env());
  ASSERT_TRUE(agent.WaitForErr("把金鑰\n")) << agent.Err();
  EXPECT_EQ(sshAdd(sock).out, listed({{"ed25519", "web"}}));
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(), 0);
  EXPECT_EQ(agent.Err(), Cat("略過「slow」：", kRefused, "\nSSH agent 已啟動：", sock,
                             "\n已載入 1 把金鑰\nSSH agent 已停止\n"));
}

// The reload after SIGHUP waits five seconds for the server's answer: meanwhile the agent
// lists the key it had, and the new key once the reload is done.
TEST(HostileKeyCost, TheAgentServesWhileItReloads) {
  UnlockedVault v{seed(false)};
  const std::string sock = v.state + "/agent.sock";
  Background agent(KESTROVA_BIN, {"ssh-agent"}, v.Env());
  ASSERT_TRUE(agent.WaitForErr("把金鑰\n")) << agent.Err();
  v.svc.Control(
      "put_item",
      json::Value::Object({{"vault", str(std::string(kPersonalVaultID))},
                           {"id", str("e0000000-0000-4000-8000-0000000000e2")},
                           {"record", hostItem("db", LoadFixtureKey("ecdsa256").privateKey)}}));
  v.svc.Control("delay", json::Value::Object({{"count", json::Value::Int(1)},
                                              {"ms", json::Value::Int(5000)},
                                              {"path_prefix", str("/v1/vault/sync")}}));
  agent.Signal(SIGHUP);
  RunResult during = sshAdd(sock);
  EXPECT_EQ(during.status, 0) << during.err;
  EXPECT_EQ(during.out, listed({{"ed25519", "web"}}));
  EXPECT_EQ(agent.Err(), Cat("SSH agent 已啟動：", sock, "\n已載入 1 把金鑰\n"));

  ASSERT_TRUE(agent.WaitForErr("已載入 2 把金鑰\n")) << agent.Err();
  EXPECT_EQ(sshAdd(sock).out, listed({{"ecdsa256", "db"}, {"ed25519", "web"}}));
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(), 0);
  EXPECT_EQ(agent.Err(), Cat("SSH agent 已啟動：", sock,
                             "\n已載入 1 把金鑰\n已載入 2 把金鑰\nSSH agent 已停止\n"));
}

}  // namespace
}  // namespace ks::test
