// SSH entries and the generated texts: aliases and key_ref, the configuration text byte for
// byte, known-hosts lines, public-key lines checked against ssh-keygen's own .pub files, and
// hosts whose values would add directives or reach a shell.
#include "vaultclient/ssh.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <deque>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/process.h"
#include "vaultclient/sshkeys.h"

namespace ks::vaultclient {
namespace {

// Built from the source directory given at compile time, so the tests do not depend on the working
// directory.
const std::string kFixtures = std::string(KESTROVA_SOURCE_DIR) + "/tests/fixtures/ssh/";

std::string fixture(const std::string& name) { return test::ReadFile(kFixtures + name); }
// The first two fields of a .pub file written by ssh-keygen.
std::string pubFields(const std::string& name) {
  // The second space ends the key data and starts the comment: "ssh-ed25519 AAAA me" gives
  // "ssh-ed25519 AAAA". Without a comment there is no second space and the line is cut at its
  // newline instead.
  std::string line = fixture(name + ".pub");
  const size_t sp = line.find(' ', line.find(' ') + 1);
  return line.substr(0, sp == std::string::npos ? line.find('\n') : sp);
}

// Entries kept at fixed addresses, as a State holds them.
struct Entries {
  std::deque<Entry> store;
  std::vector<const Entry*> list;
  void add(std::string id, json::Value item, const Vault* vault = nullptr) {
    Entry e;
    e.ID = std::move(id);
    e.Vault = vault;
    e.SetItem(std::move(item));
    store.push_back(std::move(e));
    list.push_back(&store.back());
  }
  void add(std::string id, std::string_view record, const Vault* vault = nullptr) {
    auto v = json::Parse(record);
    ASSERT_TRUE(v) << record;
    add(std::move(id), std::move(*v), vault);
  }
};

TEST(SSHEntries, AliasesAreNumberedInOrder) {
  Entries es;
  es.add("1", R"({"type":"ssh","title":"Web","host":"a"})");
  es.add("2", R"({"type":"ssh","title":"web","host":"b"})");
  es.add("t", R"({"type":"ssh","title":"web","host":"t","trashed_at":"2025-01-01T00:00:00Z"})");
  es.add("3", R"({"type":"ssh","alias":"WEB"})");
  es.add("4", R"({"type":"ssh","alias":"web-2","host":"d"})");
  es.add("5", R"({"type":"login","title":"web"})");
  // Names are compared in lower case: Web gives web, the second one web-2, and WEB, taken from the
  // alias field, web-3. The item named web-2 counts as a name of its own, so the same alias can
  // appear twice in the result. The login is not listed.
  const std::vector<SSHEntry> got = SSHEntries(es.list);
  std::vector<std::string> aliases;
  for (const SSHEntry& e : got) aliases.push_back(e.Alias);
  // The trashed item takes no number; the one whose own name is web-2 keeps it.
  EXPECT_EQ(aliases, (std::vector<std::string>{"web", "web-2", "web-3", "web-2"}));
}

Vault vault(std::string id, std::string kind, std::string name) {
  Vault v;
  v.ID = std::move(id);
  v.Kind = std::move(kind);
  v.Name = std::move(name);
  return v;
}

// Another member of a shared vault chooses its items' names: the user's own entries are
// numbered first wherever they sort, a shared entry passes over every alias an own entry
// holds, and a shared entry named as a Host of the user's own configuration is marked.
TEST(SSHEntries, OwnEntriesClaimNamesFirst) {
  const Vault own = vault("v1", "personal", "個人");
  const Vault work = vault("v2", "shared", "工作\n");
  Entries es;
  es.add("1", R"({"type":"ssh","alias":"prod","title":"!","host":"a"})", &work);
  es.add("2", R"({"type":"ssh","title":"prod","host":"b"})", &own);
  es.add("3", R"({"type":"ssh","alias":"prod","host":"c"})", &work);
  es.add("4", R"({"type":"ssh","alias":"web-2","host":"d"})", &work);
  es.add("5", R"({"type":"ssh","alias":"web","host":"e"})", &own);
  es.add("6", R"({"type":"ssh","alias":"web","host":"f"})", &own);
  es.add("7", R"({"type":"ssh","alias":"web","host":"g"})", &work);
  es.add("8", R"({"type":"ssh","alias":"GitHub.com","title":"Git\u202eHub","host":"h"})", &work);
  es.add("9", R"({"type":"ssh","alias":"gitlab.com","host":"i"})", &own);
  es.add("10", R"({"type":"ssh","alias":"Host","host":"j"})", &work);
  const SSHNaming naming{.Own = &own, .UserHosts = {"GitLab.com", "github.com", "gitlab.com", "*"}};
  const std::vector<SSHEntry> got = SSHEntries(es.list, naming);
  std::vector<std::string> aliases, taken;
  for (const SSHEntry& e : got) {
    aliases.push_back(e.Alias);
    taken.push_back(e.NameTaken);
  }
  EXPECT_EQ(aliases,
            (std::vector<std::string>{"prod-2", "prod", "prod-3", "web-2-2", "web", "web-2",
                                      "web-3", "github.com", "gitlab.com", "host"}));
  EXPECT_EQ(
      taken,
      (std::vector<std::string>{
          "", "", "", "", "", "", "",
          "~/.ssh/config 已經有 Host github.com（保險箱「工作\\n」的「Git\\u202eHub」）", "", ""}));
  EXPECT_EQ(UnsafeReason(got[7]), taken[7]);
  EXPECT_EQ(SkipText(got[7], UnsafeReason(got[7])), "github.com：" + taken[7]);
  EXPECT_EQ(UnsafeReason(got[8]), "");

  // Without a vault of the user's own every entry is another member's; an item without a
  // title is named by its vault alone.
  Entries shared;
  shared.add("1", R"({"type":"ssh","alias":"web","host":"a"})", &work);
  shared.add("2", R"({"type":"ssh","alias":"web","host":"b"})", &work);
  const std::vector<SSHEntry> none =
      SSHEntries(shared.list, SSHNaming{.Own = nullptr, .UserHosts = {"web-2"}});
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0].Alias, "web");
  EXPECT_EQ(none[0].NameTaken, "");
  EXPECT_EQ(none[1].Alias, "web-2");
  EXPECT_EQ(none[1].NameTaken, "~/.ssh/config 已經有 Host web-2（保險箱「工作\\n」）");
}

TEST(OwnVault, OnlyAPersonalVault) {
  State st;
  st.Vaults.push_back(vault("v2", "shared", "工作"));
  EXPECT_EQ(OwnVault(st), nullptr);
  st.Vaults.push_back(vault("v1", "personal", "個人"));
  EXPECT_EQ(OwnVault(st), &st.Vaults[1]);
  // A server that lists a second personal vault gets no entry the user's own names.
  st.Vaults.push_back(vault("v9", "personal", "個人"));
  EXPECT_EQ(OwnVault(st), nullptr);
}

TEST(SSHEntries, KeysComeFromKeyRef) {
  Entries es;
  // Entry a has no private key, so it takes the referenced key and that key's passphrase with it;
  // its own passphrase would belong to no key. Entry b keeps its own private key and fills only
  // the missing public key. Entry c refers to an item that does not exist and simply stays without
  // keys.
  es.add(
      "k",
      R"({"type":"sshkey","private_key":"REFKEY","passphrase":"","public_key":"ssh-ed25519 REFPUB"})");
  es.add("a", R"({"type":"ssh","title":"a","host":"h","key_ref":"k","passphrase":"own"})");
  es.add("b", R"({"type":"ssh","title":"b","host":"h","key_ref":"k","private_key":"OWN"})");
  es.add(
      "c",
      R"({"type":"ssh","title":"c","host":"h","key_ref":"gone","private_key":"","public_key":""})");
  const std::vector<SSHEntry> got = SSHEntries(es.list);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].PrivateKey.view(), "REFKEY");
  EXPECT_EQ(got[0].Passphrase.view(), "");  // replaced even though the referenced one is empty
  EXPECT_EQ(got[0].PublicKey, "ssh-ed25519 REFPUB");
  EXPECT_EQ(got[1].PrivateKey.view(), "OWN");
  EXPECT_EQ(got[1].PublicKey, "ssh-ed25519 REFPUB");
  EXPECT_EQ(got[2].PrivateKey.view(), "");
  EXPECT_EQ(got[2].PublicKey, "");
}

TEST(SSHConfig, WholeText) {
  Entries es;
  // The web entry has every field and so shows every directive and their order. Its one host key
  // is what brings in the UserKnownHostsFile and StrictHostKeyChecking lines.
  es.add(
      "1",
      R"({"type":"ssh","title":"web","host":"10.0.0.5","port":2222,"username":"root","jump":"bastion",
                  "private_key":"K","host_keys":["ssh-ed25519 AAAA1"]})");
  // Port 22 is the default and gets no Port line. With neither a private key nor host keys, the
  // block has no identity and no known-hosts lines.
  es.add("2", R"({"type":"ssh","title":"db","host":"db.internal","port":22})");
  // An entry without a host gets no block at all, even though it has a key.
  es.add("3", R"({"type":"ssh","title":"nohost","private_key":"K"})");
  // Port 0 counts as not set: no Port line, and the entry is not refused.
  es.add("4", R"({"type":"ssh","title":"zero","host":"z","port":0,"private_key":"K"})");
  const std::vector<SSHEntry> entries = SSHEntries(es.list);
  EXPECT_EQ(SSHConfig(entries, "/home/u/.kestrova/agent.sock", "~/.kestrova/keys"),
            "# 由松果匣保險箱產生，請不要手動修改（重新匯出會覆蓋）。\n"
            "\n"
            "Host web\n"
            "  HostName 10.0.0.5\n"
            "  Port 2222\n"
            "  User root\n"
            "  ProxyJump bastion\n"
            "  IdentityAgent \"/home/u/.kestrova/agent.sock\"\n"
            "  IdentitiesOnly yes\n"
            "  IdentityFile ~/.kestrova/keys/web.pub\n"
            "  UserKnownHostsFile ~/.kestrova/known_hosts\n"
            "  StrictHostKeyChecking yes\n"
            "  ConnectTimeout 10\n"
            "\n"
            "Host db\n"
            "  HostName db.internal\n"
            "  ConnectTimeout 10\n"
            "\n"
            "Host zero\n"
            "  HostName z\n"
            "  IdentityAgent \"/home/u/.kestrova/agent.sock\"\n"
            "  IdentitiesOnly yes\n"
            "  IdentityFile ~/.kestrova/keys/zero.pub\n"
            "  ConnectTimeout 10\n");
  // Without an agent socket there are no identity lines; an absolute keys directory gives
  // its own parent for the known-hosts file.
  EXPECT_EQ(SSHConfig(std::span(entries).first(1), "", "/srv/state/keys"),
            "# 由松果匣保險箱產生，請不要手動修改（重新匯出會覆蓋）。\n\n"
            "Host web\n  HostName 10.0.0.5\n  Port 2222\n  User root\n  ProxyJump bastion\n"
            "  UserKnownHostsFile /srv/state/known_hosts\n  StrictHostKeyChecking yes\n  "
            "ConnectTimeout 10\n");
  // An empty list still gives the heading line, so the file is never empty.
  EXPECT_EQ(SSHConfig({}, "/a", "~/k"),
            "# 由松果匣保險箱產生，請不要手動修改（重新匯出會覆蓋）。\n");
}

TEST(SSHConfig, PathsWithSpacesOrQuotesAreQuoted) {
  Entries es;
  es.add(
      "1",
      R"({"type":"ssh","title":"web","host":"h","private_key":"K","host_keys":["ssh-ed25519 AAAA"]})");
  const std::vector<SSHEntry> entries = SSHEntries(es.list);
  // The agent path is quoted here as it is in the plain case; the other two paths are quoted only
  // because the directory has a space in it. Inside the quotes each backslash is doubled and each
  // quote gets a backslash, so C:\Users becomes C:\\Users.
  EXPECT_EQ(SSHConfig(entries, "C:\\Users\\a \"b\"\\agent.sock", "/srv/my state/keys"),
            "# 由松果匣保險箱產生，請不要手動修改（重新匯出會覆蓋）。\n\n"
            "Host web\n  HostName h\n"
            "  IdentityAgent \"C:\\\\Users\\\\a \\\"b\\\"\\\\agent.sock\"\n"
            "  IdentitiesOnly yes\n"
            "  IdentityFile \"/srv/my state/keys/web.pub\"\n"
            "  UserKnownHostsFile \"/srv/my state/known_hosts\"\n"
            "  StrictHostKeyChecking yes\n  ConnectTimeout 10\n");
}

TEST(SSHConfig, QuoteConfig) {
  // An empty value becomes a pair of quotes, so it still stands as an argument.
  EXPECT_EQ(quoteConfig(""), "\"\"");
  // The four characters a, backslash, quote, b become eight: the backslash and the quote each gain
  // a backslash, and the outer quotes add two. Escaping the quote without the backslash before it
  // would let that quote end the string early.
  EXPECT_EQ(quoteConfig("a\\\"b"), "\"a\\\\\\\"b\"");
}

TEST(KeysDirText, HomeRelativeOrOwnPath) {
  EXPECT_EQ(KeysDirText(std::string("/home/u"), "/home/u/.kestrova"), "~/.kestrova/keys");
  // Both paths are normalized before they are compared: the trailing slashes go and x/.. cancels
  // out, which leaves state directly under the home directory.
  EXPECT_EQ(KeysDirText(std::string("/home/u/"), "/home/u/x/../state/"), "~/state/keys");
  EXPECT_EQ(KeysDirText(std::string("/home/u"), "/srv/state"), "/srv/state/keys");
  // /home/user2 starts with the characters of /home/u but is not inside it. The comparison has to
  // work on whole path components, or this would become a wrong ~ path.
  EXPECT_EQ(KeysDirText(std::string("/home/u"), "/home/user2/state"), "/home/user2/state/keys");
  // A relative directory stays relative, and without a known home directory, as in the next case,
  // the path is kept in full.
  EXPECT_EQ(KeysDirText(std::string("/home/u"), "state"), "state/keys");
  EXPECT_EQ(KeysDirText(std::nullopt, "/home/u/.kestrova"), "/home/u/.kestrova/keys");
  EXPECT_EQ(AgentSocketPath("/home/u/.kestrova"), "/home/u/.kestrova/agent.sock");
}

TEST(HostKeys, OnlyTrimmedTextsWithoutControls) {
  Entries es;
  es.add(
      "1",
      R"({"host_keys":["  ssh-ed25519 A  ", "", "   ", 5, null, "ssh-rsa B\nevil.example ssh-rsa C", "ecdsa-sha2-nistp256 D"]})");
  es.add("2", R"({"host_keys":"ssh-ed25519 A"})");
  EXPECT_EQ(HostKeys(*es.list[0]),
            (std::vector<std::string>{"ssh-ed25519 A", "ecdsa-sha2-nistp256 D"}));
  // Text before the key type would become part of the line's host field or a marker.
  es.add(
      "3",
      R"({"host_keys":["* ssh-ed25519 A", "@cert-authority * ssh-rsa B", "evil.example ssh-rsa C",
                       "ssh-ed25519A", "ssh-rsa", "SSH-RSA E", "sk-ssh-ed25519@openssh.com F",
                       "sk-ecdsa-sha2-nistp256@openssh.com G", "ecdsa-sha2-nistp521 H x@y",
                       "ssh-dss I", "ecdsa-sha2-nistp384 J"]})");
  EXPECT_EQ(HostKeys(*es.list[2]),
            (std::vector<std::string>{
                "sk-ssh-ed25519@openssh.com F", "sk-ecdsa-sha2-nistp256@openssh.com G",
                "ecdsa-sha2-nistp521 H x@y", "ssh-dss I", "ecdsa-sha2-nistp384 J"}));
  EXPECT_TRUE(HostKeys(*es.list[1]).empty());
}

TEST(KnownHostsFile, PatternsByPort) {
  Entries es;
  es.add(
      "1",
      R"({"type":"ssh","title":"a","host":"10.0.0.5","port":2222,"host_keys":["ssh-ed25519 K1","ssh-rsa K2"]})");
  es.add(
      "2",
      R"({"type":"ssh","title":"b","host":"b.example","port":22,"host_keys":["ssh-ed25519 K1"]})");
  es.add("3", R"({"type":"ssh","title":"c","host":"c.example","host_keys":["ssh-ed25519 K3"]})");
  es.add("4", R"({"type":"ssh","title":"d","host_keys":["ssh-ed25519 K4"]})");
  // A port other than 22 needs the [host]:port form, which is how ssh looks up such hosts; port 22
  // and no port both give the bare host. Each key gets its own line, so the first entry gives two.
  // The entry without a host gives none.
  EXPECT_EQ(KnownHostsFile(SSHEntries(es.list)),
            "[10.0.0.5]:2222 ssh-ed25519 K1\n[10.0.0.5]:2222 ssh-rsa K2\nb.example ssh-ed25519 K1\n"
            "c.example ssh-ed25519 K3\n");
  EXPECT_EQ(KnownHostsFile({}), "");
}

TEST(PublicKeyLine, MatchesSSHKeygen) {
  struct Case {
    std::string key, passphrase;
  } cases[] = {
      {"ed25519_key", ""},
      {"ed25519_enc_key", "correct horse"},
      {"ed25519_cbc_key", "correct horse"},
      {"rsa_key", ""},
      {"rsa_enc_key", "correct horse"},
      {"rsa_pem_key", ""},
      {"rsa_pem_enc_key", "correct horse"},
      {"ecdsa_key", ""},
      {"ecdsa_enc_key", "correct horse"},
      {"ecdsa_pem_key", ""},
      {"ecdsa_pkcs8_key", ""},
      {"ecdsa_pkcs8_enc_key", "correct horse"},
      {"ed25519_pkcs8_key", ""},
      // A passphrase given for a key that has none is not needed.
      {"ed25519_key", "unused"},
  };
  // Each fixture is read twice: once as it is with a label, once with blank space around it and no
  // label.
  for (const Case& c : cases) {
    const std::string text = fixture(c.key);
    Result<std::string> got = PublicKeyLine(text, c.passphrase, "web");
    ASSERT_TRUE(got) << c.key << ": " << got.error().Text();
    // The label follows the key after one space. With an empty label, as below, the line must end
    // at the key data with no space left over.
    EXPECT_EQ(*got, pubFields(c.key) + " web") << c.key;
    Result<std::string> bare = PublicKeyLine("\n   " + text + "  \n", c.passphrase, "");
    ASSERT_TRUE(bare) << c.key << ": " << bare.error().Text();
    EXPECT_EQ(*bare, pubFields(c.key)) << c.key;
  }
}

TEST(PublicKeyLine, Failures) {
  // The last two use ciphers that are refused even with a passphrase. Without one, the missing
  // passphrase must be reported first, so the user gets the same message for each encrypted key.
  for (std::string key : {"ed25519_enc_key", "rsa_enc_key", "rsa_pem_enc_key",
                          "ecdsa_pkcs8_enc_key", "ed25519_gcm_key", "ed25519_chacha_key"}) {
    Result<std::string> got = PublicKeyLine(fixture(key), "", "web");
    ASSERT_FALSE(got) << key;
    EXPECT_EQ(got.error().Text(), "私鑰有密碼，但項目裡沒有存私鑰密碼") << key;
  }
  struct Case {
    std::string text, passphrase, want;
  } cases[] = {
      {fixture("ed25519_enc_key"), "wrong", "私鑰格式無法辨識: "},
      {fixture("rsa_pem_enc_key"), "wrong", "私鑰格式無法辨識: "},
      {fixture("ecdsa_pkcs8_enc_key"), "wrong", "私鑰格式無法辨識: "},
      {"not a key", "", "私鑰格式無法辨識: "},
      {fixture("ed25519_key.pub"), "", "私鑰格式無法辨識: "},
      // Ciphers that the decrypting library does not handle are refused before it sees them.
      {fixture("ed25519_gcm_key"), "correct horse",
       "私鑰格式無法辨識: ssh: unsupported cipher aes256-gcm@openssh.com"},
      {fixture("ed25519_chacha_key"), "correct horse",
       "私鑰格式無法辨識: ssh: unsupported cipher chacha20-poly1305@openssh.com"},
      // A hostile key cannot make the reader stretch the passphrase for long.
      {fixture("ed25519_slow_key"), "correct horse",
       "私鑰格式無法辨識: ssh: too many KDF rounds (1025)"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = PublicKeyLine(c.text, c.passphrase, "");
    ASSERT_FALSE(got) << c.text;
    // Only the start is compared. The short texts leave the detail after the prefix open, while
    // the longer ones also pin down the cipher or the number of rounds.
    EXPECT_TRUE(got.error().Text().starts_with(c.want)) << got.error().Text();
  }
}

TEST(ReadPrivateKey, GivesAWorkingOpenSSLKey) {
  struct Case {
    std::string key, passphrase;
  } cases[] = {
      {"ed25519_key", ""},
      {"ed25519_enc_key", "correct horse"},
      {"rsa_key", ""},
      {"rsa_pem_key", ""},
      {"rsa_pem_enc_key", "correct horse"},
      {"ecdsa_key", ""},
      {"ecdsa_enc_key", "correct horse"},
      {"ecdsa_pem_key", ""},
      {"ecdsa_pkcs8_enc_key", "correct horse"},
      {"ed25519_pkcs8_key", ""},
  };
  for (const Case& c : cases) {
    Result<EVPKey> key = ReadPrivateKey(fixture(c.key), c.passphrase);
    ASSERT_TRUE(key) << c.key << ": " << key.error().Text();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key->get(), nullptr);
    ASSERT_NE(ctx, nullptr);
    // The pairwise check shows that the private and public halves belong together, which a
    // successful parse alone does not. EXPECT rather than ASSERT lets the loop go on to free the
    // context when the check fails.
    EXPECT_EQ(EVP_PKEY_pairwise_check(ctx), 1) << c.key;
    EVP_PKEY_CTX_free(ctx);
  }
  Result<EVPKey> enc = ReadPrivateKey(fixture("ed25519_enc_key"), "");
  ASSERT_FALSE(enc);
  // Callers tell a missing passphrase from other failures by this error value, without comparing
  // texts.
  EXPECT_TRUE(enc.error().Is(ErrKeyNeedsPassphrase));
}

// The private key in OpenSSL's DER form, to compare two readings of one key whole.
std::string privateDER(const EVP_PKEY* key) {
  // A null pointer makes i2d_PrivateKey allocate the buffer, which the caller must then free. It
  // holds the private key, so it is wiped as it is freed.
  unsigned char* der = nullptr;
  const int n = i2d_PrivateKey(key, &der);
  // A failed encoding gives an empty string. The caller has to rule that out first, because two
  // failures would compare as equal keys.
  if (n <= 0) return {};
  std::string out(reinterpret_cast<const char*>(der), size_t(n));
  OPENSSL_clear_free(der, size_t(n));
  return out;
}

// Every encrypted OpenSSH fixture (each key type under AES-CTR and AES-CBC with 128-, 192- and
// 256-bit keys) reads to exactly the key that ssh-keygen itself finds in it: the copy it wrote
// with the passphrase removed. The bcrypt_pbkdf key and IV are right only when both agree.
// One test per fixture, so that they run side by side; ed25519_enc has ssh-keygen's default
// of 16 bcrypt rounds, the others 2.
class EncryptedOpenSSHKey : public ::testing::TestWithParam<const char*> {};

TEST_P(EncryptedOpenSSHKey, IsTheKeySSHKeygenDecrypts) {
  const std::string file = std::string(GetParam()) + "_key";
  Result<EVPKey> enc = ReadPrivateKey(fixture(file), "correct horse");
  ASSERT_TRUE(enc) << enc.error().Text();
  Result<EVPKey> plain = ReadPrivateKey(fixture(file + ".decrypted"), "");
  ASSERT_TRUE(plain) << plain.error().Text();
  const std::string der = privateDER(enc->get());
  ASSERT_FALSE(der.empty());
  EXPECT_EQ(der, privateDER(plain->get()));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(enc->get(), nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(EVP_PKEY_pairwise_check(ctx), 1);
  EVP_PKEY_CTX_free(ctx);

  Result<SSHPublicKey> pub = ReadPublicHalf(fixture(file), "correct horse");
  ASSERT_TRUE(pub) << pub.error().Text();
  EXPECT_EQ(AuthorizedKey(*pub), pubFields(file));

  // A wrong passphrase and a missing one, as for every encrypted key.
  Result<EVPKey> wrong = ReadPrivateKey(fixture(file), "correct hors");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "ssh: OpenSSH private key unpack error (correct password?)");
  Result<EVPKey> none = ReadPrivateKey(fixture(file), "");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrKeyNeedsPassphrase));
}

INSTANTIATE_TEST_SUITE_P(ReadPrivateKey, EncryptedOpenSSHKey,
                         ::testing::Values("ed25519_enc", "ed25519_cbc", "ed25519_ctr128",
                                           "ed25519_cbc128", "rsa_enc", "rsa_cbc", "rsa_ctr128",
                                           "rsa_ctr192", "ecdsa_enc", "ecdsa_cbc", "ecdsa_ctr128",
                                           "ecdsa_cbc192"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

// Values a member of a shared vault could store to add directives to the configuration or
// reach a shell through a ProxyCommand or match exec.
TEST(UnsafeReason, HostileValuesAreLeftOut) {
  struct Case {
    std::string field;
    json::Value value;
    std::string reason;
  } cases[] = {
      {"host", json::Value::String("h\n  ProxyCommand sh -c x"), "host 含有空白或控制字元"},
      {"host", json::Value::String("h x"), "host 含有空白或控制字元"},
      {"host", json::Value::String("h\u3000x"), "host 含有空白或控制字元"},
      {"host", json::Value::String("h;id"), "host 含有 ssh 不接受的字元"},
      {"host", json::Value::String("$(id)"), "host 含有 ssh 不接受的字元"},
      {"host", json::Value::String("a,b"), "host 含有 ssh 不接受的字元"},
      {"host", json::Value::String("-oProxyCommand=x"), "host 不能以 - 開頭"},
      {"username", json::Value::String("root\nHost *"), "username 含有空白或控制字元"},
      {"username", json::Value::String("ro ot"), "username 含有空白或控制字元"},
      {"jump", json::Value::String("a\rb"), "jump 含有空白或控制字元"},
      // Values OpenSSH reads as a comment or an unbalanced quote, refusing the whole file.
      {"host", json::Value::String("#h"), "host 含有 ssh 不接受的字元"},
      {"username", json::Value::String("#root"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("ro\"ot"), "username 含有 ssh 不接受的字元"},
      {"jump", json::Value::String("#j"), "jump 含有 ssh 不接受的字元"},
      // ssh reads one "=" after the keyword as the separator and drops it.
      {"host", json::Value::String("=evil.example"), "host 含有 ssh 不接受的字元"},
      {"username", json::Value::String("=root"), "username 含有 ssh 不接受的字元"},
      {"jump", json::Value::String("=j"), "jump 含有 ssh 不接受的字元"},
      {"jump", json::Value::String("ok,-oProxyCommand=x"), "jump 不能以 - 開頭"},
      {"jump", json::Value::String("ok,`id`"), "jump 含有 ssh 不接受的字元"},
      // ssh puts the user name unquoted into a ProxyCommand or match exec for %r.
      {"username", json::Value::String("x$(touch${IFS}PWNED)"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("a`id`"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("a;id"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("a&b"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("a|b"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("a<b"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("a>b"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("(a)"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("{a}"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("a'b"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("DOMAIN\\u"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("u%r"), "username 含有 ssh 不接受的字元"},
      {"username", json::Value::String("-oProxyCommand=x"), "username 不能以 - 開頭"},
      {"username", json::Value::String("u\tv"), "username 含有空白或控制字元"},
      // A wildcard or marker host would become a known-hosts pattern for other hosts.
      {"host", json::Value::String("*"), "host 不能含有 * ? ! [ ]"},
      {"host", json::Value::String("prod.example.co?"), "host 不能含有 * ? ! [ ]"},
      {"host", json::Value::String("!prod"), "host 不能含有 * ? ! [ ]"},
      {"host", json::Value::String("[10.0.0.5]:22"), "host 不能含有 * ? ! [ ]"},
      {"host", json::Value::String("a]"), "host 不能含有 * ? ! [ ]"},
      {"host", json::Value::String("@cert-authority"), "host 不能以 @ 開頭"},
      {"host", json::Value::String("|1|c2FsdA==|aGFzaA=="), "host 含有 ssh 不接受的字元"},
      {"port", json::Value::String("22\n  ProxyCommand x"), "port 不是 1 到 65535 的數字"},
      {"port", json::Value::Int(70000), "port 不是 1 到 65535 的數字"},
      {"port", json::Value::Int(-1), "port 不是 1 到 65535 的數字"},
      {"port", json::Value::Number(22.5), "port 不是 1 到 65535 的數字"},
  };
  for (const Case& c : cases) {
    Entries es;
    json::Value item = json::Value::Object(
        {{"type", json::Value::String("ssh")},
         {"title", json::Value::String("bad")},
         {"host", json::Value::String("h")},
         {"private_key", json::Value::String("K")},
         {"host_keys", json::Value::Array({json::Value::String("ssh-ed25519 A")})}});
    item.Set(c.field, c.value);
    es.add("1", std::move(item));
    es.add(
        "2",
        R"({"type":"ssh","title":"good","host":"g.example","username":"first.last@corp","jump":"j1,user@j2:2200","port":"2222","host_keys":["ssh-ed25519 A"]})");
    const std::vector<SSHEntry> entries = SSHEntries(es.list);
    EXPECT_EQ(UnsafeReason(entries[0]), c.reason) << c.field;
    EXPECT_EQ(UnsafeReason(entries[1]), "");
    EXPECT_EQ(
        SSHConfig(entries, "/s/agent.sock", "~/k/keys"),
        "# 由松果匣保險箱產生，請不要手動修改（重新匯出會覆蓋）。\n\n"
        "Host good\n  HostName g.example\n  Port 2222\n  User first.last@corp\n"
        "  ProxyJump j1,user@j2:2200\n"
        "  UserKnownHostsFile ~/k/known_hosts\n  StrictHostKeyChecking yes\n  ConnectTimeout 10\n")
        << c.field;
    EXPECT_EQ(KnownHostsFile(entries), "[g.example]:2222 ssh-ed25519 A\n") << c.field;
    EXPECT_EQ(SkipText(entries[0], UnsafeReason(entries[0])), "bad：" + c.reason);
  }
}

// keys/<alias>.pub must be a file name every system takes: a longer alias is skipped alone.
TEST(UnsafeReason, AliasLongerThanAFileNameTakes) {
  Entries es;
  es.add("1", json::Value::Object({{"type", json::Value::String("ssh")},
                                   {"alias", json::Value::String(std::string(201, 'a'))},
                                   {"host", json::Value::String("h")}}));
  es.add("2", json::Value::Object({{"type", json::Value::String("ssh")},
                                   {"alias", json::Value::String(std::string(200, 'b'))},
                                   {"host", json::Value::String("h")}}));
  const std::vector<SSHEntry> entries = SSHEntries(es.list);
  EXPECT_EQ(UnsafeReason(entries[0]), "別名超過 200 個字元，無法當成檔名");
  EXPECT_EQ(UnsafeReason(entries[1]), "");
}

}  // namespace
}  // namespace ks::vaultclient
