// add ssh: one SSH host item from command-line flags and a private-key file.
#pragma once

#include "cli/handlers.h"

namespace ks::cli {

// Handles `add ssh`; args are the arguments after "ssh".
Status addSSH(Context& ctx, const Args& args);

}  // namespace ks::cli
