// Files and paths behind one OS-neutral interface: whole-file reads and writes, directory
// creation, renames, removals, file status and path joining. Nothing here throws; a failure
// is an Error whose text names the operation and the path ("open /x: no such file or
// directory") and whose FileError payload keeps the system's reason and error code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/secret.h"

namespace ks::platform {

// The payload of every file error: the failed operation, its path (and, for a rename, the
// second path), the system's reason as the messages of this program write it ("no such file
// or directory") and the system's own code for it. The code is a detail of the system (errno
// on POSIX, GetLastError on Windows): portable callers test notExist or show reason.
struct FileError {
  std::string op;
  std::string path;
  std::string path2;
  int code = 0;
  bool notExist = false;  // the file or a directory on its path does not exist
  std::string reason;
};

// Who may use a file or directory this program creates.
enum class Access {
  // Only the user running this program: permission bits 600 for a file and 700 for a
  // directory on POSIX; on Windows an access list, not inherited from the parent, that grants
  // this user alone full control.
  OwnerOnly,
  // Everyone may read, the owner alone may write: 644 for a file on POSIX; on Windows the
  // access list the parent directory passes on.
  Readable,
};

// True when e, or any error it wraps, is a file error saying the file does not exist.
bool IsNotExist(const Error& e);

// The system's text for one of its error codes (FileError::code) with its first letter
// lower-cased, as the messages of this program write it ("no such file or directory").
std::string SystemErrorText(int code);

// Makes path and any missing parents (like mkdir -p), each new one with the given access;
// directories that already exist are left as they are. Fails when path, or a parent,
// exists and is not a directory.
Status MakeDirs(const std::string& path, Access access);

// The payload of a read stopped at its bound: the file (or pipe, or device) gave more than
// limit bytes.
struct FileTooLarge {
  std::string path;
  size_t limit = 0;
};

// The error of a read stopped at its bound.
Error TooLargeError(const std::string& path, size_t limit);

// No bound on a read.
inline constexpr size_t kNoLimit = static_cast<size_t>(-1);

// The whole contents of a file. With a bound, reading stops once the file has given more
// than max bytes, so that something without an end (/dev/zero) costs no more than that:
// "read <path>: more than <max> bytes", a FileTooLarge error.
Result<std::string> ReadFile(const std::string& path, size_t max = kNoLimit);
// The same for a file that holds secrets, read into wiped memory only.
Result<SecretString> ReadSecretFile(const std::string& path, size_t max = kNoLimit);

// A file's bytes read into pages of this process's own, followed by at least the padding
// asked for in readable zero bytes (block parsers read a little past the end). The bytes are
// a copy, not a mapping of the file: another process that shortens or rewrites the file in
// place changes nothing here (a mapping would fault on pages cut off the file).
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view text() const { return {static_cast<const char*>(base_), size_}; }
  // Readable bytes from text().data() on: the text and then zeros.
  size_t capacity() const { return capacity_; }

 private:
  friend Result<std::shared_ptr<const MappedFile>> MapFile(const std::string& path, size_t padding);
  void* base_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes mapped in all
};

// Reads a file whole into fresh pages (errors as for ReadFile). A file that changes length
// while it is read gives the bytes that were there.
Result<std::shared_ptr<const MappedFile>> MapFile(const std::string& path, size_t padding);

// Creates path (failing when it exists) with the given access and writes data.
Status WriteFileExclusive(const std::string& path, std::string_view data, Access access);

// Creates or truncates path and writes data; the access applies when the file is created
// (an existing file keeps its own).
Status WriteFile(const std::string& path, std::string_view data, Access access);

// Removes a file or an empty directory. A missing path gives an IsNotExist error.
Status Remove(const std::string& path);

// Renames from to to, replacing an existing file at to in one step: a reader of to sees the
// old file or the new one, never neither. Where an open handle holds the replace up (on
// Windows a handle without FILE_SHARE_DELETE, or any handle where the file system has no POSIX
// rename), it is tried again for up to two seconds.
Status Rename(const std::string& from, const std::string& to);

// Flushes a directory's entries (after a rename into it) to the disk.
Status FsyncDir(const std::string& dir);

struct FileInfo {
  // Permission bits (07777) on POSIX; on Windows 0600, or 0400 for a read-only file (0700 and
  // 0500 for a directory).
  uint32_t mode = 0;
  bool isRegular = false;
  bool isDir = false;
  int64_t size = 0;
  // Owned by the user this program runs as (its effective user on POSIX; always on Windows).
  bool mine = true;
};

// The status of path, following symbolic links; a missing path gives an IsNotExist error.
Result<FileInfo> Stat(const std::string& path);
// True when path names something that exists (following symbolic links).
bool Exists(const std::string& path);

// The names in a directory (without "." and ".."), sorted by byte order.
Result<std::vector<std::string>> ListDir(const std::string& dir);

// An open file being written; closed when it dies.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& path() const { return path_; }
  bool isOpen() const { return fd_ >= 0; }

  // Writes all of data, continuing after short writes.
  Status WriteAll(std::string_view data);
  // Flushes the written data to the disk.
  Status Sync();
  // Closes the file; a failure of the close itself is reported.
  Status Close();

 private:
  friend Result<File> CreateTempNextTo(const std::string& target);
  File(intptr_t fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  intptr_t fd_ = -1;  // the OS handle
  std::string path_;
};

// Creates a new, empty, owner-only (Access::OwnerOnly) file next to target, named after it with
// ".tmp-" and a random hexadecimal suffix; the file did not exist before (exclusive create).
Result<File> CreateTempNextTo(const std::string& target);

// Path texts, with "/" as the separator (the platform's own separator is also accepted as
// input on systems that have another).

// Joins the non-empty elements with the separator and cleans the result; all empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> parts);
template <class... S>
std::string JoinPath(const S&... parts) {
  return JoinPath({std::string_view(parts)...});
}
// The shortest equivalent path by lexical processing: repeated separators and "." elements
// removed, "x/.." pairs removed, ".." at the root removed; "" gives ".". A leading "/" stays
// and a relative path stays relative.
std::string CleanPath(std::string_view path);
// All but the last element, cleaned ("a/b" -> "a", "b" -> ".", "/b" -> "/").
std::string DirName(std::string_view path);
// The last element, trailing separators removed ("a/b/" -> "b", "" -> ".", "/" -> "/").
std::string BaseName(std::string_view path);
// True when path is absolute.
bool IsAbsPath(std::string_view path);
// A relative path that names target when joined to base (both are cleaned first); fails
// when there is none, e.g. one path is absolute and the other relative, or base climbs out
// with "..": "Rel: can't make <target> relative to <base>".
Result<std::string> RelPath(std::string_view base, std::string_view target);

}  // namespace ks::platform
