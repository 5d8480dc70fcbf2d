// import ssh-config on a home whose ~/.ssh holds what ssh-config --write generated from a
// personal and a shared vault's hosts, and the user's own host with an encrypted key: the
// command ends clean, under AddressSanitizer's leak check too, both when it saves and when
// everything is in the vault already.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/ssh_homes.h"
#include "e2e/unlocked_vault.h"
#include "support/json.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

json::Value personalAndSharedHosts() {
  json::Value s = DefaultSeed();
  AddSeedItem(s, kPersonalVaultName,
              json::Value::Object({{"type", str("ssh")},
                                   {"title", str("web")},
                                   {"host", str("10.0.0.5")},
                                   {"username", str("root")},
                                   {"private_key", str(fixture("ed25519_key"))}}));
  AddSeedItem(s, kWorkVaultName,
              json::Value::Object({{"type", str("ssh")},
                                   {"title", str("build")},
                                   {"host", str("10.0.0.8")},
                                   {"private_key", str(fixture("ecdsa_key"))}}));
  return s;
}

TEST(SSHReimport, GeneratedConfigurationAndTheUsersOwnHost) {
  UnlockedVault v(personalAndSharedHosts());
  const std::string home = v.root / "home";
  RunResult r = v.Run({"ssh-config", "--write"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(ReadFile(home + "/.ssh/config"), "Include ~/.ssh/kestrova_config\n");
  // The user's own host, with an encrypted key that has no .pub file beside it.
  WriteFile(home + "/.ssh/config",
            "Include ~/.ssh/kestrova_config\n\n"
            "Host mine\n  HostName 10.1.1.1\n  User me\n  IdentityFile ~/.ssh/id_rsa\n");
  WriteFile(home + "/.ssh/id_rsa", fixture("rsa_enc_key"));

  // The generated file is no source of the plan.
  r = v.Run({"import", "ssh-config", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "  + mine                 me@10.1.1.1  金鑰 id_rsa\n"
            "已匯入 1 台主機。執行 kestrova ssh-config --write 讓 ssh "
            "直接使用；確認能連線後可以刪掉原本的私鑰檔。\n");

  std::map<std::string, json::Value> imported;
  for (json::Value& item : v.svc.Items(kPersonalVaultName)) {
    json::Value rec = *item.Find("record");
    if (rec.Find("tags") != nullptr) imported[std::string(rec.Find("alias")->AsString())] = rec;
  }
  ASSERT_EQ(imported.size(), 1u);
  const json::Value& mine = imported.at("mine");
  EXPECT_EQ(mine.Find("host")->AsString(), "10.1.1.1");
  EXPECT_EQ(mine.Find("username")->AsString(), "me");
  EXPECT_EQ(mine.Find("private_key")->AsString(), trimmed(fixture("rsa_enc_key")) + "\n");
  EXPECT_EQ(mine.Find("public_key"), nullptr);

  // Now the host has its connection name in the vault: a duplicate.
  r = v.Run({"import", "ssh-config", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "  = mine                 me@10.1.1.1  金鑰 id_rsa（已在保險箱，略過）\n"
            "沒有要匯入的主機\n");
}

}  // namespace
}  // namespace ks::test
