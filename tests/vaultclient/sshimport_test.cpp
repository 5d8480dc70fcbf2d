// Reading OpenSSH configuration and known-hosts texts, and planning an import: tables of the
// edge cases, known_hosts hashed by ssh-keygen -H, and the items a plan would save.
#include "vaultclient/sshimport.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/process.h"
#include "vaultclient/state.h"

namespace ks::vaultclient {
namespace {

const std::string kFixtures = std::string(KESTROVA_SOURCE_DIR) + "/tests/fixtures/ssh/";
std::string fixture(const std::string& name) { return test::ReadFile(kFixtures + name); }
std::string pubLine(const std::string& name) {
  // The line end is dropped because a planned item holds the public key without one, while the
  // private key is compared with its file's text unchanged.
  std::string s = fixture(name);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}
// The "type base64" of a fixture's .pub file.
std::string hostKey(const std::string& name) {
  std::string line = pubLine(name + ".pub");
  // The inner find gives the first space and the outer one the second, so "ssh-rsa AAAA me"
  // becomes "ssh-rsa AAAA". Without a trailing comment the outer find returns npos and substr
  // keeps the whole line.
  return line.substr(0, line.find(' ', line.find(' ') + 1));
}

using Strings = std::vector<std::string>;

// The keyword is lower-cased and the rest keeps its case and inner spaces. One "=" with the blanks
// around it counts as the separator, so "Ident==x" leaves "=x". The ideographic space U+3000 is a
// blank here as well.
TEST(SplitKey, Forms) {
  struct Case {
    std::string line, key, rest;
  } cases[] = {
      {"Port 22", "port", "22"},
      {"Port=22", "port", "22"},
      {"Port = 22", "port", "22"},
      {"HOSTNAME\ta.b", "hostname", "a.b"},
      {"hostName  x y", "hostname", "x y"},
      {"Host", "host", ""},
      {"Port\u3000=\u3000 7", "port", "7"},
      {"Ident==x", "ident", "=x"},
  };
  for (const Case& c : cases) {
    auto [k, r] = splitKey(c.line);
    EXPECT_EQ(k, c.key) << c.line;
    EXPECT_EQ(r, c.rest) << c.line;
  }
}

// Outside quotes a "#" ends the line even in the middle of a word, so c#d gives c, while "a#b" in
// quotes stays whole. A backslash escapes a quote or another backslash and is otherwise kept, as
// in \d. Empty quotes give one empty argument, but an empty line gives none.
TEST(SplitArgs, Forms) {
  struct Case {
    std::string rest;
    Strings want;
  } cases[] = {
      {"a b\tc", {"a", "b", "c"}},
      {"\"~/my keys/id\"", {"~/my keys/id"}},
      {"~/.ssh/id # comment", {"~/.ssh/id"}},
      {"\"a#b\" c#d", {"a#b", "c"}},
      {"\"\"", {""}},
      {"a\\\"b \\\\c \\d", {"a\"b", "\\c", "\\d"}},
      {"\"unterminated x", {"unterminated x"}},
      {"", {}},
      {"x\u3000y", {"x", "y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitArgs(c.rest), c.want) << c.rest;
}

TEST(ParseSSHConfig, Blocks) {
  // Port 1 stands before the first Host line and must not reach any host. The blocks for "*",
  // "!bad", Match and a bare Host each hold a User line that must be dropped rather than added to
  // the host before them. The mix of \r\n and \n checks that no carriage return ends up in a
  // value.
  const std::string text =
      "Port 1\r\n"
      "Host web web2 *.example\r\n"
      "  HostName a\r\n"
      "  HOSTNAME b\r\n"
      "  hostName c\r\n"
      "  User root\r\n"
      "  Port=2222\r\n"
      "  Port 3333\r\n"
      "  IdentityFile \"~/.ssh/my key\" # note\r\n"
      "  UserKnownHostsFile ~/.ssh/kh1 none\r\n"
      "  UserKnownHostsFile ~/.ssh/kh2\r\n"
      "  ProxyJump bastion\r\n"
      "Host *\n"
      "  User ignored\n"
      "Host !bad\n"
      "  User ignored\n"
      "Host db\n"
      "  Port x\n"
      "  Port = 5432\n"
      "  Include other\n"
      "Match host db\n"
      "  User ignored\n"
      "Host only-pattern* plain\n"
      "  IdentityFile ~/.ssh/id # c\n"
      "Host\n"
      "  User ignored\n";
  const std::vector<ParsedHost> got = ParseSSHConfig(text);
  // A Host line gives at most one host, under its first name that is not a pattern: web2 gets no
  // entry of its own, and "only-pattern* plain" becomes plain.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Alias, "web");
  // The first value wins, as in OpenSSH: HostName is a, not b or c, whatever the letter case of
  // the keyword.
  EXPECT_EQ(got[0].HostName, "a");
  EXPECT_EQ(got[0].User, "root");
  EXPECT_EQ(got[0].Port, 2222);
  EXPECT_EQ(got[0].IdentityFile, "~/.ssh/my key");
  // Unlike the other settings, UserKnownHostsFile gathers its files over several lines. The word
  // none is not taken as a file name.
  EXPECT_EQ(got[0].KnownHostsFiles, (Strings{"~/.ssh/kh1", "~/.ssh/kh2"}));
  EXPECT_EQ(got[0].ProxyJump, "bastion");
  EXPECT_EQ(got[1].Alias, "db");
  // "Port x" is no number and does not count as the first value, so the later 5432 is used. In
  // web, 2222 came first and 3333 is ignored.
  EXPECT_EQ(got[1].Port, 5432);
  // The User line under "Match host db" is not applied even though it names this host: Match ends
  // the block and its contents are skipped.
  EXPECT_EQ(got[1].User, "");
  EXPECT_EQ(got[2].Alias, "plain");
  EXPECT_EQ(got[2].IdentityFile, "~/.ssh/id");
}

// The Host names of a user's configuration, as OpenSSH compares them with the name given to
// ssh: every argument, letter case kept, quotes removed; nothing from Match, HostName or a
// comment.
TEST(SSHConfigHostNames, EveryHostArgument) {
  const std::string text =
      "Include ~/.ssh/kestrova_config\r\n"
      "\r\n"
      "Host GitHub.com gh  \"my host\" *.corp !bad # github\r\n"
      "  HostName github.com\r\n"
      "# Host commented\n"
      "Match host matched\n"
      "host=lower\n"
      "  HOST = upper\n"
      "Host\n"
      "Hosts notakeyword\n"
      "Host gh\n";
  // Names come in file order and repeats are kept, so gh is there twice. "Hosts" is a different
  // keyword, and a Host line without arguments adds nothing.
  EXPECT_EQ(SSHConfigHostNames(text),
            (Strings{"GitHub.com", "gh", "my host", "*.corp", "!bad", "lower", "upper", "gh"}));
  EXPECT_EQ(SSHConfigHostNames(""), Strings{});
}

TEST(HostKeysFor, PlainAndHashedNames) {
  // known_hosts was hashed by ssh-keygen -H; known_hosts.plain is the same before hashing.
  for (std::string file : {"known_hosts", "known_hosts.plain"}) {
    const std::string kh = fixture(file);
    // Port 0 means that no port was given and finds the same key as 22. Port 2222 on the same
    // address must find a different key, since OpenSSH stores other ports under a name of the form
    // [host]:port.
    EXPECT_EQ(HostKeysFor(kh, "10.0.0.5", 0), Strings{hostKey("ed25519_key")}) << file;
    EXPECT_EQ(HostKeysFor(kh, "10.0.0.5", 22), Strings{hostKey("ed25519_key")}) << file;
    EXPECT_EQ(HostKeysFor(kh, "10.0.0.5", 2222), Strings{hostKey("ecdsa_key")}) << file;
    EXPECT_EQ(HostKeysFor(kh, "10.0.0.7", 0), Strings{hostKey("rsa_key")}) << file;
    EXPECT_EQ(HostKeysFor(kh, "db.internal", 0), Strings{hostKey("rsa_key")}) << file;
    // The @cert-authority line and wildcards are not used.
    EXPECT_EQ(HostKeysFor(kh, "x.example", 0), Strings{}) << file;
    EXPECT_EQ(HostKeysFor(kh, "*.example", 0), Strings{}) << file;
  }
  const std::string text =
      "a,b ssh-ed25519 K1 comment\n"
      "#b ssh-ed25519 K2\n"
      "@revoked b ssh-ed25519 K3\n"
      "b ssh-ed25519\n"
      "b  ssh-ed25519\tK1\n"
      "B ssh-ed25519 K4\n"
      "b ssh-rsa K5\n";
  // K1 is listed on two lines, once with a comment and once with a tab before the key, and is
  // returned once because type and key are what is compared. The commented line, the @revoked
  // line, the line without a key and the one for "B" give nothing.
  EXPECT_EQ(HostKeysFor(text, "b", 0), (Strings{"ssh-ed25519 K1", "ssh-rsa K5"}));
}

TEST(HashedMatch, Malformed) {
  const std::string kh = fixture("known_hosts");
  // The first field of the first line, in the form |1|salt|hash. The checks below change one part
  // of it at a time, so this unchanged name has to match first.
  const std::string name = kh.substr(0, kh.find(' '));
  EXPECT_TRUE(hashedMatch(name, "10.0.0.5"));
  EXPECT_FALSE(hashedMatch(name, "10.0.0.6"));
  // Searching from index 3 passes over the leading "|1|" and finds the bar between salt and hash.
  // The substring from there keeps the real hash, so in the next check only the salt is not
  // Base64.
  const size_t salt = name.find('|', 3);
  EXPECT_FALSE(hashedMatch("|1|!!!!" + name.substr(salt), "10.0.0.5"));
  // An extra field after the hash is refused, and so is a name with no hash at all.
  EXPECT_FALSE(hashedMatch(name + "|x", "10.0.0.5"));
  EXPECT_FALSE(hashedMatch("|1|abc", "10.0.0.5"));
}

// Saved entries for a plan to compare with. The list points into the store, which is a deque
// because push_back on a deque leaves references to earlier elements valid; a vector could move
// them. A copy of this struct would still point into the original's store.
struct Existing {
  std::deque<Entry> store;
  std::vector<const Entry*> list;
  void add(std::string_view record) {
    Entry e;
    e.ID = std::to_string(store.size());
    auto v = json::Parse(record);
    // A failed ASSERT returns from add alone, so the test that called it goes on without this
    // entry.
    ASSERT_TRUE(v);
    e.SetItem(std::move(*v));
    store.push_back(std::move(e));
    list.push_back(&store.back());
  }
};

std::vector<ImportFile> files(std::initializer_list<std::pair<std::string, std::string>> list) {
  std::vector<ImportFile> out;
  for (const auto& [n, c] : list) out.push_back(ImportFile{n, SecretString(c)});
  return out;
}

TEST(PlanSSHImport, ADirectoryOfOneHost) {
  const auto fs = files({
      {"config",
       "Host web\n  HostName 10.0.0.5\n  User root\n  Port 2222\n  IdentityFile "
       "~/.ssh/id_ed25519\n"},
      {"id_ed25519", fixture("ed25519_key")},
      {"id_ed25519.pub", fixture("ed25519_key.pub")},
      {"known_hosts", fixture("known_hosts")},
  });
  // The second argument is the list of entries already saved; with none, no host can be a
  // duplicate.
  const SSHImportPlan plan = *PlanSSHImport(fs, {});
  EXPECT_TRUE(plan.Notes.empty());
  EXPECT_TRUE(plan.Shared.empty());
  ASSERT_EQ(plan.Hosts.size(), 1u);
  const PlannedHost& h = plan.Hosts[0];
  EXPECT_EQ(h.Alias, "web");
  EXPECT_EQ(h.KeyFile, "id_ed25519");
  EXPECT_EQ(h.MissingKey, "");
  EXPECT_EQ(h.HostKeys, 1);
  EXPECT_FALSE(h.Duplicate);
  // Port 2222 decides the host key: the ECDSA key is stored for that port, while the Ed25519 key
  // belongs to the same address on port 22. The public key is the .pub file's whole line rather
  // than one derived from the private key.
  json::Value want = json::Value::Object({
      {"type", json::Value::String("ssh")},
      {"title", json::Value::String("web")},
      {"alias", json::Value::String("web")},
      {"tags", json::Value::Array({json::Value::String("匯入")})},
      {"host", json::Value::String("10.0.0.5")},
      {"username", json::Value::String("root")},
      {"port", json::Value::Int(2222)},
      {"private_key", json::Value::String(fixture("ed25519_key"))},
      {"public_key", json::Value::String(pubLine("ed25519_key.pub"))},
      {"host_keys", json::Value::Array({json::Value::String(hostKey("ecdsa_key"))})},
  });
  EXPECT_EQ(json::Encode(h.Item), json::Encode(want));
}

TEST(PlanSSHImport, Classification) {
  // A key file that also holds Host lines is a key file only; no other file is a config.
  const auto fs =
      files({{"weird", fixture("ed25519_key") + "\nHost x\n  HostName y\n"}, {"notes", "hello"}});
  const SSHImportPlan plan = *PlanSSHImport(fs, {});
  // A set of files without a configuration is no error: the plan succeeds with no hosts and a note
  // that says why.
  EXPECT_EQ(plan.Notes, Strings{std::string(kNoConfigNote)});
  EXPECT_TRUE(plan.Hosts.empty());
}

TEST(PlanSSHImport, SharedMissingAndDerivedKeys) {
  // Hosts a and b name one key by different paths. Just the last part of the path is matched with
  // the given files, after "/" or "\", so both ~/.ssh/shared and C:\keys\shared mean the file
  // "shared".
  const auto fs = files({
      {"config",
       "Host a\n HostName 10.0.0.1\n IdentityFile ~/.ssh/shared\n"
       "Host b\n HostName 10.0.0.2\n Port 22\n IdentityFile C:\\keys\\shared\n"
       "Host c\n HostName 10.0.0.3\n IdentityFile ~/.ssh/absent\n"
       "Host d\n HostName 10.0.0.4\n IdentityFile ~/.ssh/notakey\n"
       "Host e\n IdentityFile ~/.ssh/enc\n"
       "Host f\n IdentityFile ~/.ssh/rsa\n"
       "Host g\n User nobody\n"},
      {"shared", fixture("ecdsa_key")},
      {"shared.pub", fixture("ecdsa_key.pub")},
      {"notakey", "just text"},
      {"enc", fixture("ed25519_enc_key")},
      {"rsa", fixture("rsa_pem_key")},
  });
  const SSHImportPlan plan = *PlanSSHImport(fs, {});
  ASSERT_EQ(plan.Shared.size(), 1u);
  EXPECT_EQ(plan.Shared[0].File, "shared");
  EXPECT_EQ(plan.Shared[0].PrivateKey.view(), fixture("ecdsa_key"));
  EXPECT_EQ(plan.Shared[0].PublicKey, pubLine("ecdsa_key.pub"));
  EXPECT_EQ(plan.Shared[0].Hosts, (Strings{"a", "b"}));
  ASSERT_EQ(plan.Hosts.size(), 6u);  // g has neither HostName nor IdentityFile
  // A key used by two hosts is held once in Shared, and the hosts' own items carry neither half of
  // it. No port is stored either: a gives none, and b gives 22, the default.
  for (size_t i : {size_t{0}, size_t{1}}) {
    EXPECT_EQ(plan.Hosts[i].KeyFile, "shared");
    EXPECT_EQ(plan.Hosts[i].Item.Find("private_key"), nullptr);
    EXPECT_EQ(plan.Hosts[i].Item.Find("public_key"), nullptr);
    EXPECT_EQ(plan.Hosts[i].Item.Find("port"), nullptr);
  }
  EXPECT_EQ(plan.Hosts[2].MissingKey, "absent");
  // A file that is present but holds no private key is reported like an absent one, and the host
  // is still planned without a key.
  EXPECT_EQ(plan.Hosts[3].MissingKey, "notakey");
  EXPECT_EQ(plan.Hosts[3].Item.Find("private_key"), nullptr);
  // An encrypted key without .pub: the key but no public_key; no host, no host keys.
  EXPECT_EQ(plan.Hosts[4].KeyFile, "enc");
  EXPECT_NE(plan.Hosts[4].Item.Find("private_key"), nullptr);
  EXPECT_EQ(plan.Hosts[4].Item.Find("public_key"), nullptr);
  EXPECT_EQ(plan.Hosts[4].Item.Find("host"), nullptr);
  EXPECT_EQ(plan.Hosts[4].Item.Find("host_keys"), nullptr);
  // An unencrypted key without .pub: the public line derived from it.
  ASSERT_NE(plan.Hosts[5].Item.Find("public_key"), nullptr);
  // A derived line has no comment, hence hostKey, which cuts to type and key, rather than pubLine.
  EXPECT_EQ(plan.Hosts[5].Item.Find("public_key")->AsString(), hostKey("rsa_pem_key"));
}

TEST(PlanSSHImport, KnownHostsCandidates) {
  const std::string kh1 = "10.0.0.5 ssh-ed25519 AAAAK1\n";
  const std::string kh2 = "10.0.0.5 ssh-ed25519 AAAAK2\n";
  const auto fs = files({
      {"config",
       "Host named\n HostName 10.0.0.5\n UserKnownHostsFile ~/.ssh/kh2\n"
       "Host elsewhere\n HostName 10.0.0.5\n UserKnownHostsFile /etc/ssh/other\n"
       "Host none\n HostName 10.0.0.5\n"},
      {"kh1", kh1},
      {"kh2", kh2},
  });
  // When a file named by UserKnownHostsFile is among the given ones, its keys alone are used: K2
  // for the first host. The second names a file that was not given and falls back to every
  // known-hosts text, as the third does, which gives K1 and K2. No host names kh1, yet it is used.
  const SSHImportPlan plan = *PlanSSHImport(fs, {});
  ASSERT_EQ(plan.Hosts.size(), 3u);
  EXPECT_EQ(json::Encode(*plan.Hosts[0].Item.Find("host_keys")), R"(["ssh-ed25519 AAAAK2"])");
  EXPECT_EQ(json::Encode(*plan.Hosts[1].Item.Find("host_keys")),
            R"(["ssh-ed25519 AAAAK1","ssh-ed25519 AAAAK2"])");
  EXPECT_EQ(plan.Hosts[2].HostKeys, 2);
}

TEST(PlanSSHImport, Duplicates) {
  Existing ex;
  ex.add(R"({"type":"ssh","alias":"Web","host":"10.0.0.5","username":"root"})");
  ex.add(R"({"type":"ssh","title":"db","host":"10.0.0.6"})");
  ex.add(R"({"type":"ssh","alias":"p","host":"10.0.0.7","port":2222})");
  ex.add(R"({"type":"login","alias":"q","host":"10.0.0.8"})");
  const auto fs = files({{"config",
                          "Host web\n HostName 10.0.0.5\n User root\n"
                          "Host db\n HostName 10.0.0.6\n"
                          "Host p\n HostName 10.0.0.7\n Port 2222\n"
                          "Host q\n HostName 10.0.0.8\n"
                          "Host web\n HostName 10.0.0.5\n User admin\n"}});
  const SSHImportPlan plan = *PlanSSHImport(fs, ex.list);
  std::vector<bool> dup;
  for (const PlannedHost& h : plan.Hosts) dup.push_back(h.Duplicate);
  // Alias, host, port and user must agree, and the entry must be of type ssh. The first web
  // matches "Web", so letter case does not count; the second differs in its user. For db the saved
  // entry has a title but no alias, and the title does not stand in for it. For q the saved entry
  // is a login.
  EXPECT_EQ(dup, (std::vector<bool>{true, false, true, false, false}));
}

TEST(SSHItem, Fields) {
  const std::string key = fixture("ed25519_key");
  // An empty title falls back to the host. Port 22, the empty username and the empty passphrase
  // leave no field in the item, and the public key is derived from the private one.
  Result<json::Value> item = SSHItem("", "10.0.0.5", 22, "", "", key);
  ASSERT_TRUE(item) << item.error().Text();
  json::Value want = json::Value::Object({
      {"type", json::Value::String("ssh")},
      {"title", json::Value::String("10.0.0.5")},
      {"host", json::Value::String("10.0.0.5")},
      {"private_key", json::Value::String(key)},
      {"public_key", json::Value::String(hostKey("ed25519_key"))},
  });
  EXPECT_EQ(json::Encode(*item), json::Encode(want));

  // With the right passphrase the encrypted key can be opened, so its public line is derived, and
  // the passphrase is stored beside it.
  item = SSHItem("T", "h", 2222, "root", "correct horse", fixture("rsa_enc_key"));
  ASSERT_TRUE(item) << item.error().Text();
  EXPECT_EQ(item->Find("port")->AsInt(), 2222);
  EXPECT_EQ(item->Find("username")->AsString(), "root");
  EXPECT_EQ(item->Find("passphrase")->AsString(), "correct horse");
  EXPECT_EQ(item->Find("public_key")->AsString(), hostKey("rsa_enc_key"));

  // An encrypted key without a passphrase is accepted, but its public line is left out. A wrong
  // passphrase, further down, makes the whole call fail instead.
  item = SSHItem("", "h", 0, "", "", fixture("rsa_enc_key"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Find("public_key"), nullptr);
  EXPECT_EQ(item->Find("port"), nullptr);

  EXPECT_EQ(SSHItem("", "", 22, "", "", key).error().Text(), "需要 --host");
  EXPECT_EQ(SSHItem("", "h", 22, "", "", fixture("ed25519_key.pub")).error().Text(),
            "這不是私鑰檔");
  Result<json::Value> wrong = SSHItem("", "h", 22, "", "wrong", fixture("rsa_enc_key"));
  ASSERT_FALSE(wrong);
  // Just the start of the message is compared; what follows it is the detail of the failure.
  EXPECT_TRUE(wrong.error().Text().starts_with("私鑰格式無法辨識: ")) << wrong.error().Text();
}

TEST(ReadImportFiles, DirectoryAndLimits) {
  test::TempDir dir;
  test::WriteFile(dir / "b", "B");
  test::WriteFile(dir / "a", "A");
  // One byte over the limit: the file is left out without an error, while "exact", at the limit
  // itself, is read.
  test::WriteFile(dir / "big", std::string(size_t(kMaxImportFile) + 1, 'x'));
  test::WriteFile(dir / "exact", std::string(size_t(kMaxImportFile), 'y'));
  std::filesystem::create_directories(dir / "sub");
  test::WriteFile(dir / "sub/c", "C");
  // The directory is not searched deeper, so sub/c is given by its own path. Without that, c would
  // not be in the result.
  Result<std::vector<ImportFile>> got =
      readImportFiles(std::vector<std::string>{dir.path(), dir / "sub/c"});
  ASSERT_TRUE(got) << got.error().Text();
  Strings names;
  for (const ImportFile& f : *got) names.push_back(f.Name);
  // Files of a directory are sorted by name, although b was written before a, and come in the
  // order of the given paths. Each name is the last part of the path, so dir/sub/c is "c".
  EXPECT_EQ(names, (Strings{"a", "b", "exact", "c"}));
  EXPECT_EQ((*got)[0].Content.view(), "A");
  // A path that does not exist fails the read with the system's reason, unlike an oversized file
  // in a directory, which is passed over.
  Result<std::vector<ImportFile>> missing = readImportFiles(std::vector<std::string>{dir / "nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "stat " + (dir / "nope") + ": no such file or directory");
}

}  // namespace
}  // namespace ks::vaultclient
