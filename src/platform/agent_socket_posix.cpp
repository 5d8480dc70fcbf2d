// The agent's socket, signals and process hardening on POSIX systems (Linux first: peer
// credentials come from SO_PEERCRED there, from getpeereid elsewhere).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/strings.h"
#include "base/text.h"
#include "platform/agent_socket.h"
#include "platform/fs.h"

namespace ks::platform {

namespace {

// Opens an owner-only Unix-domain socket, takes connections from the same user, and lets one poll
// loop watch them together with signals. Listen checks the directory, clears a dead socket, binds,
// and records the new file's device and inode, which Close compares before removing it. Accept
// hands out non-blocking handles for ReadSome and WriteSome, where nullopt means "try again after
// Poll". Signals take another path: the handler sets a flag and writes a byte to a pipe, Poll sees
// the pipe's read end, and Take drains it and reads the flags. Install must therefore run before
// signals can reach the loop.
int fdOf(Handle h) { return static_cast<int>(h); }

// Takes the error number as an argument so that callers can save errno before a clean-up call
// changes it. The message escapes the path, while FileError keeps it raw together with a flag for
// ENOENT.
Error sysError(std::string_view what, const std::string& path, int errnum) {
  return Error::Kind(
      Cat(what, " ", text::Escape(path), ": ", SystemErrorText(errnum)),
      FileError{std::string(what), path, "", errnum, errnum == ENOENT, SystemErrorText(errnum)});
}

// The user at the other end of a connected local socket.
bool peerUID(int fd, uid_t& uid) {
#if defined(__linux__)
  struct ucred cred {};
  socklen_t len = sizeof cred;
  // A length other than the full structure counts as failure, so a partly filled uid is not used.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return false;
  uid = cred.uid;
  return true;
#else
  gid_t gid;
  return ::getpeereid(fd, &uid, &gid) == 0;
#endif
}

bool setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The path must leave room for a final NUL, which the memset supplies: with a 108-byte sun_path,
// 107 bytes fit and 108 are refused. An embedded NUL is refused because the system would stop
// there and use a different path from the one checked.
bool fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos)
    return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Whether something answers on the socket at path.
bool answers(const sockaddr_un& addr) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: treat it as alive and leave it alone
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  // Only a refused connection or a vanished file proves that nobody listens. Other errors, such as
  // EACCES, count as an answer, so Listen leaves the file in place.
  return rc == 0 || (err != ECONNREFUSED && err != ENOENT);
}

// The directory that will hold the socket: made owner-only when missing; an existing one
// must belong to this user and admit nobody else.
Status checkDirectory(const std::string& dir) {
  // lstat does not follow links, so a symbolic link to a directory fails the S_ISDIR test below.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return Fail(sysError("stat", dir, errno));
    KS_CHECK(MakeDirs(dir, Access::OwnerOnly));
    // Looked up again after creation, so the owner and mode tests also cover a directory just
    // made, or one that another process made first.
    if (::lstat(dir.c_str(), &st) != 0) return Fail(sysError("stat", dir, errno));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(Cat("「", text::Escape(dir), "」不是資料夾"));
  // The mask 077 picks the group and other bits: 0700 gives 0 and passes, 0750 gives 050 and is
  // refused.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return Fail(Cat("「", text::Escape(dir), "」必須是只有自己能進入的資料夾（權限 700）"));
  }
  return Ok();
}

}  // namespace

void CloseHandle(Handle h) {
  if (h != kNoHandle) ::close(fdOf(h));
}

Result<LocalListener> LocalListener::Listen(const std::string& path) {
  sockaddr_un addr;
  if (!fillAddress(path, addr)) return Fail(Cat("socket 路徑太長或無效：", text::Escape(path)));
  std::string dir = DirName(path);
  KS_CHECK(checkDirectory(dir));

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      return Fail(Cat("「", text::Escape(path), "」已經存在，而且不是 agent 的 socket"));
    }
    if (answers(addr)) return Fail(Cat("「", text::Escape(path), "」已經有 agent 在使用"));
    // ENOENT is accepted because the stale file may disappear between the check and this call; the
    // path is free either way.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return Fail(sysError("remove", path, errno));
  } else if (errno != ENOENT) {
    return Fail(sysError("stat", path, errno));
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(sysError("socket", path, errno));
  LocalListener l;
  // From here the listener's destructor closes the descriptor on an early return. path_ stays
  // empty until bind succeeds, so a failed bind cannot lead Close to a file it did not make.
  l.fd_ = fd;
  // The socket is made with no permissions for anyone else from the start; the directory
  // already keeps others out.
  const mode_t old = ::umask(0177);
  const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bindErr = errno;
  ::umask(old);
  if (rc != 0) return Fail(sysError("bind", path, bindErr));
  l.path_ = path;
  if (::lstat(path.c_str(), &st) != 0) return Fail(sysError("stat", path, errno));
  l.dev_ = static_cast<uint64_t>(st.st_dev);
  l.ino_ = static_cast<uint64_t>(st.st_ino);
  if (::chmod(path.c_str(), 0600) != 0) return Fail(sysError("chmod", path, errno));
  if (::listen(fd, 64) != 0) return Fail(sysError("listen", path, errno));
  if (!setNonBlocking(fd)) return Fail(sysError("fcntl", path, errno));
  return l;
}

LocalListener::LocalListener(LocalListener&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), dev_(o.dev_), ino_(o.ino_) {
  o.fd_ = kNoHandle;
  o.path_.clear();
}

// The old socket is closed and its file removed before the new values come in; without the self
// test, that would destroy the listener being assigned. Clearing the source's path keeps its
// destructor away from the file.
LocalListener& LocalListener::operator=(LocalListener&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    dev_ = o.dev_;
    ino_ = o.ino_;
    o.fd_ = kNoHandle;
    o.path_.clear();
  }
  return *this;
}

LocalListener::~LocalListener() { Close(); }

// An empty path_ means there is no file to remove, and kNoHandle means nothing to close, which is
// what makes a second call or a moved-from listener harmless.
void LocalListener::Close() {
  if (!path_.empty()) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == dev_ &&
        static_cast<uint64_t>(st.st_ino) == ino_) {
      ::unlink(path_.c_str());
    }
    path_.clear();
  }
  CloseHandle(fd_);
  fd_ = kNoHandle;
}

Result<std::optional<LocalListener::Accepted>> LocalListener::Accept() {
  int fd;
  do {
    fd = ::accept4(fdOf(fd_), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A connection that went away before it was taken, or running out of descriptors,
    // leaves the listener as it is.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EMFILE ||
        errno == ENFILE || errno == ENOBUFS || errno == ENOMEM || errno == EPROTO) {
      return std::optional<Accepted>();
    }
    return Fail(sysError("accept", path_, errno));
  }
  uid_t uid = 0;
  // Failing to learn the peer's user is treated like a different user.
  if (!peerUID(fd, uid) || uid != ::geteuid()) {
    ::close(fd);
    return std::optional<Accepted>(Accepted{kNoHandle, true});
  }
  return std::optional<Accepted>(Accepted{fd, false});
}

// buf must not be empty: a read of zero bytes returns 0, which callers take for a closed peer.
Result<std::optional<size_t>> ReadSome(Handle h, std::span<uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::read(fdOf(h), buf.data(), buf.size());
    if (n >= 0) return std::optional<size_t>(static_cast<size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<size_t>();
    return Fail(Cat("read: ", SystemErrorText(errno)));
  }
}

Result<std::optional<size_t>> WriteSome(Handle h, std::span<const uint8_t> data) {
  for (;;) {
    // May take only part of data, for example 10 of 30 bytes; the caller must keep the rest.
    // MSG_NOSIGNAL turns a vanished peer into EPIPE.
    const ssize_t n = ::send(fdOf(h), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return std::optional<size_t>(static_cast<size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<size_t>();
    return Fail(Cat("write: ", SystemErrorText(errno)));
  }
}

Status Poll(std::span<PollItem> items, int timeoutMs) {
  std::vector<pollfd> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // poll skips negative descriptors, so an item with kNoHandle stays in the list but reports
    // nothing.
    fds[i].fd = fdOf(items[i].handle);
    fds[i].events =
        static_cast<short>((items[i].wantRead ? POLLIN : 0) | (items[i].wantWrite ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  const int rc = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
  for (size_t i = 0; i < items.size(); ++i) {
    // On a timeout or error the results are cleared, so flags from an earlier round do not linger.
    const short r = rc > 0 ? fds[i].revents : 0;
    items[i].readable = (r & POLLIN) != 0;
    items[i].writable = (r & POLLOUT) != 0;
    // A hang-up with input pending is reported as readable only, so the last bytes can be read
    // before the end is seen.
    items[i].failed = (r & (POLLERR | POLLNVAL)) != 0 || ((r & POLLHUP) != 0 && (r & POLLIN) == 0);
  }
  if (rc < 0 && errno != EINTR) return Fail(Cat("poll: ", SystemErrorText(errno)));
  return Ok();
}

namespace {

std::atomic<int> gSignalPipe{-1};
std::atomic<bool> gStop{false};
std::atomic<bool> gReload{false};

void onSignal(int sig) {
  // The handler can run between a failed call and the test of its errno, so the value is put back
  // at the end.
  const int saved = errno;
  if (sig == SIGHUP) {
    gReload = true;
  } else {
    gStop = true;
  }
  const int fd = gSignalPipe.load();
  if (fd >= 0) {
    const char b = 1;
    // The flag is set before this write, so a woken loop finds it. A full pipe loses nothing: it
    // is already readable.
    [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

Result<SignalWatch> SignalWatch::Install() {
  int p[2];
  // Non-blocking on both ends: the handler must not stall on a full pipe, and the drain loop in
  // Take ends when the pipe is empty.
  if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) return Fail(Cat("pipe: ", SystemErrorText(errno)));
  gSignalPipe = p[1];
  SignalWatch w;
  w.readFd_ = p[0];
  // sa_flags stays zero, without SA_RESTART, so blocking calls can return EINTR.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(sig, &sa, nullptr) != 0)
      return Fail(Cat("sigaction: ", SystemErrorText(errno)));
  }
  ::signal(SIGPIPE, SIG_IGN);
  return w;
}

SignalWatch::SignalWatch(SignalWatch&& o) noexcept : readFd_(o.readFd_) { o.readFd_ = kNoHandle; }

SignalWatch& SignalWatch::operator=(SignalWatch&& o) noexcept {
  if (this != &o) {
    CloseHandle(readFd_);
    readFd_ = o.readFd_;
    o.readFd_ = kNoHandle;
  }
  return *this;
}

SignalWatch::~SignalWatch() {
  // The handlers stay; the write end stays open for them (one watch per process).
  CloseHandle(readFd_);
}

SignalWatch::Signal SignalWatch::Take() {
  uint8_t buf[64];
  // Drains before reading the flags. A signal landing in between leaves its byte behind and costs
  // at most an extra wake-up; the reverse order could swallow the byte and leave a flag unnoticed.
  while (readFd_ != kNoHandle && ::read(fdOf(readFd_), buf, sizeof buf) > 0) {
  }
  if (gStop.exchange(false)) {
    gReload = false;
    return Signal::Stop;
  }
  if (gReload.exchange(false)) return Signal::Reload;
  return Signal::None;
}

Result<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(sysError("stat", path, errno));
  FileStamp s;
  s.dev = static_cast<uint64_t>(st.st_dev);
  s.ino = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<int64_t>(st.st_size);
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005.
  s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

void ProtectProcess() {
  // Zeroes both the soft and the hard limit, so an unprivileged process cannot raise it again.
  struct rlimit none {};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace ks::platform
