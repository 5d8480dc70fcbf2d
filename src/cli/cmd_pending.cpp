// Commands whose handlers are not written yet. Each stub is replaced by the real handler in
// its own file; until then it fails with status 1.
#include "base/strings.h"
#include "cli/add_ssh.h"
#include "cli/flags.h"
#include "cli/handlers.h"

namespace ks::cli {

namespace {
Status notYet(std::string_view name) { return Fail(Cat("「", name, "」指令尚未完成")); }
}  // namespace

Status cmdAdd(const Args& args) {
  if (!args.empty() && args[0] == "ssh") return addSSH(Args(args.begin() + 1, args.end()));
  return notYet("add");
}

}  // namespace ks::cli
