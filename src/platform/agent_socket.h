// What a local agent process needs from the system: a listening Unix-domain socket that only
// its own user can reach, non-blocking reads and writes on the connections it accepts, a
// wait on several of them at once, the stop and reload signals, and a cheap test of whether
// a file was replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace ks::platform {

// An OS handle of a socket or pipe (a file descriptor on POSIX).
using Handle = intptr_t;
inline constexpr Handle kNoHandle = -1;

// Closes a handle; kNoHandle is ignored.
void CloseHandle(Handle h);

// A listening stream socket at a path in the file system. Listen puts it inside a directory
// that only this user may enter (made with mode 700 when missing; an existing one with
// permissions for others is refused) and gives it mode 600. Something already at the path is
// replaced only when it is a socket of this user that nobody answers on (left behind by an
// agent that did not stop cleanly); a live socket or anything else is refused. The socket
// file is removed when the listener dies, unless another has taken its place meanwhile.
class LocalListener {
 public:
  static Result<LocalListener> Listen(const std::string& path);

  LocalListener() = default;
  LocalListener(LocalListener&& o) noexcept;
  LocalListener& operator=(LocalListener&& o) noexcept;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;
  ~LocalListener();

  Handle handle() const { return fd_; }
  const std::string& path() const { return path_; }

  // One waiting connection, made non-blocking; nullopt when none is waiting. A connection
  // whose peer runs as another user is closed at once and given back as refused.
  struct Accepted {
    Handle handle = kNoHandle;  // kNoHandle when refused
    bool refused = false;
  };
  Result<std::optional<Accepted>> Accept();

  // Closes the socket and removes its file (see above). Idempotent.
  void Close();

 private:
  Handle fd_ = kNoHandle;
  std::string path_;
  uint64_t dev_ = 0, ino_ = 0;  // the socket file this listener made
};

// Reads what is available into buf: the count (0 when the peer closed), or nullopt when
// nothing is waiting.
Result<std::optional<size_t>> ReadSome(Handle h, std::span<uint8_t> buf);
// Writes what the socket takes now: the count, or nullopt when it takes nothing now. A peer
// that went away is an error, never a signal.
Result<std::optional<size_t>> WriteSome(Handle h, std::span<const uint8_t> data);

// One handle to wait on and what happened to it.
struct PollItem {
  Handle handle = kNoHandle;
  bool wantRead = true;
  bool wantWrite = false;
  bool readable = false;  // out: data (or the end of it) can be read
  bool writable = false;  // out
  bool failed = false;    // out: hung up or in error
};
// Waits until one of the items is ready or timeoutMs passes (-1: no limit); an interrupted
// wait returns early with nothing ready.
Status Poll(std::span<PollItem> items, int timeoutMs);

// SIGINT and SIGTERM (stop) and SIGHUP (reload) turned into readable bytes on a handle, so a
// poll loop sees them; SIGPIPE is ignored from then on. One per process.
class SignalWatch {
 public:
  enum class Signal { None, Stop, Reload };
  static Result<SignalWatch> Install();

  SignalWatch() = default;
  SignalWatch(SignalWatch&& o) noexcept;
  SignalWatch& operator=(SignalWatch&& o) noexcept;
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch();

  Handle handle() const { return readFd_; }
  // The signals that arrived since the last call: Stop wins over Reload; None when none did.
  Signal Take();

 private:
  Handle readFd_ = kNoHandle;
};

// Identifies one version of a file cheaply: device, inode, size and modification time.
struct FileStamp {
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtimeNs = 0, ctimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at path (not following a final symbolic link); IsNotExist when missing.
Result<FileStamp> StampOf(const std::string& path);

// Hardening for a process that holds private keys for long: a core size limit of zero, so
// that no core dump is written on any system. (On Linux every command is already kept out of
// core dumps and out of other processes' reach at start: KeepOutOfCoreDumps.) Best effort.
void ProtectProcess();

}  // namespace ks::platform
