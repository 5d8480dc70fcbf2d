// The program's standard streams as a command sees them. Output rules: data a command produces
// (values, tables, JSON, generated text) goes to standard output; prompts, progress notes,
// success messages, help, usage and errors go to standard error. Only the dispatcher prints an
// error a handler returns.
//
// Every stream, the console and the clock are plain function objects gathered in one IO, which
// is handed to whatever prints or reads: a test runs a command in the same process with its
// streams in memory, and a long-lived process can give each client its own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "base/time.h"
#include "platform/console.h"

namespace ks::cli {

// Where text goes. Write failures are not reported, as for any console print.
using Sink = std::function<void(std::string_view)>;

// A buffered reader over a byte source (like Go's bufio.Reader). Bytes it hands out are
// wiped from its buffer, since a piped password passes through it.
class LineReader {
 public:
  // Reads up to n bytes into buf and returns how many; 0 means the end of input.
  using Source = std::function<Result<size_t>(char* buf, size_t n)>;

  static constexpr size_t kBufferSize = 4096;

  explicit LineReader(Source source, size_t bufferSize = kBufferSize);
  // A reader over a fixed text (tests and in-memory input).
  static Source FromText(std::string data);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Appends to `line` everything up to and including the next `delim`. When the input ends
  // (platform::ErrEOF) or fails first, what was read is still appended and the error is
  // returned.
  Status ReadThrough(char delim, std::string& line);
  Status ReadThrough(char delim, SecretString& line);

  // Everything left: the buffered bytes, then the source read to its end in `chunk`-byte
  // reads straight into the result (a whole input is not a line for the buffer). With a
  // bound, reading stops once the result holds more than max bytes (the caller tells a longer
  // input by the size).
  Result<std::string> ReadAll(size_t max = static_cast<size_t>(-1), size_t chunk = 16384);

 private:
  template <class Line>
  Status readThrough(char delim, Line& line);
  Source source_;
  std::vector<char> buf_;
  size_t r_ = 0;  // next byte to hand out
  size_t w_ = 0;  // end of the buffered bytes
};

// What a command prints to and reads from, and its clock.
struct IO {
  Sink out;  // standard output
  Sink err;  // standard error
  // Standard input. Every line read anywhere goes through this one buffered reader, so that
  // text one read pulls into its buffer is seen by the next read.
  LineReader* in = nullptr;
  // Whether standard input / output is an interactive console.
  std::function<bool(platform::StdStream)> isTerminal;
  // One line typed at the console without echo (platform::ReadHiddenLine).
  std::function<Result<SecretString>()> readHidden;
  // The wall clock with the local offset (platform::Now).
  std::function<ks::Time()> now;
};

// The process's standard output and standard error as sinks.
Sink StdoutSink();
Sink StderrSink();

// The process's own streams, console and clock, reading standard input through `stdinLines`.
IO ProcessIO(LineReader& stdinLines);

}  // namespace ks::cli
