// Hidden console input on a real pseudo-terminal: echo is off while the user types, line
// editing works on whole characters, and the terminal's mode comes back on every way out,
// Ctrl-C included.
// POSIX only: it drives a pseudo-terminal and termios; the Windows console is tested in
// console_windows_test.cpp.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/pty.h"

namespace ks::platform {
namespace {

using test::PtyProcess;

bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A child that reads one hidden line from its terminal and reports the outcome through a
// pipe: "OK:" + the line, or "ERR:" + the error's text.
struct HiddenReader {
  int pipeFds[2] = {-1, -1};
  std::optional<PtyProcess> proc;

  HiddenReader() {
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    int w = pipeFds[1];
    proc.emplace(PtyProcess::Fork([w] {
      Result<SecretString> line = ReadHiddenLine();
      std::string report = line ? "OK:" + std::string(line->view()) : "ERR:" + line.error().Text();
      ssize_t n = write(w, report.data(), report.size());
      return n == static_cast<ssize_t>(report.size()) ? 0 : 1;
    }));
    close(pipeFds[1]);
  }
  ~HiddenReader() { close(pipeFds[0]); }

  std::string report() {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST(HiddenLine, EchoOffWhileTypingAndModeRestored) {
  struct Case {
    std::string typed;
    std::string want;
  };
  const Case cases[] = {
      {"hunter2\r", "OK:hunter2"},
      {"  spaced  \n", "OK:  spaced  "},
      // Backspace (DEL or ^H) removes a whole character, a multi-byte one included.
      {"ab密\x7f\bc\r", "OK:ac"},
      {"\x7fx\x7f\x7fy\r", "OK:y"},
      {"密碼\x7f碼\r", "OK:密碼"},
      {"\r", "OK:"},
      // Ctrl-D with nothing typed is the end of input; after text it ends the line.
      {"\x04", "ERR:EOF"},
      {"abc\x04", "OK:abc"},
  };
  for (const Case& c : cases) {
    HiddenReader r;
    ASSERT_TRUE(r.proc->WaitForEcho(false)) << c.typed;
    termios during = r.proc->Mode();
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u);  // Ctrl-C still interrupts
    r.proc->Write(c.typed);
    EXPECT_EQ(r.proc->Wait(), 0) << c.typed;
    EXPECT_EQ(r.report(), c.want) << c.typed;
    // Nothing typed was shown.
    EXPECT_EQ(r.proc->Output(), "") << c.typed;
    EXPECT_TRUE(sameMode(r.proc->Mode(), r.proc->InitialMode())) << c.typed;
  }
}

TEST(HiddenLine, CtrlCRestoresTerminalAndEndsByTheSignal) {
  HiddenReader r;
  ASSERT_TRUE(r.proc->WaitForEcho(false));
  r.proc->Write("secr\x03");
  EXPECT_EQ(r.proc->Wait(), 128 + SIGINT);
  EXPECT_EQ(r.report(), "");
  EXPECT_TRUE(sameMode(r.proc->Mode(), r.proc->InitialMode()));
}

TEST(HiddenLine, TerminationSignalAlsoRestoresTerminal) {
  HiddenReader r;
  ASSERT_TRUE(r.proc->WaitForEcho(false));
  r.proc->Signal(SIGTERM);
  EXPECT_EQ(r.proc->Wait(), 128 + SIGTERM);
  EXPECT_TRUE(sameMode(r.proc->Mode(), r.proc->InitialMode()));
}

// Reads one hidden line in a child on a terminal, SIGINT first set to `before`, and tells
// whether the read succeeded and left SIGINT's handler as it found it.
bool interruptHandlerKept(void (*before)(int)) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  int w = fds[1];
  PtyProcess proc = PtyProcess::Fork([w, before] {
    signal(SIGINT, before);
    Result<SecretString> line = ReadHiddenLine();
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    char ok = (line && now.sa_handler == before) ? 'y' : 'n';
    return write(w, &ok, 1) == 1 ? 0 : 1;
  });
  close(fds[1]);
  if (!proc.WaitForEcho(false)) {
    ADD_FAILURE() << "the child never turned echo off";
    close(fds[0]);
    return false;
  }
  proc.Write("x\r");
  EXPECT_EQ(proc.Wait(), 0);
  char got = 0;
  EXPECT_EQ(read(fds[0], &got, 1), 1);
  close(fds[0]);
  return got == 'y';
}

TEST(HiddenLine, SignalHandlersPutBackAfterTheRead) { EXPECT_TRUE(interruptHandlerKept(SIG_DFL)); }

TEST(HiddenLine, IgnoredInterruptStaysIgnored) { EXPECT_TRUE(interruptHandlerKept(SIG_IGN)); }

// Runs fn with standard input replaced by the read end of a pipe holding `data`.
template <class F>
void withPipedStdin(const std::string& data, F fn) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fds[1]);
  int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  fn();
  dup2(saved, 0);
  close(saved);
}

TEST(HiddenLine, NotATerminal) {
  withPipedStdin("pw\n", [] {
    Result<SecretString> line = ReadHiddenLine();
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().Text(), "inappropriate ioctl for device");
    EXPECT_FALSE(IsTerminal(StdStream::Input));
  });
}

TEST(Stdin, ReadsPipeThenEnd) {
  withPipedStdin("abc", [] {
    char buf[16];
    Result<size_t> n = ReadStdin(buf, sizeof buf);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(std::string(buf, *n), "abc");
    n = ReadStdin(buf, sizeof buf);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 0u);
  });
}

TEST(Stdin, ClosedDescriptorIsAnError) {
  int saved = dup(0);
  close(0);
  char buf[4];
  Result<size_t> n = ReadStdin(buf, sizeof buf);
  bool tty = IsTerminal(StdStream::Input);
  dup2(saved, 0);
  close(saved);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Text(), "read /dev/stdin: bad file descriptor");
  EXPECT_FALSE(tty);
}

TEST(Terminal, StandardStreamsOfATerminalChild) {
  PtyProcess proc = PtyProcess::Fork([] {
    bool all = IsTerminal(StdStream::Input) && IsTerminal(StdStream::Output) &&
               IsTerminal(StdStream::Error);
    return all ? 0 : 1;
  });
  EXPECT_EQ(proc.Wait(), 0);
}

TEST(ErrEOF, Text) { EXPECT_EQ(ErrEOF.Text(), "EOF"); }

}  // namespace
}  // namespace ks::platform
