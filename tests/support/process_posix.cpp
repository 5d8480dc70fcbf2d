// Test process runner built on posix_spawn and poll; files and directories of a test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "support/process.h"

// Starts a child on pipes and gathers what it writes. The environment goes through a map, so that
// changes can be laid over it before it becomes NAME=VALUE texts. Run then spawns the child, and a
// single poll loop feeds its input and drains both outputs until they close or the deadline
// passes; only then is the child reaped and its status worked out. The remaining functions handle
// temporary directories and file checks.
extern char** environ;

namespace ks::test {

std::vector<std::string> ChildEnv(const std::map<std::string, std::optional<std::string>>& changes,
                                  bool clear) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    // The split is at the first '=', so "A=b=c" gives the name A and the value "b=c".
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string k = kv.substr(0, eq);
    // Filters inherited variables only: the changes are laid over afterwards, so they can still
    // add others or replace PATH.
    if (clear && k != "PATH") continue;
    env[k] = kv.substr(eq + 1);
  }
  return OverlayEnv(std::move(env), changes);
}

namespace {

std::vector<std::string> buildEnv(const RunOptions& opts) {
  return ChildEnv(opts.env, opts.clearEnv);
}

// write() to a pipe whose reader may already be gone (a child that exits without reading
// all of its input): EPIPE instead of SIGPIPE, which would end the test program. The signal
// is blocked on this thread only while the write runs, and one it raised is taken back, so
// neither the process nor the children it starts later see a changed disposition.
ssize_t writeNoSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  const ssize_t w = write(fd, data, size);
  const int err = errno;
  if (w < 0 && err == EPIPE) {
    // A zero timeout collects the pending SIGPIPE without waiting. This has to come before the old
    // mask is restored, or unblocking would deliver the signal.
    const timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return w;
}

}  // namespace

SpawnSignals::SpawnSignals() {
  ok_ = posix_spawnattr_init(&attr_) == 0;
  if (!ok_) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr_, &set);
  // The signal set above takes effect only with this flag.
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF);
}

SpawnSignals::~SpawnSignals() {
  if (ok_) posix_spawnattr_destroy(&attr_);
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opts) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
  // own input open and never see its end. The copies dup2 makes on 0, 1 and 2 stay open.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (opts.closeStdin) {
    posix_spawn_file_actions_addclose(&fa, 0);
  } else if (opts.stdinData.empty()) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  }
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());

  std::vector<std::string> argStore;
  argStore.push_back(program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken once argStore is complete, since a later push_back could move the strings.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto envStore = buildEnv(opts);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  SpawnSignals signals;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, signals.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends are closed here because a write end left open in this process would keep read
  // from ever reporting end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("spawn " + program + ": " + std::strerror(rc));
  }
  if (opts.started) opts.started(pid);

  RunResult res;
  size_t written = 0;
  int inFd = inPipe[1];
  if (opts.stdinData.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // A blocking write of large input could hang while the child itself waits for its output to be
    // read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({outPipe[0], POLLIN, 0});
    if (errOpen) fds.push_back({errPipe[0], POLLIN, 0});
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The loop ends with the output read so far; the waitpid below then reports 128 + 9 = 137 if
      // this signal ended the child.
      kill(pid, SIGKILL);
      break;
    }
    // On a timeout no revents is set, so the next pass finds no time left and kills the child.
    int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    for (auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == inFd) {
        ssize_t w =
            writeNoSigpipe(inFd, opts.stdinData.data() + written, opts.stdinData.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing the pipe is how the child sees the end of its input. A failed write, as when the
        // child has stopped reading, ends the input without failing the run.
        if (w < 0 || written == opts.stdinData.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(p.fd, buf, sizeof buf);
      // A hang-up also lands here, and read still returns buffered data before it gives 0.
      if (r <= 0) {
        if (p.fd == outPipe[0]) outOpen = false;
        if (p.fd == errPipe[0]) errOpen = false;
        continue;
      }
      (p.fd == outPipe[0] ? res.out : res.err).append(buf, static_cast<size_t>(r));
    }
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) res.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) res.status = 128 + WTERMSIG(st);
  return res;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl then holds the real path.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code remove_all reports failure without a filesystem exception, which must not
  // leave a destructor.
  std::filesystem::remove_all(path_, ec);
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

int FileMode(const std::string& path) {
  struct stat st;
  // stat follows links, so the mode is that of the target.
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace ks::test
