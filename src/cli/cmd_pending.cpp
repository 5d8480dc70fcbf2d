// Commands whose handlers are not written yet. Each stub is replaced by the real handler in
// its own file; until then it fails with status 1.
#include "base/strings.h"
#include "cli/flags.h"
#include "cli/handlers.h"

namespace ks::cli {

namespace {
Status notYet(std::string_view name) { return Fail(Cat("「", name, "」指令尚未完成")); }
}  // namespace

Status cmdSSHConfig(const Args&) { return notYet("ssh-config"); }
Status cmdAdd(const Args&) { return notYet("add"); }
Status cmdImport(const Args&) { return notYet("import"); }

}  // namespace ks::cli
