// Pseudo-terminal runner on openpty(3) and fork(2).
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/process.h"

namespace ks::test {

namespace {

using Clock = std::chrono::steady_clock;

// The child's side: a new session whose controlling terminal is the slave, which becomes
// standard input, output and error. Signals get their default actions back, as a shell gives
// a foreground job (a test run in the background may have inherited SIGINT ignored).
void becomeTerminalChild(int master, int slave) {
  // While the child held a copy of the master, closing it in the parent would not hang up the
  // terminal.
  close(master);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
  sigset_t none;
  // The signal mask survives fork and exec, so a signal blocked in the test process would stay
  // blocked in the program.
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Must come before TIOCSCTTY: only a session leader without a controlling terminal can take one.
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  // A slave numbered 0 to 2 is itself one of the standard streams and has to stay open.
  if (slave > 2) close(slave);
}

std::pair<int, int> openTerminal() {
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_row = 24;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
    throw std::runtime_error("openpty failed");
  // Keeps programs executed later by the test process from holding this terminal open.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  return {master, slave};
}

int decodeStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

// The argument and environment arrays are built before the fork, so the child only has to call
// execve. That call does not search PATH, so program must be a path; if it fails, the child ends
// with 127, as in a shell.
PtyProcess PtyProcess::Spawn(const std::string& program, const std::vector<std::string>& args,
                             const Env& env) {
  std::vector<std::string> envStore = ChildEnv(env);
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  return Fork([&] {
    execve(program.c_str(), argv.data(), envp.data());
    return 127;
  });
}

PtyProcess PtyProcess::Fork(const std::function<int()>& body) {
  auto [master, slave] = openTerminal();
  struct termios initial {};
  // Taken before the fork, so it holds the settings from before the child could change them.
  tcgetattr(slave, &initial);
  pid_t pid = fork();
  if (pid < 0) {
    close(master);
    close(slave);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    becomeTerminalChild(master, slave);
    // _exit skips the exit handlers and the flushing of buffers that the child copied from the
    // test process.
    _exit(body());
  }
  // The parent keeps the slave open as well: Mode() reads the settings through it, and the
  // terminal stays usable for reading the last output after the child has ended.
  return PtyProcess(master, slave, pid, initial);
}

PtyProcess::PtyProcess(PtyProcess&& o) noexcept
    : master_(o.master_),
      slave_(o.slave_),
      pid_(o.pid_),
      reaped_(o.reaped_),
      status_(o.status_),
      initialMode_(o.initialMode_),
      output_(std::move(o.output_)) {
  // The moved-from object must neither close the descriptors nor kill the child, which now belong
  // to the new one.
  o.master_ = o.slave_ = -1;
  o.pid_ = -1;
  o.reaped_ = true;
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtyProcess::Write(std::string_view text) {
  while (!text.empty()) {
    ssize_t w = write(master_, text.data(), text.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("write to terminal failed");
    }
    text.remove_prefix(static_cast<size_t>(w));
  }
}

// Makes at most one read, of up to 4096 bytes, after waiting no longer than wait. False means that
// nothing was added to output_.
bool PtyProcess::drain(std::chrono::milliseconds wait) {
  pollfd p{master_, POLLIN, 0};
  int n = poll(&p, 1, static_cast<int>(wait.count()));
  if (n <= 0 || (p.revents & POLLIN) == 0) return false;
  char buf[4096];
  ssize_t r = read(master_, buf, sizeof buf);
  if (r <= 0) return false;
  output_.append(buf, static_cast<size_t>(r));
  return true;
}

// Searches everything received since the start, so text that came earlier matches at once and text
// split between two reads is still found. Nothing is removed from output_.
bool PtyProcess::ReadUntil(std::string_view needle, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (output_.find(needle) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    drain(std::chrono::milliseconds(20));
  }
  return true;
}

struct termios PtyProcess::Mode() const {
  struct termios t {};
  tcgetattr(slave_, &t);
  return t;
}

// A change of terminal mode gives no event to wait for, so the mode is checked every 2 ms. Output
// is not read meanwhile.
bool PtyProcess::WaitForEcho(bool on, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (((Mode().c_lflag & ECHO) != 0) != on) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void PtyProcess::Signal(int sig) {
  // Once the child is reaped, the system may give its ID to another process, so no signal is sent.
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

// The result is stored, so later calls return it without waiting again.
int PtyProcess::Wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  auto deadline = Clock::now() + timeout;
  while (true) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Output written just before the exit may still be in the terminal; it is collected until a
      // read finds none.
      while (drain(std::chrono::milliseconds(0))) {
      }
      reaped_ = true;
      status_ = decodeStatus(st);
      return status_;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      // A timeout gives -1, not 137, which sets it apart from a child that another SIGKILL ended.
      status_ = -1;
      return -1;
    }
    // Serves as the pause between checks and also keeps the child from blocking on a full terminal
    // buffer.
    drain(std::chrono::milliseconds(10));
  }
}

}  // namespace ks::test
