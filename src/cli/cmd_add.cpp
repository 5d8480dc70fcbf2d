// add: new items in the vault.
#include "cli/context.h"
#include "cli/handlers.h"

namespace ks::cli {

Status cmdAdd(Context&, const Args&) { return Fail("「add」指令尚未完成"); }

}  // namespace ks::cli
