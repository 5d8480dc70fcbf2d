// Child programs and this process's own part in running them: its environment as a list,
// Ctrl-C ignored while a child runs, and one program started directly (not through a shell)
// and waited for.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/secret.h"

namespace ks::platform {

// The payload of an error from RunProgram: the program could not be started.
struct StartError {
  std::string program;
  int errnum = 0;
  bool notFound = false;  // no such program on the search path
};

// This process's environment as NAME=VALUE texts, in the order the system keeps them.
std::vector<std::string> Environ();

// From now on the interrupt signal (Ctrl-C) no longer ends this process. Programs started
// later by RunProgram still start with the handling this process had before the call (the
// default one, unless this process was itself started with Ctrl-C ignored), so a child
// decides for itself what Ctrl-C does to it.
void IgnoreInterrupt();

// Starts argv[0], found on the search path as the platform does when the name has no
// directory part, with argv[1..] as its arguments, exactly env as its environment and this
// process's standard input, output and error; then waits for it to end. Returns its exit
// status, or 128 + N when signal N ended it (as shells report it). While it runs, SIGTERM,
// SIGHUP and SIGQUIT sent to this process are passed on to it, and the wait goes on until
// it ends. A program that cannot be
// started is an error carrying a StartError, with texts such as
// `exec: "nosuchprog": executable file not found in $PATH` or
// `fork/exec ./tool: permission denied`.
Result<int> RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env);
// The same with an environment that holds secrets.
Result<int> RunProgram(const std::vector<std::string>& argv, const std::vector<SecretString>& env);

}  // namespace ks::platform
