// SSH entries, the generated configuration and known-hosts texts, and public-key lines.
#include "vaultclient/ssh.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/json.h"
#include "base/strings.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "vaultclient/sshkeys.h"

namespace ks::vaultclient {

namespace {

// Takes decoded code points, not bytes: the values 0x80 to 0x9f are controls as characters, but as
// bytes they also occur inside ordinary UTF-8 text.
bool isControl(char32_t c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0); }

bool isSpace(char32_t c) { return text::IsSpace(c); }

// True when s holds a control character or Unicode white space.
bool hasControlOrSpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const char32_t c = text::DecodeRune(s, i);
    // A real U+FFFD takes three bytes in UTF-8, so an advance of one byte marks a byte that did
    // not decode. Such a byte counts as neither control nor space.
    if (c == 0xFFFD && i == at + 1 && static_cast<unsigned char>(s[at]) >= 0x80)
      continue;  // invalid byte
    if (isControl(c) || isSpace(c)) return true;
  }
  return false;
}

// Characters OpenSSH refuses in host names and users given on its command line, because
// they mean something to a shell that runs a ProxyCommand or a match exec.
constexpr std::string_view kShellChars = "'\"$\\;&<>|(){}`";

// Returns the reason without the field's name, which UnsafeReason puts in front; empty text means
// no problem. The comma is refused for a host alone, because in a jump value it separates the hops
// and is gone once the caller has split the value. An empty name passes.
std::string nameProblem(std::string_view name, bool isHost) {
  if (name.find_first_of(kShellChars) != std::string_view::npos ||
      (isHost && name.find(',') != std::string_view::npos)) {
    return "含有 ssh 不接受的字元";
  }
  if (name.starts_with("-")) return "不能以 - 開頭";
  return {};
}

// The key types a known-hosts line can hold for a host.
constexpr std::string_view kHostKeyTypes[] = {
    "ssh-ed25519",
    "ssh-rsa",
    "ssh-dss",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
};

bool startsWithKeyType(std::string_view key) {
  for (std::string_view t : kHostKeyTypes) {
    if (key.size() > t.size() && key.starts_with(t) && key[t.size()] == ' ') return true;
  }
  return false;
}

}  // namespace

std::vector<SSHEntry> SSHEntries(std::span<const Entry* const> active, const SSHNaming& naming) {
  std::unordered_map<std::string, const Entry*> byID;
  for (const Entry* e : active) byID[e->ID] = e;
  const auto lookup = [&byID](std::string_view id) -> const Entry* {
    auto it = byID.find(std::string(id));
    return it == byID.end() ? nullptr : it->second;
  };

  std::vector<SSHEntry> out;
  std::vector<std::string> names;
  for (const Entry* e : active) {
    if (e->Type() != "ssh" || e->Trashed()) continue;
    SSHEntry s;
    s.Entry = e;
    out.push_back(std::move(s));
    names.push_back(AliasFor(*e));
  }

  // The user's own entries are numbered first, in order, so that no other entry can push one
  // of them to another number; the others then count on from there and pass over any alias
  // an own entry holds.
  std::map<std::string, int> uses;
  std::set<std::string, std::less<>> ownAliases;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].Entry->Vault != naming.Own) continue;
    const int n = ++uses[names[i]];
    out[i].Alias = n > 1 ? Cat(names[i], "-", n) : names[i];
    ownAliases.insert(out[i].Alias);
  }
  for (size_t i = 0; i < out.size(); ++i) {
    SSHEntry& s = out[i];
    if (s.Entry->Vault == naming.Own) continue;
    do {
      const int n = ++uses[names[i]];
      s.Alias = n > 1 ? Cat(names[i], "-", n) : names[i];
    } while (ownAliases.contains(s.Alias));
    if (std::find(naming.UserHosts.begin(), naming.UserHosts.end(), s.Alias) !=
        naming.UserHosts.end()) {
      const std::string vault = s.Entry->Vault != nullptr ? s.Entry->Vault->Name : "";
      const std::string title = s.Entry->Title();
      s.NameTaken = Cat("~/.ssh/config 已經有 Host ", s.Alias, "（保險箱「", text::Escape(vault),
                        "」", title.empty() ? "" : Cat("的「", text::Escape(title), "」"), "）");
    }
  }

  for (SSHEntry& s : out) {
    const Entry* e = s.Entry;
    s.PrivateKey = SecretString(e->Str("private_key"));
    s.Passphrase = SecretString(e->Str("passphrase"));
    s.PublicKey = e->Str("public_key");
    if (s.PrivateKey.empty()) {
      if (const Entry* ref = lookup(e->Str("key_ref"))) {
        s.PrivateKey = SecretString(ref->Str("private_key"));
        s.Passphrase = SecretString(ref->Str("passphrase"));
      }
    }
    if (s.PublicKey.empty()) {
      if (const Entry* ref = lookup(e->Str("key_ref"))) s.PublicKey = ref->Str("public_key");
    }
  }
  return out;
}

const Vault* OwnVault(const State& state) {
  // A second vault of kind personal can only come from the server: then neither is trusted
  // to be the user's own, and no entry claims its name ahead of the others.
  const Vault* own = nullptr;
  for (const Vault& v : state.Vaults) {
    if (v.Kind != "personal") continue;
    if (own != nullptr) return nullptr;
    own = &v;
  }
  return own;
}

std::string UnsafeReason(const SSHEntry& e) {
  const std::string host = e.Entry->PlainStr("host");
  if (host.empty()) return {};
  const std::string user = e.Entry->PlainStr("username");
  const std::string jump = e.Entry->PlainStr("jump");
  const std::string port = e.Entry->PlainStr("port");
  // A value that begins with "#" reads as a comment and one with an unbalanced double quote
  // as a broken line: either makes ssh refuse the whole file, every other host included. ssh
  // also takes one "=" after a keyword as the separator, so a leading "=" would be dropped.
  const auto breaksLine = [](std::string_view v) {
    return v.starts_with("#") || v.starts_with("=") || v.find('"') != std::string_view::npos;
  };
  if (hasControlOrSpace(host)) return "host 含有空白或控制字元";
  if (std::string p = nameProblem(host, true); !p.empty()) return Cat("host ", p);
  if (breaksLine(host)) return "host 含有 ssh 不接受的字元";
  // The host is also the known-hosts pattern: a wildcard would pin its keys for every host
  // that the pattern matches, and a leading "@" makes the line a marker such as a certificate
  // authority ("|", which starts a hashed name, is one of the shell characters above).
  if (host.find_first_of("*?![]") != std::string::npos) return "host 不能含有 * ? ! [ ]";
  if (host.starts_with("@")) return "host 不能以 @ 開頭";
  if (hasControlOrSpace(user)) return "username 含有空白或控制字元";
  if (breaksLine(user)) return "username 含有 ssh 不接受的字元";
  // ssh puts the user name into a ProxyCommand or match exec for %r, unquoted.
  if (user.find_first_of(kShellChars) != std::string::npos || user.find('%') != std::string::npos) {
    return "username 含有 ssh 不接受的字元";
  }
  if (user.starts_with("-")) return "username 不能以 - 開頭";
  if (hasControlOrSpace(jump)) return "jump 含有空白或控制字元";
  if (breaksLine(jump)) return "jump 含有 ssh 不接受的字元";
  if (!jump.empty()) {
    for (std::string_view hop : Split(jump, ",")) {
      if (std::string p = nameProblem(hop, false); !p.empty()) return Cat("jump ", p);
    }
  }
  if (!port.empty()) {
    const bool digits = port.find_first_not_of("0123456789") == std::string::npos;
    const std::optional<int64_t> n = digits ? ParseInt(port) : std::nullopt;
    if (!n || *n > 65535) return "port 不是 1 到 65535 的數字";
  }
  if (e.Alias.size() > kMaxAliasBytes)
    return Cat("別名超過 ", kMaxAliasBytes, " 個字元，無法當成檔名");
  if (platform::IsReservedFileName(e.Alias)) return std::string(kDeviceAliasReason);
  if (!e.NameTaken.empty()) return e.NameTaken;
  return {};
}

std::string SkipText(const SSHEntry& e, std::string_view reason) {
  return Cat(text::Escape(e.Alias), "：", reason);
}

std::string quoteConfig(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace {

// A path argument as written unquoted, unless white space or a double quote would split or
// end it.
std::string pathArg(std::string_view p) {
  // The result is one argument either way: a path with a space comes back in quotes, a plain one
  // unchanged, so a leading "~/" stays outside quotes in the usual case.
  if (p.find('"') != std::string_view::npos || hasControlOrSpace(p)) return quoteConfig(p);
  return std::string(p);
}

// Cuts at the last separator of either kind. "~/state/keys" gives "~/state"; "/keys" gives empty
// text, which still forms "/known_hosts" once the caller adds its slash.
std::string parentOf(std::string_view dir) {
  const size_t slash = dir.find_last_of("/\\");
  if (slash == std::string_view::npos) return ".";
  return std::string(dir.substr(0, slash));
}

// Shared by the configuration and the known-hosts text, so that both cover the same hosts. The
// host test is needed besides UnsafeReason, which passes an entry without a host.
bool writable(const SSHEntry& e) {
  return !e.Entry->Str("host").empty() && UnsafeReason(e).empty();
}

}  // namespace

// Writes one Host block per writable entry, and options at their default are left out. The paths
// are put in as given, so keysDir may be the "~/" form from KeysDirText. The private key itself
// never enters the text; it just decides whether the identity lines appear.
std::string SSHConfig(std::span<const SSHEntry> entries, std::string_view agentSocket,
                      std::string_view keysDir) {
  std::vector<std::string> lines = {std::string(kSSHConfigHeader), ""};
  for (const SSHEntry& e : entries) {
    if (!writable(e)) continue;
    const std::string port = e.Entry->PlainStr("port");
    const std::string user = e.Entry->PlainStr("username");
    const std::string jump = e.Entry->PlainStr("jump");
    lines.push_back(Cat("Host ", e.Alias));
    lines.push_back(Cat("  HostName ", e.Entry->Str("host")));
    if (!port.empty() && port != "22" && port != "0") lines.push_back(Cat("  Port ", port));
    if (!user.empty()) lines.push_back(Cat("  User ", user));
    if (!jump.empty()) lines.push_back(Cat("  ProxyJump ", jump));
    if (!e.PrivateKey.empty() && !agentSocket.empty()) {
      // These three lines belong together. The IdentityFile names a public key, by which ssh picks
      // the matching key in the agent, and IdentitiesOnly keeps it from offering the agent's other
      // keys, which could use up the server's allowed attempts.
      lines.push_back(Cat("  IdentityAgent ", quoteConfig(agentSocket)));
      lines.push_back("  IdentitiesOnly yes");
      lines.push_back(Cat("  IdentityFile ", pathArg(Cat(keysDir, "/", e.Alias, ".pub"))));
    }
    // Strict checking is set only where there are keys to check against. With it ssh refuses a
    // host whose key is not known, so setting it for an entry without stored keys could block the
    // first connection.
    if (!HostKeys(*e.Entry).empty()) {
      lines.push_back(
          Cat("  UserKnownHostsFile ", pathArg(Cat(parentOf(keysDir), "/known_hosts"))));
      lines.push_back("  StrictHostKeyChecking yes");
    }
    lines.push_back("  ConnectTimeout 10");
    // The empty element gives a blank line between blocks and, after the last one, makes the
    // joined text end in a line break.
    lines.push_back("");
  }
  return Join(lines, "\n");
}

std::vector<std::string> HostKeys(const Entry& e) {
  std::vector<std::string> out;
  for (json::Ref k : e.Item().Find("host_keys").Each()) {
    if (!k.IsString()) continue;
    const std::string_view t = text::TrimSpace(k.AsString());
    // A line break or other control character would add lines to the known-hosts file.
    bool control = false;
    for (size_t i = 0; i < t.size() && !control;) control = isControl(text::DecodeRune(t, i));
    // Anything before the key type would become part of the known-hosts line's host field
    // or marker ("* ssh-ed25519 …").
    if (!t.empty() && !control && startsWithKeyType(t)) out.emplace_back(t);
  }
  return out;
}

std::string KnownHostsFile(std::span<const SSHEntry> entries) {
  std::string out;
  for (const SSHEntry& e : entries) {
    if (!writable(e)) continue;
    const std::string host = e.Entry->PlainStr("host");
    // A missing or unreadable port becomes 0 and so means the default. OpenSSH looks up a
    // non-default port under a bracketed name: host "db" with port 2222 gives "[db]:2222", with
    // port 22 just "db". HostKeysFor builds its pattern the same way.
    const int64_t port = ParseInt(e.Entry->Str("port")).value_or(0);
    const std::string pattern = port == 0 || port == 22 ? host : Cat("[", host, "]:", port);
    for (const std::string& k : HostKeys(*e.Entry)) out += Cat(pattern, " ", k, "\n");
  }
  return out;
}

std::string KeyProblemText(const Error& readError) {
  if (readError.Is(ErrKeyNeedsPassphrase)) return "私鑰有密碼，但項目裡沒有存私鑰密碼";
  return Cat("私鑰格式無法辨識: ", readError.Text());
}

Result<std::string> PublicKeyLine(std::string_view privateKey, std::string_view passphrase,
                                  std::string_view comment) {
  Result<SSHPublicKey> pub = ReadPublicHalf(privateKey, passphrase);
  if (!pub) return Fail(KeyProblemText(pub.error()));
  // Trimmed first, so that a comment lands on the same line as the key and the result carries no
  // line break of its own at the end.
  std::string line(text::TrimSpace(AuthorizedKey(*pub)));
  if (!comment.empty()) line += Cat(" ", comment);
  return line;
}

std::string KeysDirText(const std::optional<std::string>& home, const std::string& stateDir) {
  const std::string keys = platform::JoinPath(stateDir, "keys");
  if (home) {
    // A relative path that starts with ".." leads out of home, and RelPath may fail altogether;
    // both cases fall through to the full path. With home "/home/u" and state directory
    // "/home/u/state" the result is "~/state/keys".
    if (Result<std::string> rel = platform::RelPath(*home, keys); rel && !rel->starts_with("..")) {
      std::string t = *rel;
      for (char& c : t) {
        if (c == '\\') c = '/';
      }
      return Cat("~/", t);
    }
  }
  return keys;
}

std::string AgentSocketPath(const std::string& stateDir) {
  return platform::JoinPath(stateDir, "agent.sock");
}

}  // namespace ks::vaultclient
