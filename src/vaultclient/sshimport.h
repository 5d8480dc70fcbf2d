// Reading an existing OpenSSH setup and planning its import: a small reader of client
// configuration files (concrete Host blocks and the few keywords a host item needs) and of
// known-hosts files (plain and hashed names), and the plan that sorts the files of ~/.ssh into
// configurations, private keys and known-hosts files and turns each host block into an item.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "vaultclient/state.h"

namespace ks::vaultclient {

// One concrete Host block; the first value of each keyword wins.
struct ParsedHost {
  std::string Alias;  // the first Host argument without "*", "?" or "!"
  std::string HostName;
  std::string User;
  std::string IdentityFile;  // as written (no tilde or token expansion)
  std::string ProxyJump;
  int64_t Port = 0;                          // 0: none
  std::vector<std::string> KnownHostsFiles;  // every UserKnownHostsFile argument but "none"
};

// The concrete Host blocks of a configuration text, in order. Include is not followed; the
// keywords after a pattern-only Host line or a Match line are ignored.
std::vector<ParsedHost> ParseSSHConfig(std::string_view text);

// Every argument of every Host line of a configuration text as written (OpenSSH compares
// the name given to it with each of them, letter case included), in order, patterns and
// repeats included. Include is not followed.
std::vector<std::string> SSHConfigHostNames(std::string_view text);

// A trimmed, non-empty line split into its keyword (lower-cased) and the rest, at the first
// white space or "=" ("Port 22", "Port=22" and "Port = 22" all give "port" and "22").
std::pair<std::string, std::string> splitKey(std::string_view line);

// The arguments of the rest of a line: white space separates them outside double quotes, a
// backslash escapes a double quote or a backslash, "#" outside quotes ends the line.
std::vector<std::string> splitArgs(std::string_view rest);

// The host keys ("type base64") that a known-hosts text records for a host and port (0 or 22
// for the default port), in order of first appearance, without repeats. Marker lines ("@")
// and wildcards are not used.
std::vector<std::string> HostKeysFor(std::string_view knownHosts, std::string_view host,
                                     int64_t port);

// Whether a hashed known-hosts name "|1|salt|hash" is the HMAC-SHA-1 of pattern under salt.
bool hashedMatch(std::string_view hashed, std::string_view pattern);

// A known-hosts text read once for looking up many hosts, with the answers of HostKeysFor:
// plain names are looked up in a map, hashed names are tried one by one (one HMAC each, the
// cost that grows with hosts times names).
class KnownHostsIndex {
 public:
  explicit KnownHostsIndex(std::string_view knownHosts);
  std::vector<std::string> KeysFor(std::string_view host, int64_t port) const;
  // The hashed names that KeysFor tries for every host.
  size_t HashedNames() const { return hashed_.size(); }

 private:
  struct Hashed {
    size_t line;
    Bytes salt;
    std::string hash;  // Base64, as written
  };
  std::vector<std::string> keys_;  // "type base64" of each line that has one
  std::unordered_map<std::string, std::vector<size_t>> plain_;
  std::vector<Hashed> hashed_;  // in line order
};

// One file of the setup to import: its base name and whole content (which may be a key).
struct ImportFile {
  std::string Name;
  SecretString Content;
};

// One host block as it would be saved.
struct PlannedHost {
  std::string Alias;
  json::Value Item;        // the SSH host item
  std::string KeyFile;     // name of the private-key file used, or empty
  std::string MissingKey;  // base name of an IdentityFile that is not among the files
  int64_t HostKeys = 0;    // number of host keys in the item
  bool Duplicate = false;  // an SSH item with the same name, host, user and port exists
};

// A private-key file named by several hosts, saved once as an "sshkey" item.
struct SharedKey {
  std::string File;
  SecretString PrivateKey;  // the file's content, unchanged
  std::string PublicKey;    // the trimmed content of File + ".pub", or empty
  std::vector<std::string> Hosts;
};

struct SSHImportPlan {
  std::vector<PlannedHost> Hosts;
  std::vector<SharedKey> Shared;
  std::vector<std::string> Notes;  // to be printed before the plan
};

// A key file's content as an item stores it: without surrounding white space, one newline at
// the end, in wiped memory.
SecretString KeyText(std::string_view content);

// The note when no file holds a Host block.
inline constexpr std::string_view kNoConfigNote =
    "沒有找到 ssh config 檔（內容要有 Host 開頭的區塊）";

// What one import may read and cost, so that any ~/.ssh is planned within seconds or refused
// with a clear error: the files read (their number and their bytes together), the hosts
// planned, and the hashed known-hosts names tried (one HMAC for each host and name).
inline constexpr size_t kMaxImportFiles = 1000;
inline constexpr int64_t kMaxImportBytes = int64_t{16} << 20;
inline constexpr size_t kMaxImportHosts = 10000;
inline constexpr int64_t kMaxHashedTries = 2000000;

// Plans the import of files against the existing active entries (all vaults). The file this
// program generates (it starts with kSSHConfigHeader) is not read: its hosts are the vault's
// own. Fails, before the costly part, when the plan would have more hosts than
// kMaxImportHosts or try more hashed names than kMaxHashedTries.
Result<SSHImportPlan> PlanSSHImport(std::span<const ImportFile> files,
                                    std::span<const Entry* const> existing);

// Files larger than this are skipped by readImportFiles (one of exactly this size is read).
inline constexpr int64_t kMaxImportFile = 262144;

// The files at paths: a directory gives its regular files in name order (not descending into
// subdirectories). A path that cannot be looked up is the error; files inside that cannot be
// read, are not regular or are too large are skipped. More than kMaxImportFiles files or
// kMaxImportBytes bytes together is an error.
Result<std::vector<ImportFile>> readImportFiles(std::span<const std::string> paths);

// The SSH host item of `add ssh`: "需要 --host" without a host, "這不是私鑰檔" when the key
// holds no "PRIVATE KEY". public_key is derived from the key; a failing derivation is the
// error when a passphrase was given and leaves public_key out otherwise.
Result<json::Value> SSHItem(std::string_view title, std::string_view host, int64_t port,
                            std::string_view user, std::string_view passphrase,
                            std::string_view key);

}  // namespace ks::vaultclient
