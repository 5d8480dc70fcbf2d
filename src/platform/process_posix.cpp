// Child programs on POSIX systems: posix_spawnp with an explicit environment, waitpid, and
// the SIGINT disposition of this process and of its children.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "base/strings.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/process.h"

extern char** environ;

namespace ks::platform {

namespace {

// The signals that ask a process to end, which RunProgram passes on to its child.
constexpr int kForwarded[] = {SIGTERM, SIGHUP, SIGQUIT};

// The running child of RunProgram, for the forwarding handler; 0 when there is none.
volatile sig_atomic_t gChild = 0;

void forwardToChild(int sig) {
  const int saved = errno;
  if (gChild > 0) ::kill(static_cast<pid_t>(gChild), sig);
  errno = saved;
}

// While a child runs, SIGTERM, SIGHUP and SIGQUIT sent to this process go to the child, whose
// end this process then waits for: a supervisor (or the kernel, when this process is PID 1,
// which gets no default signal handling) stops the child through it. A signal this process
// was started ignoring stays ignored, and the child inherits that as before.
class Forwarding {
 public:
  // Blocks the signals until Start, so none is lost between the spawn and gChild being set.
  Forwarding() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kForwarded) sigaddset(&set, sig);
    blocked_ = sigprocmask(SIG_BLOCK, &set, &oldMask_) == 0;
  }
  ~Forwarding() {
    gChild = 0;
    for (size_t i = 0; i < std::size(kForwarded); ++i) {
      if (installed_[i]) sigaction(kForwarded[i], &old_[i], nullptr);
    }
    if (blocked_) sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  Forwarding(const Forwarding&) = delete;
  Forwarding& operator=(const Forwarding&) = delete;

  // The mask the child starts with: this process's mask from before.
  const sigset_t* ChildMask() const { return blocked_ ? &oldMask_ : nullptr; }

  void Start(pid_t child) {
    gChild = child;
    struct sigaction fwd {};
    fwd.sa_handler = &forwardToChild;
    sigemptyset(&fwd.sa_mask);
    for (size_t i = 0; i < std::size(kForwarded); ++i) {
      struct sigaction old {};
      if (sigaction(kForwarded[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      if (sigaction(kForwarded[i], &fwd, &old_[i]) == 0) installed_[i] = true;
    }
    if (blocked_) {
      sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
      blocked_ = false;
    }
  }

 private:
  sigset_t oldMask_{};
  bool blocked_ = false;
  struct sigaction old_[std::size(kForwarded)]{};
  bool installed_[std::size(kForwarded)] = {};
};

// True once IgnoreInterrupt has replaced a SIGINT disposition that was not "ignore": the
// children started afterwards get the default disposition back.
bool gRestoreInterruptInChild = false;

Error startError(const std::string& program, int errnum) {
  bool searched = program.find('/') == std::string::npos;
  bool notFound = searched && errnum == ENOENT;
  std::string text;
  if (notFound) {
    text = Cat("exec: ", text::Quote(program), ": executable file not found in $PATH");
  } else if (searched) {
    text = Cat("exec: ", text::Quote(program), ": ", SystemErrorText(errnum));
  } else {
    text = Cat("fork/exec ", program, ": ", SystemErrorText(errnum));
  }
  return Error::Kind(std::move(text), StartError{program, errnum, notFound});
}

// Owns the set-up objects of one posix_spawnp call.
class SpawnAttrs {
 public:
  SpawnAttrs() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttrs() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;

  // Returns 0 or an error number.
  int DefaultInterrupt() {
    if (!ok_) return ENOMEM;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    if (int rc = posix_spawnattr_setsigdefault(&attr_, &set); rc != 0) return rc;
    flags_ |= POSIX_SPAWN_SETSIGDEF;
    return posix_spawnattr_setflags(&attr_, flags_);
  }
  // The child starts with this signal mask. Returns 0 or an error number.
  int Mask(const sigset_t* mask) {
    if (!ok_) return ENOMEM;
    if (mask == nullptr) return 0;
    flags_ |= POSIX_SPAWN_SETSIGMASK;
    if (int rc = posix_spawnattr_setsigmask(&attr_, mask); rc != 0) return rc;
    return posix_spawnattr_setflags(&attr_, flags_);
  }
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  short flags_ = 0;
  bool ok_ = false;
};

// NUL-terminated pointer arrays over a list of texts, as exec wants them.
template <class Text>
std::vector<char*> pointers(const std::vector<Text>& list) {
  std::vector<char*> out;
  out.reserve(list.size() + 1);
  for (const Text& s : list) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  if (environ == nullptr) return out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

void IgnoreInterrupt() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  struct sigaction old {};
  if (sigaction(SIGINT, &ign, &old) != 0) return;
  if (old.sa_handler != SIG_IGN) gRestoreInterruptInChild = true;
}

namespace {

template <class Text>
Result<int> runProgram(const std::vector<std::string>& argv, const std::vector<Text>& env) {
  if (argv.empty()) return Fail("exec: no command");
  SpawnAttrs attrs;
  if (!attrs.ok()) return Fail(startError(argv[0], ENOMEM));
  if (gRestoreInterruptInChild) {
    if (int rc = attrs.DefaultInterrupt(); rc != 0) return Fail(startError(argv[0], rc));
  }
  Forwarding forwarding;
  if (int rc = attrs.Mask(forwarding.ChildMask()); rc != 0) return Fail(startError(argv[0], rc));
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), nullptr, attrs.get(), args.data(), envp.data());
  if (rc != 0) return Fail(startError(argv[0], rc));
  forwarding.Start(pid);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Cat("wait ", argv[0], ": ", SystemErrorText(errno)));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<int> RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return runProgram(argv, env);
}

Result<int> RunProgram(const std::vector<std::string>& argv, const std::vector<SecretString>& env) {
  return runProgram(argv, env);
}

}  // namespace ks::platform
