// A command's streams, console and clock in memory: what it writes to standard output and
// error is collected in two strings, standard input is a fixed text or any byte source, and
// the console is absent unless a test says otherwise.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/io.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace ks::test {

struct MemoryIO {
  explicit MemoryIO(std::string input = {}) : in(cli::LineReader::FromText(std::move(input))) {}
  explicit MemoryIO(cli::LineReader::Source source) : in(std::move(source)) {}
  MemoryIO(const MemoryIO&) = delete;
  MemoryIO& operator=(const MemoryIO&) = delete;

  std::string out;
  std::string err;
  cli::LineReader in;
  bool stdinTTY = false;
  bool stdoutTTY = false;
  // The hidden console read; unset gives platform::ErrEOF.
  std::function<Result<SecretString>()> hiddenLine;
  std::function<ks::Time()> now = platform::Now;

  // The IO that writes to and reads from this object (which must outlive it).
  cli::IO io() {
    cli::IO io;
    io.out = [this](std::string_view t) { out.append(t); };
    io.err = [this](std::string_view t) { err.append(t); };
    io.in = &in;
    io.isTerminal = [this](platform::StdStream s) {
      return s == platform::StdStream::Input ? stdinTTY : stdoutTTY;
    };
    io.readHidden = [this]() -> Result<SecretString> {
      if (!hiddenLine) return Fail(platform::ErrEOF);
      return hiddenLine();
    };
    io.now = [this] { return now(); };
    return io;
  }

  // Where err is written, for what prints only messages (usage screens, flag sets).
  cli::Sink errSink() {
    return [this](std::string_view t) { err.append(t); };
  }
};

}  // namespace ks::test
