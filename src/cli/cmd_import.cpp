// import: existing SSH configuration, keys and known hosts brought into the vault.
#include "cli/context.h"
#include "cli/handlers.h"

namespace ks::cli {

Status cmdImport(Context&, const Args&) { return Fail("「import」指令尚未完成"); }

}  // namespace ks::cli
