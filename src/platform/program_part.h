// The rest of the program, kept in a module of its own beside the program's front end and
// loaded only by the commands that need it (the front end answers the others alone).
#pragma once

#include <string_view>

#include "base/error.h"

namespace ks::platform {

// The entry point of the loaded part: the program's arguments in, the exit status out.
using ProgramEntry = int (*)(int argc, char** argv);

// Loads the module whose path, relative to the folder of the running program, is `relative`
// ('/'-separated), and gives its function named `entry`. The module is found only there,
// never through a search path.
Result<ProgramEntry> LoadProgramPart(std::string_view relative, const char* entry);

}  // namespace ks::platform
