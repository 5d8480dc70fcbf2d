// ssh-config: the vault's SSH items as OpenSSH configuration.
#include "cli/context.h"
#include "cli/handlers.h"

namespace ks::cli {

Status cmdSSHConfig(Context&, const Args&) { return Fail("「ssh-config」指令尚未完成"); }

}  // namespace ks::cli
