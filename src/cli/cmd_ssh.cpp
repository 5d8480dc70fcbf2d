// ssh-config: the vault's SSH items as OpenSSH configuration.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "platform/env.h"
#include "platform/os.h"
#include "vaultclient/ssh.h"

namespace ks::cli {

// Turns the active SSH items into OpenSSH host entries, then prints them as configuration or
// writes them to disk. Both modes take the same path up to the entries: open the vault, find the
// home directory, collect the user's own Host names, build the list. After that, printing checks
// each entry for a skip reason itself, while writing reports the skips that WriteSSHConfig
// returns.
Status cmdSSHConfig(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  bool& write = fs.Bool("write", false,
                        "寫入 ~/.ssh/kestrova_config、公鑰檔，並在 ~/.ssh/config 最上面加 Include");
  KS_TRY(pos, parse(fs, args));
  (void)pos;

  KS_CHECK(ctx.Open());
  const std::vector<const vaultclient::Entry*> active = ctx.State().Active();
  const std::string& dir = ctx.Client().Dir;
  // Both modes name the same hosts, so both read the user's own Host names when the home
  // directory is known; writing needs it.
  std::optional<std::string> home = platform::HomeDir();
  // Unlike HomeDir, this lookup fails with an error, which ends the command; past this block home
  // is set whenever write is true.
  if (write) {
    KS_TRY(known, platform::UserHomeDir());
    home = std::move(known);
  }
  vaultclient::SSHNaming naming{.Own = vaultclient::OwnVault(ctx.State()), .UserHosts = {}};
  // With no home, printing goes on with UserHosts empty. With one, a failure to read the names
  // stops both modes.
  if (home) {
    KS_TRY(hosts, vaultclient::UserSSHHosts(*home));
    naming.UserHosts = std::move(hosts);
  }
  const std::vector<vaultclient::SSHEntry> entries = vaultclient::SSHEntries(active, naming);

  if (!write) {
    for (const vaultclient::SSHEntry& e : entries) {
      // Reasons go to the error stream, so redirected output holds the configuration alone.
      if (std::string reason = vaultclient::UnsafeReason(e); !reason.empty()) {
        ctx.Err(Cat("略過 ", vaultclient::SkipText(e, reason), "\n"));
      }
    }
    ctx.Out(vaultclient::SSHConfig(entries, vaultclient::AgentSocketPath(dir),
                                   vaultclient::KeysDirText(home, dir)));
    return Ok();
  }

  KS_TRY(res, vaultclient::WriteSSHConfig(*home, dir, entries));
  ctx.Err(Cat("已寫入 ", res.ConfigPath, "（", res.KeyFiles, " 把公鑰）\n"));
  if (res.IncludeAdded)
    ctx.Err(Cat("已在 ~/.ssh/config 最上面加上 ", vaultclient::kIncludeLine, "\n"));
  for (const std::string& s : res.Skipped) ctx.Err(Cat("略過 ", s, "\n"));
  ctx.Err("連線需要 agent：開著松果匣桌面版，或執行 kestrova ssh-agent\n");
  return Ok();
}

}  // namespace ks::cli
