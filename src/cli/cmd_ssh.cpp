// ssh-config and ssh-agent: the vault's SSH items as OpenSSH configuration and as keys served
// to ssh.
#include "cli/context.h"
#include "cli/handlers.h"
#include "platform/os.h"

namespace ks::cli {

Status cmdSSHConfig(Context&, const Args&) { return Fail("「ssh-config」指令尚未完成"); }

std::string_view sshAgentUnavailable(bool windows) {
  if (windows) return "Windows 上的 SSH agent 由松果匣桌面版提供，命令列版只支援 macOS / Linux";
  return "這個版本還沒有 SSH agent";
}

// Defines no flags: --socket and --help are ignored like any other argument.
Status cmdSSHAgent(Context&, const Args&) {
  return Fail(std::string(sshAgentUnavailable(platform::kOSName == "windows")));
}

}  // namespace ks::cli
