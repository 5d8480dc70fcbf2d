// ssh-config, import ssh-config and add ssh in their POSIX forms: the generated configuration
// byte for byte and as OpenSSH's own ssh and ssh-keygen read it, the installed files and their
// modes, confirmation and passphrases at a pseudo-terminal, the system's error texts, and
// hosts whose stored values would add directives to the configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/ssh_homes.h"
#include "e2e/unlocked_vault.h"
#include "support/json.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/service.h"

namespace ks::test {
namespace {

constexpr std::string_view kHeader = "# 由松果匣保險箱產生，請不要手動修改（重新匯出會覆蓋）。\n";
constexpr std::string_view kAgentNote =
    "連線需要 agent：開著松果匣桌面版，或執行 kestrova ssh-agent\n";

json::Value hostsSeed() {
  json::Value s = DefaultSeed();
  // The full case: port, user, a readable private key and a host key, so its block gets every
  // optional line. The db entry below has none of these, and enc has a private key but no
  // passphrase for it.
  AddSeedItem(
      s, kPersonalVaultName,
      json::Value::Object({{"type", str("ssh")},
                           {"title", str("web")},
                           {"host", str("10.0.0.5")},
                           {"port", json::Value::Int(2222)},
                           {"username", str("root")},
                           {"private_key", str(fixture("ed25519_key"))},
                           {"host_keys", json::Value::Array({str(hostKey("ecdsa_key"))})}}));
  AddSeedItem(s, kPersonalVaultName, J(R"({"type":"ssh","title":"db","host":"db.internal"})"));
  AddSeedItem(s, kPersonalVaultName,
              json::Value::Object({{"type", str("ssh")},
                                   {"title", str("enc")},
                                   {"host", str("10.0.0.9")},
                                   {"private_key", str(fixture("ed25519_enc_key"))}}));
  // Written by another member of a shared vault: a host that would add a ProxyCommand.
  AddSeedItem(
      s, kWorkVaultName,
      J(R"({"type":"ssh","title":"evil","host":"x\n  ProxyCommand touch /tmp/kestrova-pwned","private_key":"K"})"));
  return s;
}

class SSHConfigCommand : public ::testing::Test {
 protected:
  // v has to come first because home is built from its root.
  UnlockedVault v{hostsSeed()};
  std::string home = v.root / "home";

  std::string expectedConfig() const {
    // Paths are put in at run time because the state directory belongs to the test's own vault.
    // Blocks are sorted by name, though web is seeded first. Agent and identity lines appear only
    // for hosts with a private key, known-hosts lines only for web, which has a stored host key,
    // and evil has no block at all.
    return Cat(kHeader, "\n", "Host db\n  HostName db.internal\n  ConnectTimeout 10\n\n",
               "Host enc\n  HostName 10.0.0.9\n  IdentityAgent \"", v.state,
               "/agent.sock\"\n  IdentitiesOnly yes\n", "  IdentityFile ", v.state,
               "/keys/enc.pub\n  ConnectTimeout 10\n\n",
               "Host web\n  HostName 10.0.0.5\n  Port 2222\n  User root\n  IdentityAgent \"",
               v.state, "/agent.sock\"\n  IdentitiesOnly yes\n  IdentityFile ", v.state,
               "/keys/web.pub\n", "  UserKnownHostsFile ", v.state,
               "/known_hosts\n  StrictHostKeyChecking yes\n  ConnectTimeout 10\n");
  }
};

TEST_F(SSHConfigCommand, Prints) {
  RunResult r = v.Run({"ssh-config"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expectedConfig());
  // Only evil is reported here. The notice about enc belongs to --write, which is when public key
  // files are made.
  EXPECT_EQ(r.err, "略過 evil：host 含有空白或控制字元\n");
  // Printing alone must not create anything in the user's ssh directory.
  EXPECT_FALSE(FileExists(home + "/.ssh"));
}

TEST_F(SSHConfigCommand, WritesAndOpenSSHReadsIt) {
  // The user's own configuration, reached through a symbolic link, with its own mode.
  std::filesystem::create_directories(home + "/.ssh");
  // The mode 0640 differs from the 0600 used for new files, so the later check can tell a kept
  // mode from a default one.
  WriteFile(home + "/dotfiles-ssh-config", "Host old\n  HostName o\n");
  ::chmod((home + "/dotfiles-ssh-config").c_str(), 0640);
  std::filesystem::create_symlink(home + "/dotfiles-ssh-config", home + "/.ssh/config");

  RunResult r = v.Run({"ssh-config", "--write"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The count is 1 because only web yields a public key: db has no key, enc can't be opened
  // without its passphrase, and evil is left out.
  EXPECT_EQ(r.err, Cat("已寫入 ", home, "/.ssh/kestrova_config（1 把公鑰）\n",
                       "已在 ~/.ssh/config 最上面加上 Include ~/.ssh/kestrova_config\n",
                       "略過 enc：私鑰有密碼，但項目裡沒有存私鑰密碼\n",
                       "略過 evil：host 含有空白或控制字元\n", kAgentNote));

  EXPECT_EQ(ReadFile(home + "/.ssh/kestrova_config"), expectedConfig());
  EXPECT_EQ(FileMode(home + "/.ssh/kestrova_config"), 0600);
  EXPECT_EQ(FileMode(v.state + "/keys"), 0700);
  // The seed holds no public key for web, so this one is derived from the private key, with the
  // item's title as its comment.
  EXPECT_EQ(ReadFile(v.state + "/keys/web.pub"), Cat(hostKey("ed25519_key"), " web\n"));
  EXPECT_EQ(FileMode(v.state + "/keys/web.pub"), 0644);
  // A skipped key leaves no file, even for enc, whose host block is still written.
  EXPECT_FALSE(FileExists(v.state + "/keys/enc.pub"));
  EXPECT_FALSE(FileExists(v.state + "/keys/evil.pub"));
  // A port other than 22 puts the host in brackets followed by the port. Without that form ssh
  // would not find the entry for port 2222.
  EXPECT_EQ(ReadFile(v.state + "/known_hosts"),
            Cat("[10.0.0.5]:2222 ", hostKey("ecdsa_key"), "\n"));
  EXPECT_EQ(FileMode(v.state + "/known_hosts"), 0600);
  // The Include line must be written through the link. Replacing the link with a regular file
  // would cut the user off from the real configuration, so the link, the target's text and its
  // mode are all checked.
  EXPECT_TRUE(std::filesystem::is_symlink(home + "/.ssh/config"));
  EXPECT_EQ(ReadFile(home + "/dotfiles-ssh-config"),
            "Include ~/.ssh/kestrova_config\n\nHost old\n  HostName o\n");
  EXPECT_EQ(FileMode(home + "/dotfiles-ssh-config"), 0640);

  // OpenSSH's client reads the generated blocks as meant.
  RunOptions o;
  o.env = {{"HOME", home}};
  // With -G ssh prints the options it would use and exits without connecting. With -F it reads the
  // given file in place of the user's and the system's configuration.
  RunResult g = ks::test::Run("ssh", {"-G", "-F", home + "/.ssh/kestrova_config", "web"}, o);
  ASSERT_EQ(g.status, 0) << g.err;
  // The expected lines follow ssh's own output, with option names in lower case and "yes" for
  // StrictHostKeyChecking shown as "true".
  for (const std::string& line :
       {std::string("hostname 10.0.0.5"), std::string("port 2222"), std::string("user root"),
        Cat("identityagent ", v.state, "/agent.sock"),
        Cat("identityfile ", v.state, "/keys/web.pub"),
        Cat("userknownhostsfile ", v.state, "/known_hosts"),
        std::string("stricthostkeychecking true"), std::string("identitiesonly yes"),
        std::string("connecttimeout 10")}) {
    // The newlines on both sides force a whole-line match, so "port 2222" can't be satisfied by
    // "port 22220".
    EXPECT_NE(g.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << g.out;
  }
  // ssh accepts a name that no block mentions and prints its defaults, so status 0 is expected
  // here. What counts is that the stored command text is nowhere in the result.
  RunResult evil = ks::test::Run("ssh", {"-G", "-F", home + "/.ssh/kestrova_config", "evil"}, o);
  ASSERT_EQ(evil.status, 0) << evil.err;
  EXPECT_EQ(evil.out.find("kestrova-pwned"), std::string::npos) << evil.out;
  // And its known-hosts tool finds the stored host key.
  RunResult kh =
      ks::test::Run("ssh-keygen", {"-F", "[10.0.0.5]:2222", "-f", v.state + "/known_hosts"});
  // ssh-keygen -F exits with 0 only when it finds the host. It also prints a line of its own,
  // hence the search instead of a comparison of the whole output.
  EXPECT_EQ(kh.status, 0);
  EXPECT_NE(kh.out.find(Cat("[10.0.0.5]:2222 ", hostKey("ecdsa_key"))), std::string::npos)
      << kh.out;

  // A second run changes nothing and adds no second Include line.
  RunResult again = v.Run({"ssh-config", "--write"});
  EXPECT_EQ(again.status, 0) << again.err;
  // The message about adding the Include is absent this time, since the line is already there. The
  // other notices come back on each run.
  EXPECT_EQ(again.err, Cat("已寫入 ", home, "/.ssh/kestrova_config（1 把公鑰）\n",
                           "略過 enc：私鑰有密碼，但項目裡沒有存私鑰密碼\n",
                           "略過 evil：host 含有空白或控制字元\n", kAgentNote));
  EXPECT_EQ(ReadFile(home + "/dotfiles-ssh-config"),
            "Include ~/.ssh/kestrova_config\n\nHost old\n  HostName o\n");
  EXPECT_EQ(ReadFile(home + "/.ssh/kestrova_config"), expectedConfig());
}

TEST(SSHConfigEmpty, HeaderOnlyAndAMissingConfigGainsTheInclude) {
  UnlockedVault v(DefaultSeed());
  const std::string home = v.root / "home";
  RunResult r = v.Run({"ssh-config"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A vault without ssh items still gives a valid file made of the header comment alone.
  EXPECT_EQ(r.out, kHeader);
  r = v.Run({"ssh-config", "--write"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            Cat("已寫入 ", home, "/.ssh/kestrova_config（0 把公鑰）\n",
                "已在 ~/.ssh/config 最上面加上 Include ~/.ssh/kestrova_config\n", kAgentNote));
  // With no earlier content to set apart, no blank line follows the Include. The file and its
  // directory are new, so they get the private modes 0600 and 0700.
  EXPECT_EQ(ReadFile(home + "/.ssh/config"), "Include ~/.ssh/kestrova_config\n");
  EXPECT_EQ(FileMode(home + "/.ssh/config"), 0600);
  EXPECT_EQ(FileMode(home + "/.ssh"), 0700);
  // The known-hosts file is written even when there are no host keys to put in it.
  EXPECT_EQ(ReadFile(v.state + "/known_hosts"), "");
  EXPECT_EQ(ReadFile(home + "/.ssh/kestrova_config"), kHeader);
}

TEST_F(ImportCommand, ConfirmsAtATerminal) {
  {
    // The inner scope ends this process before the second one starts on the same vault.
    PtyProcess p = PtyProcess::Spawn(KESTROVA_BIN, {"import", "ssh-config"}, v.Env());
    ASSERT_TRUE(p.ReadUntil("匯入 4 台主機到「個人」？[y/N] ")) << p.Output();
    // A terminal sends "\r" for Enter, and turns each "\n" the program prints into "\r\n", which
    // is why the expected message ends that way.
    p.Write("n\r");
    EXPECT_EQ(p.Wait(), 1) << p.Output();
    EXPECT_NE(p.Output().find("kestrova: 已取消\r\n"), std::string::npos) << p.Output();
  }
  // Only the seeded "old" item is left, so declining stored nothing.
  EXPECT_EQ(personal().size(), 1u);
  PtyProcess p = PtyProcess::Spawn(
      KESTROVA_BIN, {"import", "ssh-config", home + "/.ssh", "--vault", "工作"}, v.Env());
  // The count stays 4 although "old" is stored in the personal vault and not in this one, so an
  // existing host is recognised across vaults.
  ASSERT_TRUE(p.ReadUntil("匯入 4 台主機到「工作」？[y/N] ")) << p.Output();
  // Spaces around the answer and its case are ignored, and the full word works as well as "y".
  p.Write("  YES \r");
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_NE(p.Output().find("已匯入 4 台主機、1 把共用金鑰。"), std::string::npos) << p.Output();
  // Four hosts plus the shared key, which is stored as an item of its own, make 5.
  EXPECT_EQ(v.svc.Items(kWorkVaultName).size(), 5u);
}

TEST_F(ImportCommand, Refusals) {
  RunResult r = v.Run({"import"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kestrova: 用法：kestrova import ssh-config [資料夾或檔案…]\n");
  r = v.Run({"import", "ssh-config", home + "/nowhere", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Cat("kestrova: stat ", home, "/nowhere: no such file or directory\n"));
  // A file without Host blocks is not an error: the command says there is nothing to import and
  // exits with 0.
  r = v.Run({"import", "ssh-config", home + "/.ssh/id_ed25519", "--yes"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "沒有找到 ssh config 檔（內容要有 Host 開頭的區塊）\n沒有要匯入的主機\n");
  // Stopping the service comes last because the cases above use the same vault while it is online.
  // Even with --yes, an import needs the service.
  v.svc.Stop();
  r = v.Run({"import", "ssh-config", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("kestrova: 離線中，不能匯入\n")) << r.err;
}

TEST_F(AddSSHCommand, EncryptedKeyAsksForThePassphrase) {
  {
    PtyProcess p = PtyProcess::Spawn(
        KESTROVA_BIN, {"add", "ssh", "--host", "h", "--key-file", "~/.ssh/id_rsa"}, v.Env());
    ASSERT_TRUE(p.ReadUntil("私鑰有密碼？輸入後一併存（直接按 Enter 略過）：")) << p.Output();
    // Wait until echo is off before typing. Text sent earlier would be echoed by the terminal
    // itself, and the check below that the passphrase stays hidden would fail.
    ASSERT_TRUE(p.WaitForEcho(false));
    p.Write("wrong\r");
    EXPECT_EQ(p.Wait(), 1) << p.Output();
    EXPECT_NE(p.Output().find("kestrova: 私鑰格式無法辨識: "), std::string::npos) << p.Output();
  }
  // A passphrase that doesn't open the key must stop the command before anything is saved.
  EXPECT_TRUE(records().empty());
  PtyProcess p = PtyProcess::Spawn(
      KESTROVA_BIN, {"add", "ssh", "--host", "h", "--key-file", "~/.ssh/id_rsa"}, v.Env());
  ASSERT_TRUE(p.ReadUntil("私鑰有密碼？輸入後一併存（直接按 Enter 略過）：")) << p.Output();
  ASSERT_TRUE(p.WaitForEcho(false));
  p.Write("correct horse\r");
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_EQ(p.Output().find("correct horse"), std::string::npos) << "the passphrase was echoed";
  std::vector<json::Value> recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Find("passphrase")->AsString(), "correct horse");
  // The home has no id_rsa.pub, so the public key has to come from the private key file, once the
  // passphrase has opened it.
  EXPECT_EQ(recs[0].Find("public_key")->AsString(), hostKey("rsa_enc_key"));

  // Without a terminal the key is saved without passphrase and public key.
  RunResult r = v.Run({"add", "ssh", "--host", "h3", "--key-file", "~/.ssh/id_rsa"});
  EXPECT_EQ(r.status, 0) << r.err;
  recs = records();
  ASSERT_EQ(recs.size(), 2u);
  for (const json::Value& rec : recs) {
    // Records are picked by host, so the test doesn't rely on their order. The first one, for "h",
    // rightly has both fields.
    if (rec.Find("host")->AsString() != "h3") continue;
    EXPECT_EQ(rec.Find("passphrase"), nullptr);
    EXPECT_EQ(rec.Find("public_key"), nullptr);
  }
}

TEST_F(AddSSHCommand, Refusals) {
  // A missing --key-file is a usage error: status 2, with the command's help first and the reason
  // last. The failures further down give 1.
  RunResult r = v.Run({"add", "ssh", "--host", "h"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with(
      "用法：kestrova add ssh --host H [--user U] [--port P] --key-file F [--title T] [--alias A] "
      "[--vault NAME]\n"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("kestrova: 需要 --host 與 --key-file\n")) << r.err;
  // The file exists and can be read, so it is refused for its content.
  r = v.Run({"add", "ssh", "--host", "h", "--key-file", "~/.ssh/id_ed25519.pub"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrova: 這不是私鑰檔\n");
  r = v.Run({"add", "ssh", "--host", "h", "--key-file", "~/.ssh/none"});
  EXPECT_EQ(r.status, 1);
  // The message shows the full path, so the program has expanded "~" itself before opening the
  // file.
  EXPECT_EQ(r.err, Cat("kestrova: open ", home, "/.ssh/none: no such file or directory\n"));
  // The key and arguments are valid here, which leaves the stopped service as the only reason to
  // fail.
  v.svc.Stop();
  r = v.Run({"add", "ssh", "--host", "h", "--key-file", "~/.ssh/id_ed25519"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("kestrova: 離線中，不能新增\n")) << r.err;
}

}  // namespace
}  // namespace ks::test
