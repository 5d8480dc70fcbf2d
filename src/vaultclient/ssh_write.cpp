// Installing the generated SSH files: public-key files, the known-hosts file, the generated
// configuration and the Include line at the top of the user's own ~/.ssh/config.
#include <string>

#include "base/strings.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/replace_file.h"
#include "vaultclient/ssh.h"
#include "vaultclient/sshimport.h"

namespace ks::vaultclient {

namespace {

// Compares whole trimmed lines, so a commented-out Include does not count, while indentation or a
// carriage return at the line's end does no harm. Another spelling of the same directive is not
// recognised.
bool hasInclude(std::string_view config) {
  for (std::string_view line : Split(config, "\n")) {
    if (text::TrimSpace(line) == kIncludeLine) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<std::string>> UserSSHHosts(const std::string& home) {
  Result<std::string> text = platform::ReadFile(platform::JoinPath(home, ".ssh", "config"));
  if (!text) {
    if (platform::IsNotExist(text.error())) return std::vector<std::string>{};
    return Fail(text.error());
  }
  return SSHConfigHostNames(*text);
}

Result<SSHWriteResult> WriteSSHConfig(const std::string& home, const std::string& stateDir,
                                      std::span<const SSHEntry> entries) {
  const std::string sshDir = platform::JoinPath(home, ".ssh");
  const std::string keysDir = platform::JoinPath(stateDir, "keys");
  KS_CHECK(platform::MakeDirs(sshDir, platform::Access::OwnerOnly));
  KS_CHECK(platform::MakeDirs(keysDir, platform::Access::OwnerOnly));

  SSHWriteResult res;
  for (const SSHEntry& e : entries) {
    if (const std::string reason = UnsafeReason(e); !reason.empty()) {
      res.Skipped.push_back(SkipText(e, reason));
      continue;
    }
    if (e.PrivateKey.empty() || e.Entry->Str("host").empty()) continue;
    std::string line = e.PublicKey;
    if (line.empty()) {
      Result<std::string> derived =
          PublicKeyLine(e.PrivateKey.view(), e.Passphrase.view(), e.Alias);
      if (!derived) {
        res.Skipped.push_back(SkipText(e, derived.error().Text()));
        continue;
      }
      line = std::move(*derived);
    }
    KS_CHECK(platform::RewriteFile(platform::JoinPath(keysDir, Cat(e.Alias, ".pub")),
                                   Cat(text::TrimSpace(line), "\n"), platform::Access::Readable));
    ++res.KeyFiles;
  }

  const std::optional<std::string> knownHome(home);
  const std::string keysText = KeysDirText(knownHome, stateDir);
  KS_CHECK(platform::RewriteFile(platform::JoinPath(stateDir, "known_hosts"),
                                 KnownHostsFile(entries), platform::Access::OwnerOnly));
  res.ConfigPath = platform::JoinPath(sshDir, "kestrova_config");
  KS_CHECK(platform::RewriteFile(res.ConfigPath,
                                 SSHConfig(entries, AgentSocketPath(stateDir), keysText),
                                 platform::Access::OwnerOnly));

  const std::string userConfig = platform::JoinPath(sshDir, "config");
  std::string old;
  if (Result<std::string> r = platform::ReadFile(userConfig)) {
    old = std::move(*r);
  } else if (!platform::IsNotExist(r.error())) {
    return Fail(r.error());
  }
  if (hasInclude(old)) return res;
  std::string updated = Cat(kIncludeLine, "\n");
  if (!old.empty()) updated += Cat("\n", old);
  KS_CHECK(platform::RewriteFile(userConfig, updated, platform::Access::OwnerOnly));
  res.IncludeAdded = true;
  return res;
}

}  // namespace ks::vaultclient
