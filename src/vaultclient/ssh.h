// SSH host items turned into what an OpenSSH client reads: one entry per active host item with
// its connection name and resolved key, the generated configuration text, the known-hosts
// text and public-key lines; and installing those files under ~/.ssh and the state directory.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "vaultclient/state.h"

namespace ks::vaultclient {

// One host item prepared for the configuration. Entry points into the decrypted state.
struct SSHEntry {
  const vaultclient::Entry* Entry = nullptr;
  std::string Alias;        // unique within one SSHEntries call
  SecretString PrivateKey;  // the item's own, or the key_ref item's
  SecretString Passphrase;
  std::string PublicKey;
  // Why the connection name cannot be used (it is a Host of the user's own configuration),
  // or empty text.
  std::string NameTaken;
};

// What decides connection names besides the items themselves. Other members of a shared vault
// choose its items' names, so the user's own entries (those whose Vault is Own) claim names
// first, and no other entry may take a name that the user's own ~/.ssh/config gives a Host
// block (UserHosts, as written): the generated file is included above those blocks.
struct SSHNaming {
  const Vault* Own = nullptr;
  std::vector<std::string> UserHosts;
};

// The active items of type "ssh", in order, with aliases numbered "%s-%d" from the second
// use of a name on, and keys taken from the key_ref item where the host item has none. The
// user's own entries are numbered first; another entry whose name one of them holds gets
// the next free number after them. Another entry whose name is one of naming.UserHosts keeps
// it, with NameTaken set.
std::vector<SSHEntry> SSHEntries(std::span<const Entry* const> active,
                                 const SSHNaming& naming = {});

// The vault whose entries are the user's own: the one vault of kind personal, or nullptr when
// the state has none or more than one.
const Vault* OwnVault(const State& state);

// The Host names of home/.ssh/config (SSHConfigHostNames of sshimport.h); none when the file
// is missing.
Result<std::vector<std::string>> UserSSHHosts(const std::string& home);

// The longest alias that is written: keys/<alias>.pub must stay a file name every system
// takes, with room for the directories above it.
inline constexpr size_t kMaxAliasBytes = 200;

// The header line of the generated configuration.
inline constexpr std::string_view kSSHConfigHeader =
    "# 由松果匣保險箱產生，請不要手動修改（重新匯出會覆蓋）。";

// The reason given for an alias that names a device of the system.
inline constexpr std::string_view kDeviceAliasReason =
    "別名是 Windows 保留的裝置名稱，無法當成檔名";

// Why an entry's values cannot go into the generated files, or empty text when they can.
// Items come from every member of a shared vault, so a value must not be able to add
// directives or reach a shell: host, username, jump and port may hold no control character
// or white space; host, username and every jump hop none of the characters OpenSSH refuses
// in names from its command line (username no "%" either: ssh expands %r from it into
// commands), no "," (host) and no leading "-"; host, username and jump no double quote and
// no leading "#" or "=" (ssh reads a comment or a separator there); host no wildcard ("*",
// "?", "!", "[", "]") and no leading "@", which would make its known-hosts line match other
// hosts or carry a marker; port is empty or a decimal number up to 65535. An alias longer
// than kMaxAliasBytes, or one that names a device of the system (Windows), cannot name its
// public-key file. An alias that is NameTaken is refused too. Entries without a host are
// never written and always pass.
std::string UnsafeReason(const SSHEntry& e);

// The skip text for such an entry: the alias (escaped), "：" and the reason.
std::string SkipText(const SSHEntry& e, std::string_view reason);

// The configuration file body for the entries with a host (unsafe ones left out). The
// agent socket path is quoted; the IdentityFile and UserKnownHostsFile paths only when they
// hold white space or a double quote.
std::string SSHConfig(std::span<const SSHEntry> entries, std::string_view agentSocket,
                      std::string_view keysDir);

// One SSH configuration argument in double quotes, with "\" and "\"" escaped by a backslash.
std::string quoteConfig(std::string_view s);

// The item's host_keys: the text elements of the list, trimmed, blank ones, ones holding a
// control character and ones that do not begin with an SSH key type and a space left out.
std::vector<std::string> HostKeys(const Entry& e);

// The known-hosts body: "host key" or "[host]:port key" lines for the entries with a host.
std::string KnownHostsFile(std::span<const SSHEntry> entries);

// A person's text for why a stored private key cannot be read (an error of the SSH key
// reader): "私鑰有密碼，但項目裡沒有存私鑰密碼" for an encrypted key stored without its
// passphrase, else "私鑰格式無法辨識: " and the reader's text.
std::string KeyProblemText(const Error& readError);

// The authorized-keys line of a private key: "type base64", then " comment" when given.
// Fails with KeyProblemText's text when the key cannot be read.
Result<std::string> PublicKeyLine(std::string_view privateKey, std::string_view passphrase,
                                  std::string_view comment);

// The keys directory as the generated blocks name it: "~/" and the path relative to home
// (with "/") when the keys directory lies below home, else its own path. home may be unknown.
std::string KeysDirText(const std::optional<std::string>& home, const std::string& stateDir);
// The agent socket path named in the generated blocks.
std::string AgentSocketPath(const std::string& stateDir);

// What WriteSSHConfig did.
struct SSHWriteResult {
  std::string ConfigPath;            // home/.ssh/kestrova_config
  bool IncludeAdded = false;         // the Include line was put at the top of ~/.ssh/config
  int KeyFiles = 0;                  // public-key files written
  std::vector<std::string> Skipped;  // "alias：reason", in entry order
};

// The line put at the top of ~/.ssh/config.
inline constexpr std::string_view kIncludeLine = "Include ~/.ssh/kestrova_config";

// Installs the generated files: the public-key files under stateDir/keys (0644), the
// known-hosts file (0600), home/.ssh/kestrova_config (0600) and the Include line at the top
// of home/.ssh/config. Each file is replaced through a temporary file and a rename (keeping
// its mode, following a symbolic link) so that it is never left half-written: ssh refuses a
// cut configuration for every host. The first failure ends the call; files written before it
// stay, the one it was writing keeps its old contents.
Result<SSHWriteResult> WriteSSHConfig(const std::string& home, const std::string& stateDir,
                                      std::span<const SSHEntry> entries);

}  // namespace ks::vaultclient
