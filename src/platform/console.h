// The process's standard streams and its console: whether a stream is an interactive
// terminal, raw reads of standard input, whole writes to standard output and error, and one
// line read from the console with echo switched off.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace ks::platform {

enum class StdStream { Input, Output, Error };

// The end of input: a read that found nothing more to read. Its text is "EOF".
extern const Error ErrEOF;

// True when the stream is an interactive console (a terminal). A pipe, a redirected file or
// a closed stream gives false.
bool IsTerminal(StdStream s);

// Reads at most n bytes of standard input into buf, blocking until at least one byte is
// there. Returns the number of bytes read; 0 means the end of input. An interrupted read is
// retried.
Result<size_t> ReadStdin(char* buf, size_t n);

// Writes all of data to standard output or standard error (StdStream::Input is refused).
Status WriteStd(StdStream s, std::string_view data);

// Reads one line typed at the console of standard input without showing it. The console's
// previous mode is restored on every path out, including a Ctrl-C during the read, after
// which the process ends as an interrupted program does. The line ends at Enter; Backspace
// removes the last typed character (a whole UTF-8 sequence); Ctrl-D with nothing typed is
// ErrEOF, after typed text it ends the line. The end of the console's input after some text
// gives that text. Nothing is written: the caller shows the prompt and the final newline.
Result<SecretString> ReadHiddenLine();

}  // namespace ks::platform
