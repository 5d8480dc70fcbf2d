// Owner-only in-place file writes on POSIX systems: open with O_CREAT and mode 600, then
// fchmod and ftruncate on the open descriptor, so the checks and the write hit one file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/strings.h"
#include "platform/fs.h"
#include "platform/owner_file.h"

namespace ks::platform {

namespace {

Error ownerFileError(std::string op, const std::string& path, int errnum) {
  std::string reason = SystemErrorText(errnum);
  std::string text = Cat(op, " ", path, ": ", reason);
  return Error::Kind(std::move(text), FileError{std::move(op), path, "", errnum, errnum == ENOENT,
                                                std::move(reason)});
}

int openRetry(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Error ownedByAnotherError(const std::string& path) {
  return Error::Kind(Cat("open ", path, ": owned by another user"),
                     FileError{"open", path, "", EPERM, false, "owned by another user"});
}

// Someone else's file, pipe or terminal is left alone: as root the write would otherwise put
// secrets where its owner reads them, and another user's pipe hands them to its reader. The
// system's character devices (/dev/null, /dev/tty), which belong to root, are no one's.
bool ownedByAnother(const struct stat& st) {
  if (st.st_uid == ::geteuid()) return false;
  return !(S_ISCHR(st.st_mode) && st.st_uid == 0);
}

// Closes the descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Status WriteOwnerOnly(const std::string& path, std::string_view data) {
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  // Checked before the open too: opening another user's pipe would wait for its reader.
  if (struct stat before; ::stat(path.c_str(), &before) == 0 && ownedByAnother(before)) {
    return Fail(ownedByAnotherError(path));
  }
  // Tell a file made now from one that was there: only a new file gets exactly 600.
  bool created = true;
  int fd = openRetry(path, kFlags | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = openRetry(path, kFlags, 0);
    // A symbolic link to a file that does not exist yet: create the file it names.
    if (fd < 0 && errno == ENOENT) {
      created = true;
      fd = openRetry(path, kFlags | O_CREAT, 0600);
    }
  }
  if (fd < 0) return Fail(ownerFileError("open", path, errno));
  FdCloser closer{fd};

  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(ownerFileError("stat", path, errno));
  // The opened file is what is written: a path swapped after the first check is caught here.
  if (ownedByAnother(st)) return Fail(ownedByAnotherError(path));
  if (S_ISREG(st.st_mode)) {
    mode_t want = created ? 0600 : (st.st_mode & 0700);
    if ((st.st_mode & 07777) != want && ::fchmod(fd, want) != 0) {
      return Fail(ownerFileError("chmod", path, errno));
    }
    if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
      return Fail(ownerFileError("truncate", path, errno));
    }
  }

  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ownerFileError("write", path, errno));
    }
    if (n == 0) return Fail(ownerFileError("write", path, EIO));
    data.remove_prefix(static_cast<size_t>(n));
  }
  closer.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) return Fail(ownerFileError("close", path, errno));
  return Ok();
}

}  // namespace ks::platform
