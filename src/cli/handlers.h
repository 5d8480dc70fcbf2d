// The command handlers. Each takes the arguments after the command word and returns an error
// or nothing; the dispatcher prints the error and chooses the exit status (exitError via
// fail(code, msg) for a chosen status, exitSilently(code) for a status with no message).
// A handler parses its flags first (newFlags / parse, cli/flags.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ks::cli {

using Args = std::vector<std::string>;

Status cmdLogin(const Args& args);
Status cmdLogout(const Args& args);
Status cmdUnlock(const Args& args);
Status cmdLock(const Args& args);
Status cmdStatus(const Args& args);
Status cmdSync(const Args& args);
Status cmdList(const Args& args);
Status cmdGet(const Args& args);
Status cmdTOTP(const Args& args);
Status cmdRead(const Args& args);
Status cmdRun(const Args& args);
Status cmdInject(const Args& args);
Status cmdSSHConfig(const Args& args);
Status cmdSSHAgent(const Args& args);
Status cmdAWS(const Args& args);
Status cmdBT(const Args& args);
Status cmdAdd(const Args& args);
Status cmdImport(const Args& args);
Status cmdVersion(const Args& args);

// The program's version, as `version` prints it.
inline constexpr std::string_view kVersion = "1.2.14";

// Why `ssh-agent` does not run on Windows (the desktop application serves the keys there);
// empty text elsewhere, where the command runs the agent.
std::string_view sshAgentUnavailable(bool windows);

}  // namespace ks::cli
