// The replaceable output streams.
#include "cli/io.h"

#include <utility>

#include "platform/console.h"

namespace ks::cli {

namespace {
Streams& current() {
  static Streams s;
  return s;
}
}  // namespace

void Out(std::string_view text) {
  if (current().out) {
    current().out(text);
    return;
  }
  (void)platform::WriteStd(platform::StdStream::Output, text);
}

void Errw(std::string_view text) {
  if (current().err) {
    current().err(text);
    return;
  }
  (void)platform::WriteStd(platform::StdStream::Error, text);
}

Streams SetStreams(Streams s) { return std::exchange(current(), std::move(s)); }

CaptureOutput::CaptureOutput() {
  prev_ = SetStreams({[this](std::string_view t) { out.append(t); },
                      [this](std::string_view t) { err.append(t); }});
}

CaptureOutput::~CaptureOutput() { SetStreams(std::move(prev_)); }

}  // namespace ks::cli
