// Talking with a person at the console: whether standard input and output are interactive,
// one line from standard input, and a password read without echo.
//
// Every line read from standard input anywhere in the program goes through stdinReader(),
// one buffered reader created at start-up, so that text one read pulls into its buffer is
// seen by the next read. Tests replace it with ScopedStdin and the console with
// ScopedConsole.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secret.h"

namespace ks::cli {

// A buffered reader over a byte source (like Go's bufio.Reader). Bytes it hands out are
// wiped from its buffer, since a piped password passes through it.
class LineReader {
 public:
  // Reads up to n bytes into buf and returns how many; 0 means the end of input.
  using Source = std::function<Result<size_t>(char* buf, size_t n)>;

  static constexpr size_t kBufferSize = 4096;

  explicit LineReader(Source source, size_t bufferSize = kBufferSize);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Appends to `line` everything up to and including the next `delim`. When the input ends
  // (platform::ErrEOF) or fails first, what was read is still appended and the error is
  // returned.
  Status ReadThrough(char delim, std::string& line);
  Status ReadThrough(char delim, SecretString& line);

 private:
  template <class Line>
  Status readThrough(char delim, Line& line);
  Source source_;
  std::vector<char> buf_;
  size_t r_ = 0;  // next byte to hand out
  size_t w_ = 0;  // end of the buffered bytes
};

// The shared reader over standard input (4096-byte buffer). Made on first use; the program
// makes it before dispatching a command.
LineReader& stdinReader();

// True when standard input / standard output is an interactive console.
bool stdinTTY();
bool stdoutTTY();

// One line from stdinReader without its line end: the whole trailing run of carriage returns
// and line feeds is removed, other white space is kept. A last line without a line feed is
// returned without error; an input that ends with nothing read gives platform::ErrEOF
// ("EOF"); a failing read gives its error.
Result<std::string> readLine();

// A secret typed by the user. With fromStdin (a command's --password-stdin) it is readLine()
// with no prompt. Otherwise, on a console: the prompt goes to standard error, the line is
// read with echo off, then a newline goes to standard error (also when the read failed).
// Without a console: fail(3, "需要輸入密碼，但目前不是互動終端機（可改用 --password-stdin）"),
// no prompt.
Result<SecretString> readSecret(std::string_view prompt, bool fromStdin);

// For tests: standard input replaced by a fixed text or any byte source while it lives.
class ScopedStdin {
 public:
  explicit ScopedStdin(std::string data);
  explicit ScopedStdin(LineReader::Source source);
  ~ScopedStdin();
  ScopedStdin(const ScopedStdin&) = delete;
  ScopedStdin& operator=(const ScopedStdin&) = delete;

 private:
  LineReader* prev_;
};

// For tests: what the console looks like while a ScopedConsole lives.
struct FakeConsole {
  bool stdinTTY = false;
  bool stdoutTTY = false;
  // The hidden console read of readSecret; unset gives platform::ErrEOF.
  std::function<Result<SecretString>()> hiddenLine;
};

class ScopedConsole {
 public:
  explicit ScopedConsole(FakeConsole console);
  ~ScopedConsole();
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;

 private:
  std::optional<FakeConsole> prev_;
};

}  // namespace ks::cli
