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

constexpr Lifetime kShort = Lifetime::Short;

}  // namespace

constexpr std::array<Command, 19> kCommands = {{
    row("login", Depth::Client, kShort, cmdLogin),
    row("logout", Depth::Client, kShort, cmdLogout),
    row("unlock", Depth::LoggedIn, kShort, cmdUnlock),
    kLockRow,
    kStatusRow,
    row("sync", Depth::LoggedIn, kShort, cmdSync),
    row("list", Depth::State, kShort, cmdList),
    row("get", Depth::State, kShort, cmdGet),
    row("totp", Depth::State, kShort, cmdTOTP),
    row("read", Depth::State, kShort, cmdRead),
    row("run", Depth::State, kShort, cmdRun),
    row("inject", Depth::State, kShort, cmdInject),
    row("ssh-config", Depth::State, kShort, cmdSSHConfig),
    row("ssh-agent", Depth::State, Lifetime::Long, cmdSSHAgent),
    row("aws", Depth::State, kShort, cmdAWS),
    row("bt", Depth::State, kShort, cmdBT),
    row("add", Depth::State, kShort, cmdAdd),
    row("import", Depth::State, kShort, cmdImport),
    row("version", Depth::None, kShort, cmdVersion),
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
