// The two commands with no other home: version and ssh-agent.
#include "base/strings.h"
#include "cli/handlers.h"
#include "cli/io.h"
#include "platform/os.h"

namespace ks::cli {

// Ignores every argument, --help included.
Status cmdVersion(const Args&) {
  Out(Cat("kestrova ", kVersion, "\n"));
  return Ok();
}

std::string_view sshAgentUnavailable(bool windows) {
  if (windows) return "Windows 上的 SSH agent 由松果匣桌面版提供，命令列版只支援 macOS / Linux";
  return "這個版本還沒有 SSH agent";
}

// Defines no flags: --socket and --help are ignored like any other argument.
Status cmdSSHAgent(const Args&) {
  return Fail(std::string(sshAgentUnavailable(platform::kOSName == "windows")));
}

}  // namespace ks::cli
