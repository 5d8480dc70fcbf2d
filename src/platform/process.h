// Child programs and this process's own part in running them: its arguments and environment
// as UTF-8 texts, the interrupt (Ctrl-C) ignored while a child runs, and one program started
// directly (not through a shell) and waited for.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/secret.h"

namespace ks::platform {

// The payload of an error from RunProgram: the program could not be started.
struct StartError {
  std::string program;
  int code = 0;           // the system's own code (errno on POSIX, GetLastError on Windows)
  bool notFound = false;  // no such program on the search path
};

// This process's command-line arguments, the program name first, as UTF-8 texts (on Windows
// taken from the system's UTF-16 command line, not from argv, which holds them in the legacy
// code page).
std::vector<std::string> Arguments(int argc, char** argv);

// This process's environment as NAME=VALUE texts, in the order the system keeps them.
std::vector<std::string> Environ();

// From now on the interrupt (Ctrl-C) no longer ends this process. Programs started later by
// RunProgram still start with the handling this process had before the call (the default
// one, unless this process was itself started with Ctrl-C ignored), so a child decides for
// itself what Ctrl-C does to it.
void IgnoreInterrupt();

// Starts argv[0], found on the search path as the platform does when the name has no
// directory part, with argv[1..] as its arguments, exactly env as its environment and this
// process's standard input, output and error; then waits for it to end. Returns its exit
// status (on POSIX 128 + N when signal N ended it, as shells report it). While it runs, the
// requests to end that this process gets from outside (on POSIX SIGTERM, SIGHUP and SIGQUIT)
// are passed on to it, and the wait goes on until it ends.
// On Windows the program is looked for on PATH with the extensions of PATHEXT and never in
// the current directory; the child gets an environment block with one entry per name (the
// later one of names that differ only in case), and a batch file is refused an argument that
// cmd.exe would read as its own syntax.
// A program that cannot be started is an error carrying a StartError, with texts such as
// `exec: "nosuchprog": executable file not found in $PATH` or
// `fork/exec ./tool: permission denied` (%PATH% on Windows).
Result<int> RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env);
// The same with an environment that holds secrets.
Result<int> RunProgram(const std::vector<std::string>& argv, const std::vector<SecretString>& env);

}  // namespace ks::platform
