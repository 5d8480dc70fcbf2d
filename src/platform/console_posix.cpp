// Console access on POSIX systems: isatty, read(2) and write(2) on the standard descriptors,
// and hidden input through termios on the terminal of standard input.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "base/strings.h"
#include "platform/console.h"
#include "platform/fs.h"

namespace ks::platform {

namespace {

constexpr int kStdin = 0;

// The terminal's mode from before a hidden read, kept where a signal handler can reach it:
// a signal that ends the process during the read must not leave the terminal without echo.
struct termios gSavedMode;
volatile sig_atomic_t gRestoreArmed = 0;

// Signals whose default action ends the process and that a person at the terminal can send
// while typing a password (Ctrl-C, Ctrl-\) or that arrive when the terminal goes away.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

extern "C" void restoreTerminalAndReraise(int sig) {
  if (gRestoreArmed != 0) tcsetattr(kStdin, TCSANOW, &gSavedMode);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // Delivered with the default action as soon as the handler returns.
  raise(sig);
}

// Installs restoreTerminalAndReraise for the ending signals that still have their default
// action (an ignored or handled signal is left alone) and puts the previous actions back
// when it dies.
class SignalGuard {
 public:
  SignalGuard() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      struct sigaction prev {};
      if (sigaction(kEndingSignals[i], nullptr, &prev) != 0) continue;
      if ((prev.sa_flags & SA_SIGINFO) != 0 || prev.sa_handler != SIG_DFL) continue;
      struct sigaction act {};
      act.sa_handler = restoreTerminalAndReraise;
      sigemptyset(&act.sa_mask);
      if (sigaction(kEndingSignals[i], &act, &prev_[i]) == 0) installed_[i] = true;
    }
  }
  ~SignalGuard() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      if (installed_[i]) sigaction(kEndingSignals[i], &prev_[i], nullptr);
    }
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction prev_[std::size(kEndingSignals)]{};
  bool installed_[std::size(kEndingSignals)]{};
};

constexpr size_t kTypedLineRoom = 1024;

// Removes the last UTF-8 sequence of s (its continuation bytes and its lead byte).
void dropLastCharacter(SecretString& s) {
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty()) s.pop_back();
}

Error consoleError(int errnum) { return Error(SystemErrorText(errnum)); }

// Reads the line byte by byte from a terminal whose echo and line editing are off.
Result<SecretString> readTypedLine() {
  SecretString line;
  // Room for any typed password up front; a longer one grows through wiped buffers.
  line.reserve(kTypedLineRoom);
  while (true) {
    char c = 0;
    ssize_t r = ::read(kStdin, &c, 1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(consoleError(errno));
    }
    if (r == 0) break;  // the terminal's input ended
    if (c == '\n' || c == '\r') return line;
    if (c == 0x7f || c == '\b') {
      dropLastCharacter(line);
      continue;
    }
    if (c == 0x04) break;  // Ctrl-D
    line.push_back(c);
  }
  if (line.empty()) return Fail(ErrEOF);
  return line;
}

}  // namespace

bool IsTerminal(StdStream s) {
  switch (s) {
    case StdStream::Input:
      return ::isatty(0) == 1;
    case StdStream::Output:
      return ::isatty(1) == 1;
    case StdStream::Error:
      return ::isatty(2) == 1;
  }
  return false;
}

Result<size_t> ReadStdin(char* buf, size_t n) {
  while (true) {
    ssize_t r = ::read(kStdin, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return Fail(Cat("read /dev/stdin: ", SystemErrorText(errno)));
  }
}

Status WriteStd(StdStream s, std::string_view data) {
  if (s == StdStream::Input) return Fail("write /dev/stdin: bad file descriptor");
  int fd = s == StdStream::Output ? 1 : 2;
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(
          Cat(fd == 1 ? "write /dev/stdout: " : "write /dev/stderr: ", SystemErrorText(errno)));
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
  return Ok();
}

Result<SecretString> ReadHiddenLine() {
  struct termios saved {};
  if (tcgetattr(kStdin, &saved) != 0) return Fail(consoleError(errno));

  // Echo and line editing off (this code does the editing, so that Backspace removes a whole
  // character); ISIG stays on so that Ctrl-C still interrupts.
  struct termios hidden = saved;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON);
  hidden.c_cc[VMIN] = 1;
  hidden.c_cc[VTIME] = 0;

  gSavedMode = saved;
  gRestoreArmed = 1;
  Result<SecretString> line = Fail(ErrEOF);
  {
    SignalGuard guard;
    if (tcsetattr(kStdin, TCSANOW, &hidden) != 0) {
      int err = errno;
      gRestoreArmed = 0;
      return Fail(consoleError(err));
    }
    line = readTypedLine();
    // Restore before the handlers go, so that a signal in between still finds the terminal
    // restored.
    while (tcsetattr(kStdin, TCSANOW, &saved) != 0 && errno == EINTR) {
    }
    gRestoreArmed = 0;
  }
  return line;
}

}  // namespace ks::platform
