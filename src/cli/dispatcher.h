// The command dispatcher: finds the command named by the first argument, prepares the process
// for it, runs its handler with a context, and turns the handler's result into the exit status
// and at most one error message.
//
// Output rules of the whole program: data a command produces goes to standard output;
// prompts, notes, help, usage and errors go to standard error; only the dispatcher prints an
// error that a handler returns, as "kestrova: " + the error's text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/context.h"
#include "cli/io.h"

namespace ks::cli {

// What Run takes from its surroundings: the streams, console and clock its commands get, and
// how their state directory is opened.
struct Runtime {
  IO io;
  Opener open = OpenTo;
};

struct Command;

// The program's version, as `version` prints it.
extern const std::string_view kVersion;

// What `version` prints: "kestrova <version>" and a line feed.
std::string VersionLine();

// Writes the usage screen, one line per row of the command table, to err.
void usage(const Sink& err);

// Runs the program with the process's arguments and returns the exit status. Start-up work
// (the shared standard-input reader) happens here, before dispatch; it never ends the
// process itself.
int Main(int argc, char** argv);

// Dispatches the arguments after the program name and returns the exit status (what Main
// does after start-up; tests call it in-process). With no words the usage screen (status 2);
// with a help word the usage screen (0); with an unknown word the error and the usage screen
// (2); else the command's row.
int Run(const Runtime& rt, const std::vector<std::string>& args);

// Runs one row's handler with the arguments after the command word, memory running out
// reported as an ordinary failure. What the
// command opened is gone when this returns.
Status runRow(const Runtime& rt, const Command& cmd, const std::vector<std::string>& args);

// The exit status for a handler's error, after printing "kestrova: " + its text + "\n" to
// errOut: 0 for the help request (nothing printed); an exitError's code (nothing printed when
// it is silent); 2 for an ambiguous query; 3 when not logged in; else 1. Every layer of
// wrapping is looked through.
int reportError(const Error& err, const Sink& errOut);

}  // namespace ks::cli
