// The command table, and the version command that belongs to the program rather than to
// any part of the vault.
#include "cli/commands.h"

namespace ks::cli {

namespace {

// Ignores every argument, --help included. The dispatcher and the front end answer `version`
// from the catalog (RunFromTable) before any row runs; the row gives the same line.
Status cmdVersion(Context& ctx, const Args&) {
  ctx.Out(VersionLine());
  return Ok();
}

}  // namespace

constexpr std::array<Command, 19> kCommands = {{
    row("login", Depth::Client, cmdLogin),
    row("logout", Depth::Client, cmdLogout),
    row("unlock", Depth::LoggedIn, cmdUnlock),
    kLockRow,
    kStatusRow,
    row("sync", Depth::LoggedIn, cmdSync),
    row("list", Depth::State, cmdList),
    row("get", Depth::State, cmdGet),
    row("totp", Depth::State, cmdTOTP),
    row("read", Depth::State, cmdRead),
    row("run", Depth::State, cmdRun),
    row("inject", Depth::State, cmdInject),
    row("ssh-config", Depth::State, cmdSSHConfig),
    row("ssh-agent", Depth::State, cmdSSHAgent),
    row("aws", Depth::State, cmdAWS),
    row("bt", Depth::State, cmdBT),
    row("add", Depth::State, cmdAdd),
    row("import", Depth::State, cmdImport),
    row("version", Depth::None, cmdVersion),
}};

// The table lists the catalog's commands in the catalog's order.
static_assert([] {
  for (size_t i = 0; i < kCommands.size(); i++) {
    if (kCommands[i].name != kCommandTexts[i].name) return false;
  }
  return true;
}());

const std::array<Command, 19> commands = kCommands;

const Command* findCommand(std::string_view name) {
  for (const Command& c : commands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace ks::cli
