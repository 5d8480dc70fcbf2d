// add: new items in the vault.
#include "cli/add_ssh.h"
#include "cli/context.h"
#include "cli/handlers.h"

namespace ks::cli {

Status cmdAdd(Context& ctx, const Args& args) {
  if (!args.empty() && args[0] == "ssh") return addSSH(ctx, Args(args.begin() + 1, args.end()));
  return Fail("「add」指令尚未完成");
}

}  // namespace ks::cli
