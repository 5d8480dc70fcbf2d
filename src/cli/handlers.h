// The command handlers. Each takes its context (cli/context.h: the command's row, its streams,
// console and clock, and the state directory opened on request to the row's depth) and the
// arguments after the command word, and returns an error or nothing; the dispatcher prints the
// error and chooses the exit status (exitError via fail(code, msg) for a chosen status,
// exitSilently(code) for a status with no message). A handler parses its flags first
// (newFlags(ctx) / parse, cli/flags.h), then opens the state directory (ctx.Open()).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ks::cli {

class Context;
using Args = std::vector<std::string>;

Status cmdLogin(Context& ctx, const Args& args);
Status cmdLogout(Context& ctx, const Args& args);
Status cmdUnlock(Context& ctx, const Args& args);
Status cmdLock(Context& ctx, const Args& args);
Status cmdStatus(Context& ctx, const Args& args);
Status cmdSync(Context& ctx, const Args& args);
Status cmdList(Context& ctx, const Args& args);
Status cmdGet(Context& ctx, const Args& args);
Status cmdTOTP(Context& ctx, const Args& args);
Status cmdRead(Context& ctx, const Args& args);
Status cmdRun(Context& ctx, const Args& args);
Status cmdInject(Context& ctx, const Args& args);
Status cmdSSHConfig(Context& ctx, const Args& args);
Status cmdSSHAgent(Context& ctx, const Args& args);
Status cmdAWS(Context& ctx, const Args& args);
Status cmdBT(Context& ctx, const Args& args);
Status cmdAdd(Context& ctx, const Args& args);
Status cmdImport(Context& ctx, const Args& args);

// Why `ssh-agent` does not run here: on Windows the desktop application serves the keys;
// elsewhere this build has no agent yet.
std::string_view sshAgentUnavailable(bool windows);

}  // namespace ks::cli
