// The process's streams and the buffered standard-input reader.
#include "cli/io.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"

namespace ks::cli {

// Serves delimited lines and whole-input reads from one byte source through a single buffer, and
// binds the process's streams, console and clock into an IO. Unread bytes lie from r_ up to w_:
// ReadThrough uses them up before asking the source for more, and ReadAll starts with what earlier
// line reads left there.
LineReader::LineReader(Source source, size_t bufferSize)
    : source_(std::move(source)), buf_(std::max<size_t>(bufferSize, 16)) {}

LineReader::~LineReader() { WipeMemory(buf_.data(), buf_.size()); }

LineReader::Source LineReader::FromText(std::string data) {
  return [data = std::move(data), pos = size_t{0}](char* buf, size_t n) mutable -> Result<size_t> {
    size_t k = std::min(n, data.size() - pos);
    std::copy_n(data.data() + pos, k, buf);
    pos += k;
    return k;
  };
}

Status LineReader::ReadThrough(char delim, std::string& line) { return readThrough(delim, line); }

Status LineReader::ReadThrough(char delim, SecretString& line) { return readThrough(delim, line); }

template <class Line>
Status LineReader::readThrough(char delim, Line& line) {
  while (true) {
    auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(r_);
    auto end = buf_.begin() + static_cast<std::ptrdiff_t>(w_);
    auto hit = std::find(begin, end, delim);
    // The delimiter is taken too: with "ab\ncd" buffered and a line feed sought, take is 3 and
    // "cd" stays for the next call.
    size_t take = static_cast<size_t>(hit - begin) + (hit != end ? 1 : 0);
    line.append(buf_.data() + r_, take);
    WipeMemory(buf_.data() + r_, take);
    r_ += take;
    if (hit != end) return Ok();

    // Everything buffered has been handed out by now, so refilling from the start loses nothing.
    r_ = w_ = 0;
    Result<size_t> n = source_(buf_.data(), buf_.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(platform::ErrEOF);
    w_ = std::min(*n, buf_.size());
  }
}

Result<std::string> LineReader::ReadAll(size_t max, size_t chunk) {
  std::string out(buf_.data() + r_, w_ - r_);
  WipeMemory(buf_.data() + r_, w_ - r_);
  r_ = w_ = 0;
  std::vector<char> buf(std::max<size_t>(chunk, 1));
  while (out.size() <= max) {
    // Up to one byte past max, so that a longer input shows itself.
    const size_t left = max - out.size();
    // With max 10 and 8 bytes held, left is 2 and want is 3. left + 1 cannot overflow, being
    // computed only when left is below the chunk size.
    const size_t want = left >= buf.size() ? buf.size() : left + 1;
    KS_TRY(n, source_(buf.data(), want));
    if (n == 0) return out;
    out.append(buf.data(), std::min(n, want));
  }
  return out;
}

Sink StdoutSink() {
  return [](std::string_view t) { (void)platform::WriteStd(platform::StdStream::Output, t); };
}

Sink StderrSink() {
  return [](std::string_view t) { (void)platform::WriteStd(platform::StdStream::Error, t); };
}

IO ProcessIO(LineReader& stdinLines) {
  IO io;
  io.out = StdoutSink();
  io.err = StderrSink();
  // Only the address is kept, so the reader must outlive the IO.
  io.in = &stdinLines;
  io.isTerminal = platform::IsTerminal;
  io.readHidden = platform::ReadHiddenLine;
  io.now = platform::Now;
  return io;
}

}  // namespace ks::cli
