// ssh-config: the generated OpenSSH configuration of the vault's SSH hosts, printed or
// installed under ~/.ssh with public-key and known-hosts files.
#include <string>

#include "base/strings.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "cli/io.h"
#include "cli/state_loader.h"
#include "platform/env.h"
#include "vaultclient/ssh.h"

namespace ks::cli {

Status cmdSSHConfig(const Args& args) {
  FlagSet fs = newFlags("ssh-config", "ssh-config [--write]");
  bool& write = fs.Bool("write", false,
                        "寫入 ~/.ssh/kestrova_config、公鑰檔，並在 ~/.ssh/config 最上面加 Include");
  KS_TRY(pos, parse(fs, args));
  (void)pos;

  KS_TRY(loaded, loadState());
  // These are pointers to entries of loaded.state, so loaded has to stay alive while they are
  // used.
  const std::vector<const vaultclient::Entry*> active = loaded.state.Active();
  const std::vector<vaultclient::SSHEntry> entries = vaultclient::SSHEntries(active);
  const std::string& dir = loaded.client.Dir;

  // Skipped hosts are reported on stderr, which keeps stdout pure configuration that can be
  // redirected to a file.
  if (!write) {
    for (const vaultclient::SSHEntry& e : entries) {
      if (std::string reason = vaultclient::UnsafeReason(e); !reason.empty()) {
        Errw(Cat("略過 ", vaultclient::SkipText(e, reason), "\n"));
      }
    }
    Out(vaultclient::SSHConfig(entries, vaultclient::AgentSocketPath(dir),
                               vaultclient::KeysDirText(platform::HomeDir(), dir)));
    return Ok();
  }

  // Writing needs a home directory, so failing to find one ends the command before any file is
  // written.
  KS_TRY(home, platform::UserHomeDir());
  KS_TRY(res, vaultclient::WriteSSHConfig(home, dir, entries));
  Errw(Cat("已寫入 ", res.ConfigPath, "（", res.KeyFiles, " 把公鑰）\n"));
  if (res.IncludeAdded)
    Errw(Cat("已在 ~/.ssh/config 最上面加上 ", vaultclient::kIncludeLine, "\n"));
  // Here the skipped hosts come from the write itself instead of a separate UnsafeReason pass.
  // They do not change the status, which stays success.
  for (const std::string& s : res.Skipped) Errw(Cat("略過 ", s, "\n"));
  Errw("連線需要 agent：開著松果匣桌面版，或執行 kestrova ssh-agent\n");
  return Ok();
}

}  // namespace ks::cli
