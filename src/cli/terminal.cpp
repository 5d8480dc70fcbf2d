// Console detection and console input.
#include "cli/terminal.h"

#include "platform/console.h"

namespace ks::cli {

namespace {

// The line with the end-of-line characters of readLine removed, read into `line`.
template <class Line>
Status readLineInto(const IO& io, Line& line) {
  Status st = io.in->ReadThrough('\n', line);
  if (!st && !(st.error().Is(platform::ErrEOF) && !line.empty())) return st;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return Ok();
}

}  // namespace

bool stdinTTY(const IO& io) { return io.isTerminal(platform::StdStream::Input); }

bool stdoutTTY(const IO& io) { return io.isTerminal(platform::StdStream::Output); }

Result<std::string> readLine(const IO& io) {
  std::string line;
  KS_CHECK(readLineInto(io, line));
  return line;
}

Result<SecretString> readSecret(const IO& io, std::string_view prompt, bool fromStdin) {
  if (fromStdin) {
    SecretString secret;
    secret.reserve(256);  // room for a typical password, so it is not moved while read
    KS_CHECK(readLineInto(io, secret));
    return secret;
  }
  if (!stdinTTY(io))
    return Fail(fail(3, "需要輸入密碼，但目前不是互動終端機（可改用 --password-stdin）"));
  io.err(prompt);
  Result<SecretString> secret = io.readHidden();
  io.err("\n");
  return secret;
}

}  // namespace ks::cli
