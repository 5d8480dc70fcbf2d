// Console detection and console input.
#include "cli/terminal.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "cli/io.h"
#include "platform/console.h"

namespace ks::cli {

namespace {

LineReader*& currentReader() {
  static LineReader* reader = nullptr;
  return reader;
}

std::optional<FakeConsole>& fakeConsole() {
  static std::optional<FakeConsole> console;
  return console;
}

// The line with the end-of-line characters of readLine removed, read into `line`.
template <class Line>
Status readLineInto(Line& line) {
  Status st = stdinReader().ReadThrough('\n', line);
  if (!st && !(st.error().Is(platform::ErrEOF) && !line.empty())) return st;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return Ok();
}

}  // namespace

LineReader::LineReader(Source source, size_t bufferSize)
    : source_(std::move(source)), buf_(std::max<size_t>(bufferSize, 16)) {}

LineReader::~LineReader() { WipeMemory(buf_.data(), buf_.size()); }

Status LineReader::ReadThrough(char delim, std::string& line) { return readThrough(delim, line); }

Status LineReader::ReadThrough(char delim, SecretString& line) { return readThrough(delim, line); }

template <class Line>
Status LineReader::readThrough(char delim, Line& line) {
  while (true) {
    auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(r_);
    auto end = buf_.begin() + static_cast<std::ptrdiff_t>(w_);
    auto hit = std::find(begin, end, delim);
    size_t take = static_cast<size_t>(hit - begin) + (hit != end ? 1 : 0);
    line.append(buf_.data() + r_, take);
    WipeMemory(buf_.data() + r_, take);
    r_ += take;
    if (hit != end) return Ok();

    r_ = w_ = 0;
    Result<size_t> n = source_(buf_.data(), buf_.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(platform::ErrEOF);
    w_ = std::min(*n, buf_.size());
  }
}

LineReader& stdinReader() {
  static LineReader stdinLines(platform::ReadStdin);
  LineReader* r = currentReader();
  return r != nullptr ? *r : stdinLines;
}

bool stdinTTY() {
  if (fakeConsole()) return fakeConsole()->stdinTTY;
  return platform::IsTerminal(platform::StdStream::Input);
}

bool stdoutTTY() {
  if (fakeConsole()) return fakeConsole()->stdoutTTY;
  return platform::IsTerminal(platform::StdStream::Output);
}

Result<std::string> readLine() {
  std::string line;
  KS_CHECK(readLineInto(line));
  return line;
}

Result<SecretString> readSecret(std::string_view prompt, bool fromStdin) {
  if (fromStdin) {
    SecretString secret;
    secret.reserve(256);  // room for a typical password, so it is not moved while read
    KS_CHECK(readLineInto(secret));
    return secret;
  }
  if (!stdinTTY())
    return Fail(fail(3, "需要輸入密碼，但目前不是互動終端機（可改用 --password-stdin）"));
  Errw(prompt);
  Result<SecretString> secret = Fail(platform::ErrEOF);
  if (fakeConsole()) {
    if (fakeConsole()->hiddenLine) secret = fakeConsole()->hiddenLine();
  } else {
    secret = platform::ReadHiddenLine();
  }
  Errw("\n");
  return secret;
}

ScopedStdin::ScopedStdin(std::string data)
    : ScopedStdin(LineReader::Source(
          [data = std::move(data), pos = size_t{0}](char* buf, size_t n) mutable -> Result<size_t> {
            size_t k = std::min(n, data.size() - pos);
            std::copy_n(data.data() + pos, k, buf);
            pos += k;
            return k;
          })) {}

ScopedStdin::ScopedStdin(LineReader::Source source) : prev_(currentReader()) {
  currentReader() = new LineReader(std::move(source));
}

ScopedStdin::~ScopedStdin() {
  delete currentReader();
  currentReader() = prev_;
}

ScopedConsole::ScopedConsole(FakeConsole console) : prev_(std::move(fakeConsole())) {
  fakeConsole() = std::move(console);
}

ScopedConsole::~ScopedConsole() { fakeConsole() = std::move(prev_); }

}  // namespace ks::cli
