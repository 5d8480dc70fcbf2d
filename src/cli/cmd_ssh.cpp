// ssh-config: the vault's SSH items as OpenSSH configuration.
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "platform/env.h"
#include "platform/os.h"
#include "vaultclient/ssh.h"

namespace ks::cli {

Status cmdSSHConfig(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  bool& write = fs.Bool("write", false,
                        "寫入 ~/.ssh/kestrova_config、公鑰檔，並在 ~/.ssh/config 最上面加 Include");
  KS_TRY(pos, parse(fs, args));
  (void)pos;

  KS_CHECK(ctx.Open());
  const std::vector<const vaultclient::Entry*> active = ctx.State().Active();
  const std::vector<vaultclient::SSHEntry> entries = vaultclient::SSHEntries(active);
  const std::string& dir = ctx.Client().Dir;

  if (!write) {
    for (const vaultclient::SSHEntry& e : entries) {
      if (std::string reason = vaultclient::UnsafeReason(e); !reason.empty()) {
        ctx.Err(Cat("略過 ", vaultclient::SkipText(e, reason), "\n"));
      }
    }
    ctx.Out(vaultclient::SSHConfig(entries, vaultclient::AgentSocketPath(dir),
                                   vaultclient::KeysDirText(platform::HomeDir(), dir)));
    return Ok();
  }

  KS_TRY(home, platform::UserHomeDir());
  KS_TRY(res, vaultclient::WriteSSHConfig(home, dir, entries));
  ctx.Err(Cat("已寫入 ", res.ConfigPath, "（", res.KeyFiles, " 把公鑰）\n"));
  if (res.IncludeAdded)
    ctx.Err(Cat("已在 ~/.ssh/config 最上面加上 ", vaultclient::kIncludeLine, "\n"));
  for (const std::string& s : res.Skipped) ctx.Err(Cat("略過 ", s, "\n"));
  ctx.Err("連線需要 agent：開著松果匣桌面版，或執行 kestrova ssh-agent\n");
  return Ok();
}

}  // namespace ks::cli
