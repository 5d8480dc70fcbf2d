// OpenSSH configuration and known-hosts reading, import planning and the add-ssh item.
#include "vaultclient/sshimport.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/codec.h"
#include "base/strings.h"
#include "base/text.h"
#include "platform/fs.h"
#include "vaultclient/ssh.h"

namespace ks::vaultclient {

namespace {

// The classifying patterns, compiled at their first use (not at every program start).
const RE2& privateKeyPattern() {
  // The class before "PRIVATE KEY" may be empty or hold words such as "RSA " or "OPENSSH ", so the
  // common PEM headers match, while a "PUBLIC KEY" header does not.
  static const RE2 re("-----BEGIN [A-Z ]*PRIVATE KEY-----");
  return re;
}
const RE2& hostBlockPattern() {
  // White space is required after the keyword, so a HostName line does not make a file count as a
  // configuration. The flags make the match case-insensitive and apply it at each line's start.
  static const RE2 re(R"((?im)^\s*Host\s+\S)");
  return re;
}
const RE2& knownHostsPattern() {
  // Expects a name field before the key type. A public-key file, which begins with the type
  // itself, therefore does not match. SSH key blobs start with a small 32-bit length, whose
  // leading zero bytes read "AAAA" in Base64.
  static const RE2 re(R"((?m)^\S+\s+(ssh-|ecdsa-|sk-)\S+\s+AAAA)");
  return re;
}

bool matches(std::string_view s, const RE2& re) {
  return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re);
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  bool in = false;
  while (i < s.size()) {
    const size_t at = i;
    const char32_t c = text::DecodeRune(s, i);
    const bool space = text::IsSpace(c) && !(c == 0xFFFD && i == at + 1);
    if (space && in) {
      out.push_back(s.substr(start, at - start));
      in = false;
    } else if (!space && !in) {
      start = at;
      in = true;
    }
  }
  if (in) out.push_back(s.substr(start));
  return out;
}

// Whether a file is the configuration this program generates: its hosts are the vault's own.
bool generated(std::string_view content) {
  std::string_view first = content.substr(0, content.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return first == kSSHConfigHeader;
}

std::string tooManyBytes() {
  return Cat("要匯入的檔案合計超過 ", kMaxImportBytes >> 20, " MiB，請指定要匯入的檔案");
}

// Accepts both separators on every system, so a configuration written on Windows can be read
// elsewhere: "C:\keys\id_a" and "~/keys/id_a" both give "id_a".
std::string baseName(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

// Accepts the forms "Port 22", "Port=22" and "Port = 22", all of which give "port" and "22". In
// the last, the split falls on the space, the rest trims to "= 22" and the one leading "=" is
// dropped. A keyword alone gives an empty rest.
std::pair<std::string, std::string> splitKey(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    const size_t at = i;
    const char32_t c = text::DecodeRune(line, i);
    const bool space = text::IsSpace(c) && !(c == 0xFFFD && i == at + 1);
    if (space || c == '=') {
      std::string_view rest = text::TrimSpace(line.substr(at));
      if (rest.starts_with("=")) rest = text::TrimSpace(rest.substr(1));
      return {text::ToLower(line.substr(0, at)), std::string(rest)};
    }
  }
  return {text::ToLower(line), ""};
}

std::vector<std::string> splitArgs(std::string_view rest) {
  std::vector<std::string> out;
  std::string word;
  // `exists` is kept apart from the word's text so that a pair of quotes with nothing between them
  // still yields an empty argument.
  bool exists = false, quoted = false;
  for (size_t i = 0; i < rest.size();) {
    const size_t at = i;
    const char32_t c = text::DecodeRune(rest, i);
    const bool invalid = c == 0xFFFD && i == at + 1;
    // The backslash escapes just a double quote or another backslash; before anything else it is
    // kept, so a path such as C:\keys\id_a survives.
    if (c == '\\' && i < rest.size() && (rest[i] == '"' || rest[i] == '\\')) {
      word.push_back(rest[i]);
      exists = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      exists = true;
    } else if (!quoted && !invalid && text::IsSpace(c)) {
      if (exists) out.push_back(std::move(word));
      word.clear();
      exists = false;
    } else if (!quoted && c == '#') {
      break;
    } else {
      word.append(rest.substr(at, i - at));
      exists = true;
    }
  }
  // Also keeps a word whose closing quote never came; it then runs to the end of the line.
  if (exists) out.push_back(std::move(word));
  return out;
}

// Keeps one host per Host line and fills in the settings below it. Keywords not handled here are
// passed over, Include among them, so no other file is read.
std::vector<ParsedHost> ParseSSHConfig(std::string_view text) {
  std::vector<ParsedHost> hosts;
  // The index of the current block; none when it is kNone.
  constexpr size_t kNone = SIZE_MAX;
  size_t cur = kNone;
  for (std::string_view raw : Split(text, "\n")) {
    const std::string_view line = text::TrimSpace(raw);
    if (line.empty() || line[0] == '#') continue;
    auto [key, rest] = splitKey(line);
    const std::vector<std::string> args = splitArgs(rest);
    if (key == "host") {
      cur = kNone;
      // Takes the first name without a wildcard or negation and ignores the rest: "Host *.lan web
      // db" gives "web". A line with patterns alone leaves no current block, so the settings below
      // it are dropped rather than added to the previous host.
      for (const std::string& a : args) {
        if (a.find_first_of("*?!") == std::string::npos) {
          hosts.push_back(ParsedHost{.Alias = a});
          cur = hosts.size() - 1;
          break;
        }
      }
      continue;
    }
    if (key == "match") {
      cur = kNone;
      continue;
    }
    if (cur == kNone || args.empty()) continue;
    // Looked up by index on every line, because adding a host may move the vector's elements and
    // would leave a kept reference dangling.
    ParsedHost& h = hosts[cur];
    const std::string& first = args[0];
    // The first value wins, as in ssh itself. The port follows the same rule with 0 as its unset
    // mark, so a value that does not parse leaves room for a later line.
    const auto setOnce = [&first](std::string& field) {
      if (field.empty()) field = first;
    };
    if (key == "port") {
      if (h.Port == 0) h.Port = ParseInt(first, /*allowPlus=*/true).value_or(0);
    } else if (key == "user") {
      setOnce(h.User);
    } else if (key == "hostname") {
      setOnce(h.HostName);
    } else if (key == "proxyjump") {
      setOnce(h.ProxyJump);
    } else if (key == "identityfile") {
      setOnce(h.IdentityFile);
    } else if (key == "userknownhostsfile") {
      // Unlike the other settings this one collects all its values, since the option may list
      // several files. The word "none" stands for no file and is left out.
      for (const std::string& a : args) {
        if (!text::EqualFold(a, "none")) h.KnownHostsFiles.push_back(a);
      }
    }
  }
  return hosts;
}

std::vector<std::string> SSHConfigHostNames(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view raw : Split(text, "\n")) {
    const std::string_view line = text::TrimSpace(raw);
    if (line.empty() || line[0] == '#') continue;
    auto [key, rest] = splitKey(line);
    if (key != "host") continue;
    std::vector<std::string> args = splitArgs(rest);
    std::move(args.begin(), args.end(), std::back_inserter(names));
  }
  return names;
}

// Checks a hashed name of the form "|1|salt|hash", which splits into four parts, the first one
// empty. The hash is HMAC-SHA1 of the name with the decoded salt as its key, so the name cannot be
// read back, just tried. The pattern must therefore be exactly what ssh hashed, brackets and port
// included. A malformed entry is no match rather than an error.
bool hashedMatch(std::string_view hashed, std::string_view pattern) {
  const std::vector<std::string_view> parts = Split(hashed, "|");
  if (parts.size() != 4) return false;
  Result<Bytes> salt = codec::B64Decode(parts[2]);
  if (!salt) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  if (HMAC(EVP_sha1(), salt->data(), int(salt->size()),
           reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size(), mac,
           &macLen) == nullptr) {
    return false;
  }
  return codec::B64Encode(std::span<const uint8_t>(mac, macLen)) == parts[3];
}

std::vector<std::string> HostKeysFor(std::string_view knownHosts, std::string_view host,
                                     int64_t port) {
  const std::string pattern =
      port == 0 || port == 22 ? std::string(host) : Cat("[", host, "]:", port);
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (std::string_view line : Split(knownHosts, "\n")) {
    const std::vector<std::string_view> f = fields(line);
    // The size test must come first, as a blank line has no first field. Lines with a marker such
    // as @revoked or @cert-authority are left out, because their keys are not ordinary accepted
    // host keys.
    if (f.size() < 3 || f[0].starts_with("#") || f[0].starts_with("@")) continue;
    bool match = false;
    for (std::string_view name : Split(f[0], ",")) {
      // Plain names must equal the pattern exactly; wildcards are not expanded.
      match = name.starts_with("|1|") ? hashedMatch(name, pattern) : name == pattern;
      if (match) break;
    }
    if (!match) continue;
    // Any trailing comment is dropped, so the same key listed twice with different comments is
    // returned once, at its first place.
    std::string key = Cat(f[1], " ", f[2]);
    if (seen.insert(key).second) out.push_back(std::move(key));
  }
  return out;
}

KnownHostsIndex::KnownHostsIndex(std::string_view knownHosts) {
  for (std::string_view line : Split(knownHosts, "\n")) {
    const std::vector<std::string_view> f = fields(line);
    if (f.size() < 3 || f[0].starts_with("#") || f[0].starts_with("@")) continue;
    const size_t at = keys_.size();
    keys_.push_back(Cat(f[1], " ", f[2]));
    for (std::string_view name : Split(f[0], ",")) {
      if (!name.starts_with("|1|")) {
        std::vector<size_t>& lines = plain_[std::string(name)];
        if (lines.empty() || lines.back() != at) lines.push_back(at);
        continue;
      }
      // The checks of hashedMatch that do not depend on the host, made once.
      const std::vector<std::string_view> parts = Split(name, "|");
      if (parts.size() != 4) continue;
      Result<Bytes> salt = codec::B64Decode(parts[2]);
      if (!salt) continue;
      hashed_.push_back(Hashed{at, std::move(*salt), std::string(parts[3])});
    }
  }
}

std::vector<std::string> KnownHostsIndex::KeysFor(std::string_view host, int64_t port) const {
  const std::string pattern =
      port == 0 || port == 22 ? std::string(host) : Cat("[", host, "]:", port);
  std::vector<size_t> lines;
  if (auto it = plain_.find(pattern); it != plain_.end()) lines = it->second;
  for (const Hashed& h : hashed_) {
    if (!lines.empty() && lines.back() == h.line) continue;  // matched already
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (HMAC(EVP_sha1(), h.salt.data(), int(h.salt.size()),
             reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size(), mac,
             &macLen) == nullptr) {
      continue;
    }
    if (codec::B64Encode(std::span<const uint8_t>(mac, macLen)) == h.hash) lines.push_back(h.line);
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (size_t i : lines) {
    if (seen.insert(keys_[i]).second) out.push_back(keys_[i]);
  }
  return out;
}

SecretString KeyText(std::string_view content) {
  const std::string_view key = text::TrimSpace(content);
  SecretString out;
  out.reserve(key.size() + 1);
  out.append(key);
  out.push_back('\n');
  return out;
}

Result<SSHImportPlan> PlanSSHImport(std::span<const ImportFile> files,
                                    std::span<const Entry* const> existing) {
  SSHImportPlan plan;
  std::map<std::string, const ImportFile*> index;
  for (const ImportFile& f : files) {
    if (!generated(f.Content.view())) index[f.Name] = &f;
  }
  const auto indexed = [&index](const std::string& name) -> const ImportFile* {
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
  };

  std::vector<const ImportFile*> configs, knownHosts;
  for (const ImportFile& f : files) {
    const std::string_view c = f.Content.view();
    if (generated(c) || matches(c, privateKeyPattern())) continue;
    if (matches(c, hostBlockPattern())) {
      configs.push_back(&f);
    } else if (matches(c, knownHostsPattern())) {
      knownHosts.push_back(&f);
    }
  }
  if (configs.empty()) plan.Notes.emplace_back(kNoConfigNote);

  std::vector<ParsedHost> hosts;
  for (const ImportFile* f : configs) {
    for (ParsedHost& h : ParseSSHConfig(f->Content.view())) {
      if (h.HostName.empty() && h.IdentityFile.empty()) continue;
      if (hosts.size() == kMaxImportHosts)
        return Fail(Cat("設定檔裡的主機超過 ", kMaxImportHosts, " 台，請分次指定要匯入的檔案"));
      hosts.push_back(std::move(h));
    }
  }

  // The known-hosts files each host is looked up in, each file read once; what the lookups
  // will cost is known before any is made.
  std::map<const ImportFile*, KnownHostsIndex> hostIndexes;
  std::vector<std::vector<const KnownHostsIndex*>> lookIn(hosts.size());
  int64_t tries = 0;
  for (size_t i = 0; i < hosts.size(); ++i) {
    const ParsedHost& h = hosts[i];
    if (h.HostName.empty()) continue;
    std::vector<const ImportFile*> candidates;
    for (const std::string& kh : h.KnownHostsFiles) {
      if (const ImportFile* f = indexed(baseName(kh))) candidates.push_back(f);
    }
    if (candidates.empty()) candidates = knownHosts;
    for (const ImportFile* f : candidates) {
      auto it = hostIndexes.find(f);
      if (it == hostIndexes.end())
        it = hostIndexes.emplace(f, KnownHostsIndex(f->Content.view())).first;
      lookIn[i].push_back(&it->second);
      tries += int64_t(it->second.HashedNames());
    }
  }
  if (tries > kMaxHashedTries) {
    return Fail(Cat("要比對的主機指紋太多（", hosts.size(),
                    " 台主機對 known_hosts 裡雜湊過的名稱，共要算 ", tries, " 次，上限 ",
                    kMaxHashedTries, " 次），請指定要匯入的檔案"));
  }

  // The key file a host names, when it is among the files and holds a private key.
  const auto keyFileOf = [&](const ParsedHost& h) -> const ImportFile* {
    if (h.IdentityFile.empty()) return nullptr;
    const ImportFile* f = indexed(baseName(h.IdentityFile));
    return f != nullptr && matches(f->Content.view(), privateKeyPattern()) ? f : nullptr;
  };

  std::map<std::string, std::vector<std::string>> users;
  std::vector<std::string> firstUse;
  for (const ParsedHost& h : hosts) {
    if (const ImportFile* f = keyFileOf(h)) {
      auto [it, added] = users.try_emplace(f->Name);
      if (added) firstUse.push_back(f->Name);
      it->second.push_back(h.Alias);
    }
  }
  std::set<std::string> shared;
  for (const std::string& name : firstUse) {
    const std::vector<std::string>& u = users[name];
    if (u.size() < 2) continue;
    shared.insert(name);
    SharedKey k;
    k.File = name;
    k.PrivateKey = indexed(name)->Content;
    if (const ImportFile* pub = indexed(Cat(name, ".pub")))
      k.PublicKey = std::string(text::TrimSpace(pub->Content.view()));
    k.Hosts = u;
    plan.Shared.push_back(std::move(k));
  }

  std::set<std::string> existingKeys;
  for (const Entry* e : existing) {
    if (e->Type() != "ssh") continue;
    std::string port = e->PlainStr("port");
    if (port.empty() || port == "0") port = "22";
    existingKeys.insert(Cat(text::ToLower(e->Str("alias")), "|", e->Str("host"), "|",
                            e->Str("username"), "|", port));
  }

  for (size_t i = 0; i < hosts.size(); ++i) {
    const ParsedHost& h = hosts[i];
    PlannedHost p;
    p.Alias = h.Alias;
    json::Value item = json::Value::Object({
        {"type", json::Value::String("ssh")},
        {"title", json::Value::String(h.Alias)},
        {"alias", json::Value::String(h.Alias)},
        {"tags", json::Value::Array({json::Value::String("匯入")})},
    });
    if (!h.HostName.empty()) item.Set("host", json::Value::String(h.HostName));
    if (!h.User.empty()) item.Set("username", json::Value::String(h.User));
    if (h.Port != 0 && h.Port != 22) item.Set("port", json::Value::Int(h.Port));
    if (!h.ProxyJump.empty()) item.Set("jump", json::Value::String(h.ProxyJump));

    if (!h.IdentityFile.empty()) {
      if (const ImportFile* f = keyFileOf(h)) {
        p.KeyFile = f->Name;
        if (shared.count(f->Name) == 0) {
          item.Set("private_key", json::Value::String(KeyText(f->Content.view())));
          std::string pub;
          if (const ImportFile* pf = indexed(Cat(f->Name, ".pub")))
            pub = std::string(text::TrimSpace(pf->Content.view()));
          if (pub.empty()) {
            if (Result<std::string> line = PublicKeyLine(f->Content.view(), "", ""))
              pub = std::move(*line);
          }
          if (!pub.empty()) item.Set("public_key", json::Value::String(std::move(pub)));
        }
      } else {
        p.MissingKey = baseName(h.IdentityFile);
      }
    }

    if (!h.HostName.empty()) {
      std::vector<std::string> keys;
      std::unordered_set<std::string> seen;
      for (const KnownHostsIndex* kh : lookIn[i]) {
        for (std::string& k : kh->KeysFor(h.HostName, h.Port)) {
          if (seen.insert(k).second) keys.push_back(std::move(k));
        }
      }
      if (!keys.empty()) {
        std::vector<json::Value> list;
        list.reserve(keys.size());
        for (std::string& k : keys) list.push_back(json::Value::String(std::move(k)));
        item.Set("host_keys", json::Value::Array(std::move(list)));
      }
      p.HostKeys = int64_t(keys.size());
    }

    const std::string dup =
        Cat(text::ToLower(h.Alias), "|", h.HostName, "|", h.User, "|", h.Port == 0 ? 22 : h.Port);
    p.Duplicate = existingKeys.count(dup) > 0;
    p.Item = std::move(item);
    plan.Hosts.push_back(std::move(p));
  }
  return plan;
}

Result<std::vector<ImportFile>> readImportFiles(std::span<const std::string> paths) {
  std::vector<ImportFile> out;
  int64_t bytes = 0;
  for (const std::string& path : paths) {
    KS_TRY(info, platform::Stat(path));
    std::vector<std::string> taken;
    if (info.isDir) {
      KS_TRY(names, platform::ListDir(path));
      for (const std::string& n : names) taken.push_back(platform::JoinPath(path, n));
    } else {
      taken.push_back(path);
    }
    for (const std::string& p : taken) {
      Result<platform::FileInfo> fi = platform::Stat(p);
      if (!fi || !fi->isRegular || fi->size > kMaxImportFile) continue;
      if (out.size() == kMaxImportFiles)
        return Fail(Cat("要匯入的檔案超過 ", kMaxImportFiles, " 個，請指定要匯入的檔案"));
      if (fi->size > kMaxImportBytes - bytes) return Fail(tooManyBytes());
      Result<SecretString> content = platform::ReadSecretFile(p);
      if (!content) continue;
      SecretString secret = std::move(*content);
      // The file may have grown since it was looked at.
      if (secret.size() > size_t(kMaxImportFile)) continue;
      if (int64_t(secret.size()) > kMaxImportBytes - bytes) return Fail(tooManyBytes());
      bytes += int64_t(secret.size());
      out.push_back(ImportFile{platform::BaseName(p), std::move(secret)});
    }
  }
  return out;
}

Result<json::Value> SSHItem(std::string_view title, std::string_view host, int64_t port,
                            std::string_view user, std::string_view passphrase,
                            std::string_view key) {
  if (host.empty()) return Fail("需要 --host");
  // A loose test that catches a wrong file, such as the .pub half, before anything is built.
  // Whether the key can really be read shows further down.
  if (key.find("PRIVATE KEY") == std::string_view::npos) return Fail("這不是私鑰檔");
  json::Value item = json::Value::Object({
      {"type", json::Value::String("ssh")},
      {"title", json::Value::String(title.empty() ? host : title)},
      {"host", json::Value::String(host)},
      {"private_key", json::Value::String(key)},
  });
  if (port != 0 && port != 22) item.Set("port", json::Value::Int(port));
  if (!user.empty()) item.Set("username", json::Value::String(user));
  if (!passphrase.empty()) item.Set("passphrase", json::Value::String(passphrase));
  Result<std::string> pub = PublicKeyLine(key, passphrase, "");
  // With a passphrase given, a key that does not open is an error, since storing the pair would
  // keep a passphrase that may be wrong. Without one, the item is returned with no public_key, so
  // an encrypted key can still be stored.
  if (pub) {
    item.Set("public_key", json::Value::String(std::move(*pub)));
  } else if (!passphrase.empty()) {
    return Fail(pub.error());
  }
  return item;
}

}  // namespace ks::vaultclient
