// Talking with a person at the console: whether standard input and output are interactive,
// one line from standard input, and a password read without echo. All of it goes through the
// command's IO (cli/io.h).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "cli/io.h"

namespace ks::cli {

// True when standard input / standard output is an interactive console.
bool stdinTTY(const IO& io);
bool stdoutTTY(const IO& io);

// One line from io.in without its line end: the whole trailing run of carriage returns and
// line feeds is removed, other white space is kept. A last line without a line feed is
// returned without error; an input that ends with nothing read gives platform::ErrEOF
// ("EOF"); a failing read gives its error.
Result<std::string> readLine(const IO& io);

// A secret typed by the user. With fromStdin (a command's --password-stdin) it is readLine()
// with no prompt. Otherwise, on a console: the prompt goes to standard error, the line is
// read with echo off, then a newline goes to standard error (also when the read failed).
// Without a console: fail(3, "需要輸入密碼，但目前不是互動終端機（可改用 --password-stdin）"),
// no prompt.
Result<SecretString> readSecret(const IO& io, std::string_view prompt, bool fromStdin);

}  // namespace ks::cli
