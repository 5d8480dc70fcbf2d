// Files and paths on POSIX systems: thin wrappers over the system calls that retry on
// EINTR and turn failures into FileError values with the common "<op> <path>: <reason>" text.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/strings.h"
#include "platform/fs.h"
#include "platform/path_clean.h"

namespace ks::platform {

namespace {

// The only separator this file knows: a backslash is an ordinary character of a name here, so
// "a\b" is one element.
constexpr char kSeparator = '/';

bool isSeparator(char c) { return c == kSeparator; }

// Builds the Error for an operation on one path. The text is composed before op and reason are
// moved into the payload, so both must still be intact when Cat runs. Only ENOENT sets notExist,
// the flag IsNotExist looks for; ENOTDIR on a parent does not.
Error fileError(std::string op, const std::string& path, int errnum) {
  std::string reason = SystemErrorText(errnum);
  std::string text = Cat(op, " ", path, ": ", reason);
  return Error::Kind(std::move(text), FileError{std::move(op), path, "", errnum, errnum == ENOENT,
                                                std::move(reason)});
}

// The two-path form of fileError, for Rename: the text reads "rename a b: reason", and the second
// path goes into path2.
Error linkError(std::string op, const std::string& from, const std::string& to, int errnum) {
  std::string reason = SystemErrorText(errnum);
  std::string text = Cat(op, " ", from, " ", to, ": ", reason);
  return Error::Kind(std::move(text), FileError{std::move(op), from, to, errnum, errnum == ENOENT,
                                                std::move(reason)});
}

// These are the modes asked for at creation; the process umask can still clear bits, so 0644 under
// a umask of 077 gives a 0600 file.
mode_t fileMode(Access access) { return access == Access::OwnerOnly ? 0600 : 0644; }
mode_t dirMode(Access access) { return access == Access::OwnerOnly ? 0700 : 0755; }

// Opens path, starting over when a signal interrupts the call. On failure it returns -1 with errno
// still set by the last try, so callers must read errno before any other call. The mode matters
// only with O_CREAT.
int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of data to fd; returns 0 or the errno of the failed write.
int writeAll(int fd, std::string_view data) {
  // A write may take fewer bytes than offered; the view shrinks by what was taken until it is
  // empty. Empty data makes no system call and succeeds.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: report rather than spin
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Shared body of WriteFile and WriteFileExclusive, which differ only in flags: O_TRUNC empties an
// existing file, O_EXCL refuses one. After a failed write the file stays behind with whatever was
// written so far, and nothing is synced to the disk here.
Status writeNew(const std::string& path, std::string_view data, Access access, int flags) {
  int fd = openRetry(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, fileMode(access));
  if (fd < 0) return Fail(fileError("open", path, errno));
  int werr = writeAll(fd, data);
  // Closed before either error is looked at, so the descriptor is released on every path. When
  // both calls fail, the write error is the one reported.
  int cerr = ::close(fd) == 0 ? 0 : errno;
  if (werr != 0) return Fail(fileError("write", path, werr));
  if (cerr != 0 && cerr != EINTR) return Fail(fileError("close", path, cerr));
  return Ok();
}

// Creates path after its parents by recursing on ever shorter prefixes. For "/a/b/" the trailing
// separator is skipped (i = 4), the last element starts at j = 3, and the recursion gets "/a";
// there j is 1, so the root is not visited.
Status mkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  // This stat follows symbolic links, so a link to a directory counts as one. Any failure, not
  // just a missing path, falls through, and mkdir then supplies the reason to report.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(fileError("mkdir", path, ENOTDIR));
  }
  // Make the parent first: strip trailing separators, then the last element.
  size_t i = path.size();
  while (i > 0 && isSeparator(path[i - 1])) --i;
  size_t j = i;
  while (j > 0 && !isSeparator(path[j - 1])) --j;
  // With j at 0 the path is a single relative name, and at 1 its parent is the root: neither has a
  // parent to make. The prefix drops the separator, so it is strictly shorter and the recursion
  // ends.
  if (j > 1) {
    KS_CHECK(mkdirAll(path.substr(0, j - 1), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Kept now because the lstat below may overwrite errno, and the reason to report is that of
    // mkdir.
    int err = errno;
    // Made meanwhile by someone else, or a name like "a/." that already exists.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Fail(fileError("mkdir", path, err));
  }
  return Ok();
}

// Eight bytes as 16 hexadecimal digits, high half of each byte first: a byte of 0x0f gives "0f".
// CreateTempNextTo calls it anew for each attempt.
std::string hexSuffix() {
  unsigned char buf[8];
  size_t got = 0;
  while (got < sizeof buf) {
    // getrandom may return fewer bytes than asked or be interrupted, so the loop continues from
    // got. Any other error leaves got short, which is what selects the fallback below.
    ssize_t n = ::getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got < sizeof buf) {
    // No kernel random source: the exclusive create still keeps the name unique, so a
    // weaker mix of the process id and the clock is enough to make collisions rare.
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t v = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^
                 (static_cast<uint64_t>(::getpid()) << 40);
    for (size_t k = 0; k < sizeof buf; ++k) buf[k] = static_cast<unsigned char>(v >> (8 * k));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buf) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace

// Capital letters are lowered only when a small letter or other character follows: "No such file"
// becomes "no such file", while a text starting with an abbreviation in capitals keeps it.
std::string SystemErrorText(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer to the text, which may or may not be buf.
  std::string text = ::strerror_r(errnum, buf, sizeof buf);
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Status MakeDirs(const std::string& path, Access access) {
  // mkdir -p of nothing is refused up front with the reason for a missing path, so IsNotExist is
  // true for this error.
  if (path.empty()) return Fail(fileError("mkdir", path, ENOENT));
  return mkdirAll(path, dirMode(access));
}

namespace {

// Reads fd to its end into out, or until out holds more than max bytes; the error number of
// a failed read, else 0.
int readAll(int fd, std::string& out, size_t max) {
  char buf[16384];
  while (out.size() <= max) {
    // Up to one byte past max, so that a longer file shows itself.
    const size_t left = max - out.size();
    const size_t want = left >= sizeof buf ? sizeof buf : left + 1;
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
  }
  return 0;
}

// Rounds n up to a multiple of unit: with a unit of 4096, 4096 stays 4096 and 4097 becomes 8192.
size_t roundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

Result<std::string> ReadFile(const std::string& path, size_t max) {
  int fd = openRetry(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fileError("open", path, errno));
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > max) {
      ::close(fd);
      return Fail(TooLargeError(path, max));
    }
    out.reserve(static_cast<size_t>(st.st_size));
  }
  int err = readAll(fd, out, max);
  ::close(fd);
  if (err != 0) return Fail(fileError("read", path, err));
  if (out.size() > max) return Fail(TooLargeError(path, max));
  return out;
}

Result<SecretString> ReadSecretFile(const std::string& path, size_t max) {
  int fd = openRetry(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fileError("open", path, errno));
  // Read straight into the wiped buffer: no other buffer ever holds the bytes.
  SecretString out;
  // One byte past the bound tells a file longer than max.
  const size_t cap = max == kNoLimit ? max : max + 1;
  size_t room = 4096;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > max) {
      ::close(fd);
      return Fail(TooLargeError(path, max));
    }
    room = static_cast<size_t>(st.st_size) + 1;
  }
  room = std::min(room, cap);
  int err = 0;
  for (;;) {
    const size_t used = out.size();
    if (used == cap) break;
    if (used == room) room = room > cap / 2 ? cap : room * 2;
    out.resize(room);
    ssize_t n = ::read(fd, out.data() + used, room - used);
    if (n < 0) {
      out.resize(used);
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    out.resize(used + static_cast<size_t>(n));
    if (n == 0) break;
  }
  ::close(fd);
  if (err != 0) return Fail(fileError("read", path, err));
  if (out.size() > max) return Fail(TooLargeError(path, max));
  return out;
}

MappedFile::~MappedFile() {
  // munmap needs the whole mapped length, not the length of the text. A default-made object has no
  // pages, and copying is deleted, so the pages are released once.
  if (base_ != nullptr) ::munmap(base_, capacity_);
}

Result<std::shared_ptr<const MappedFile>> MapFile(const std::string& path, size_t padding) {
  int fd = openRetry(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fileError("open", path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(fileError("stat", path, err));
  }
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  auto m = std::make_shared<MappedFile>();
  if (S_ISREG(st.st_mode)) {
    // Zeroed pages for the size the file has now plus the padding, and the file read into
    // them: the copy never faults, whatever happens to the file afterwards. The pages are
    // made present in one go (MAP_POPULATE), not one fault per page as the read fills them.
    const size_t size = static_cast<size_t>(st.st_size);
    const size_t total = roundUp(size + padding + 1, page);
    void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (base == MAP_FAILED) {
      int err = errno;
      ::close(fd);
      return Fail(fileError("mmap", path, err));
    }
    size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(fd, static_cast<char*>(base) + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::munmap(base, total);
        ::close(fd);
        return Fail(fileError("read", path, err));
      }
      if (n == 0) break;  // shortened since the stat: what was there
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    m->base_ = base;
    m->size_ = got;
    m->capacity_ = total;
    return m;
  }
  // A pipe or device: read it whole into zeroed pages of our own.
  std::string text;
  int err = readAll(fd, text, kNoLimit);
  ::close(fd);
  if (err != 0) return Fail(fileError("read", path, err));
  const size_t total = roundUp(text.size() + padding + 1, page);
  void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return Fail(fileError("mmap", path, errno));
  if (!text.empty()) std::memcpy(base, text.data(), text.size());
  m->base_ = base;
  m->size_ = text.size();
  m->capacity_ = total;
  return m;
}

Status WriteFileExclusive(const std::string& path, std::string_view data, Access access) {
  // O_EXCL with O_CREAT makes the check and the creation one step; an existing name, even a
  // dangling symbolic link, fails with EEXIST.
  return writeNew(path, data, access, O_EXCL);
}

Status WriteFile(const std::string& path, std::string_view data, Access access) {
  return writeNew(path, data, access, O_TRUNC);
}

// Tries the path as a file, then as a directory, without a stat that could be out of date by the
// time of the removal. A directory that is not empty fails with the reason from rmdir; for a plain
// file rmdir says ENOTDIR, so the reason from unlink stands.
Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Ok();
  int err = errno;
  if (::rmdir(path.c_str()) == 0) return Ok();
  // Both failed: the rmdir reason is the better one unless the path is not a directory.
  if (errno != ENOTDIR) err = errno;
  return Fail(fileError("remove", path, err));
}

Status Rename(const std::string& from, const std::string& to) {
  // rename swaps the name in one step but works only within one file system. It flushes nothing:
  // for the result to survive a crash, sync the file before and call FsyncDir on the directory
  // after.
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(linkError("rename", from, to, errno));
  return Ok();
}

Status FsyncDir(const std::string& dir) {
  // O_DIRECTORY makes the open fail with ENOTDIR when dir is some other kind of file.
  int fd = openRetry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(fileError("open", dir, errno));
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // Saved before close, which may change errno.
  int err = rc == 0 ? 0 : errno;
  ::close(fd);
  if (err != 0) return Fail(fileError("sync", dir, err));
  return Ok();
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(fileError("stat", path, errno));
  FileInfo info;
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  info.isRegular = S_ISREG(st.st_mode);
  info.isDir = S_ISDIR(st.st_mode);
  info.size = static_cast<int64_t>(st.st_size);
  info.mine = st.st_uid == ::geteuid();
  return info;
}

bool Exists(const std::string& path) {
  struct stat st;
  // False covers every failure of stat, so a dangling link or a parent that may not be searched
  // also reads as not existing.
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::vector<std::string>> ListDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(fileError("open", dir, errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on every pass because the work in the loop may have set it.
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return Fail(fileError("readdirent", dir, err));
      break;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    // Copies the name: the view points into the entry, which the next readdir may overwrite.
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- File ----

File::~File() {
  // A failure of this close is lost; callers that need to know about it must call Close first.
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // Leaves exactly one owner of the descriptor; without this both destructors would close the same
  // number.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // A self-move would otherwise close the descriptor it is about to keep. The file held before is
  // closed without a report.
  if (this != &other) {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Status File::WriteAll(std::string_view data) {
  // After Close or a move the object has no descriptor, and WriteAll, Sync and Close all answer
  // with EBADF instead of making a system call.
  if (fd_ < 0) return Fail(fileError("write", path_, EBADF));
  if (int err = writeAll(static_cast<int>(fd_), data); err != 0)
    return Fail(fileError("write", path_, err));
  return Ok();
}

Status File::Sync() {
  if (fd_ < 0) return Fail(fileError("sync", path_, EBADF));
  int rc;
  do {
    rc = ::fsync(static_cast<int>(fd_));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(fileError("sync", path_, errno));
  return Ok();
}

Status File::Close() {
  if (fd_ < 0) return Fail(fileError("close", path_, EBADF));
  int fd = static_cast<int>(fd_);
  // Cleared before the close, so that neither a second Close nor the destructor can close the
  // number again after another open has been given it.
  fd_ = -1;
  // The descriptor is gone even when close fails; EINTR does not mean the data was lost.
  if (::close(fd) != 0 && errno != EINTR) return Fail(fileError("close", path_, errno));
  return Ok();
}

// Placing the file beside target keeps both on one file system under normal mounts, which a later
// Rename over target needs. The caller owns the file and must rename or remove it: closing a File
// does not delete it.
Result<File> CreateTempNextTo(const std::string& target) {
  int lastErr = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = Cat(target, ".tmp-", hexSuffix());
    int fd = openRetry(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
      lastErr = errno;
      // Only a name collision is worth another attempt with a new suffix; any other failure, such
      // as a missing directory, would repeat and is returned at once.
      if (lastErr == EEXIST) continue;
      return Fail(fileError("open", name, lastErr));
    }
    File f(fd, std::move(name));
    // The umask may only take bits away, but make the mode exact all the same.
    if (::fchmod(fd, 0600) != 0) {
      int err = errno;
      // Copied first, because the assignment on the next line closes the descriptor and replaces
      // the path held by f.
      std::string path = f.path();
      f = File();
      ::unlink(path.c_str());
      return Fail(fileError("chmod", path, err));
    }
    return f;
  }
  return Fail(fileError("open", Cat(target, ".tmp-*"), lastErr));
}

// ---- paths ----

std::string CleanPath(std::string_view path) { return CleanSeparated(path, "/"); }

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view p : parts) {
    // Skipping empty parts keeps a relative join relative: "" and "a" give "a", not "/a". Doubled
    // separators, as from "a" and "/b", are removed by CleanPath.
    if (p.empty()) continue;
    if (any) joined.push_back(kSeparator);
    joined.append(p);
    any = true;
  }
  if (!any) return "";
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  // Keeps the separator in the prefix so that "/b" leaves "/" and not ""; CleanPath drops it
  // elsewhere. For "a/b/" the last element is empty, so the result is "a/b".
  return CleanPath(path.substr(0, i));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  // Nothing is left only when the path was all separators; the empty path has already returned
  // ".".
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

bool IsAbsPath(std::string_view path) { return !path.empty() && isSeparator(path[0]); }

Result<std::string> RelPath(std::string_view basePath, std::string_view targetPath) {
  std::string base = CleanPath(basePath);
  std::string targ = CleanPath(targetPath);
  // Needed for more than speed: with equal paths the loop below would never find a differing
  // element and never end.
  if (targ == base) return std::string(".");
  // The current directory contributes no element to climb out of, so it is treated as an empty
  // base.
  if (base == ".") base.clear();
  auto cannot = [&] {
    return Fail(Cat("Rel: can't make ", targetPath, " relative to ", basePath));
  };
  const bool baseRooted = !base.empty() && isSeparator(base[0]);
  const bool targRooted = !targ.empty() && isSeparator(targ[0]);
  if (baseRooted != targRooted) return cannot();
  // Move [b0, bi) and [t0, ti) to the first elements that differ.
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && !isSeparator(base[bi])) ++bi;
    while (ti < tl && !isSeparator(targ[ti])) ++ti;
    // Compares whole elements, so "/ab" and "/a" share only the root. With base "/a/b/c" and
    // target "/a/d" the loop stops at b0 = t0 = 3, on "b" against "d".
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0))
      break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Going back down from a ".." in base would need the name of a directory that the text does not
  // give. A ".." shared by both paths has already been passed.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // Elements of base are left: go up over each of them before going down.
    size_t seps = static_cast<size_t>(
        std::count(base.begin() + static_cast<ptrdiff_t>(b0), base.end(), kSeparator));
    // One ".." for the first element left and one more per separator: "b/c" gives "../..", and the
    // rest of the target makes it "../../d".
    std::string out = "..";
    for (size_t k = 0; k < seps; ++k) {
      out.push_back(kSeparator);
      out += "..";
    }
    if (t0 != tl) {
      out.push_back(kSeparator);
      out.append(targ, t0);
    }
    return out;
  }
  // Base is a whole prefix of target, so the remainder is the answer: "/a" and "/a/b" give "b".
  return targ.substr(t0);
}

}  // namespace ks::platform
