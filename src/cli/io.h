// The program's output streams. Output rules: data a command produces (values, tables, JSON,
// generated text) goes to Out; prompts, progress notes, success messages, help, usage and
// errors go to Errw. Only the dispatcher prints an error a handler returns.
//
// Both go through a replaceable pair of functions so that tests can run commands in the
// same process and read what they wrote (CaptureOutput).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ks::cli {

struct Streams {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// Writes to standard output / standard error (or to the test's capture). Write failures are
// not reported, as for any console print.
void Out(std::string_view text);
void Errw(std::string_view text);

// Replaces the streams and returns the previous ones (empty functions mean the process's own
// standard output and error).
Streams SetStreams(Streams s);

// For tests: collects everything written to Out and Errw while it lives, then puts the
// previous streams back.
class CaptureOutput {
 public:
  CaptureOutput();
  ~CaptureOutput();
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;

  std::string out;
  std::string err;

 private:
  Streams prev_;
};

}  // namespace ks::cli
