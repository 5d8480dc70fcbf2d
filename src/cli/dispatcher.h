// The command dispatcher: finds the command named by the first argument and runs it.
#pragma once

namespace ks::cli {

// Runs the program with the process's arguments and returns the exit status.
int Main(int argc, char** argv);

}  // namespace ks::cli
