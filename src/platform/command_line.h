// How a program is started on Windows, as text work that is the same on every system: the one
// command-line string a child receives and splits again (by the rules of CommandLineToArgvW
// and the C runtime), the files a program name may stand for on the search path, and the
// environment block a child gets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace ks::platform {

// Appends arg to a command line so that the child's argument splitting gives back exactly
// arg: unchanged when it holds no space, tab, line feed, vertical tab or double quote and is
// not empty; otherwise in double quotes, each double quote preceded by a backslash, and the
// backslashes right before a double quote (or before the closing quote) doubled.
template <class Text>
void AppendQuotedArgument(Text& line, std::string_view arg);

// The command line for a program at an absolute path and its arguments: the path in double
// quotes (a Windows path holds none), then each argument quoted as above, separated by one
// space.
std::string CommandLine(std::string_view program, const std::vector<std::string>& args);

// A reason why arg cannot be passed safely to a batch file (".bat", ".cmd"), which cmd.exe
// reads again with rules of its own: it holds a double quote, a percent sign, a line break or
// one of & | < > ^ ! ( ). Empty when it can.
std::string BatchArgumentProblem(std::string_view arg);
// True when program names a batch file (by its extension, in any case).
bool IsBatchFile(std::string_view program);

// The files a program name may stand for, in the order they are tried: a name with a
// directory part ("\", "/" or a drive "C:") is taken as it is; a bare name is looked for in
// each directory of pathList (";"-separated, double quotes around an entry removed) that is an
// absolute path. Empty and relative entries are skipped: the current directory is never
// searched, as nothing there was put on the search path on purpose. Each place is tried with
// each extension of pathExt (";"-separated; ".COM;.EXE;.BAT;.CMD" when empty) appended, after
// the name itself when it already ends in one of them.
std::vector<std::string> ProgramCandidates(std::string_view name, std::string_view pathList,
                                           std::string_view pathExt);

// The environment of a child as Windows wants its block: one NAME=VALUE entry per name, names
// compared without regard to case with the later entry winning, sorted by upper-cased name.
// Entries without "=" after their first character are dropped. Each entry keeps the text
// type it came in (secrets stay in wiped memory).
std::vector<std::string> EnvironmentBlockEntries(const std::vector<std::string>& env);
std::vector<SecretString> EnvironmentBlockEntries(const std::vector<SecretString>& env);

}  // namespace ks::platform
