// Files and paths on Windows: the wide-character file calls with UTF-8 paths converted at
// this boundary, failures as FileError values with the common "<op> <path>: <reason>" text,
// owner-only files and directories through a protected access list, and the path texts of
// winpath.
// windows.h comes first (through windows_support.h): the other system headers need it.
#include "platform/windows_support.h"
// (keep this order)
#include <bcrypt.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "base/strings.h"
#include "platform/fs.h"
#include "platform/winpath.h"

namespace ks::platform {

using win::FileErrorOf;
using win::LinkErrorOf;
using win::UniqueHandle;
using win::Wide;

namespace {

// Lets others read, write, delete or rename the file while a handle from here is open; leaving a
// flag out would make such opens fail with a sharing violation.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Both separators are accepted, since Windows takes either in a path. Used by mkdirAll to find the
// parent.
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Returns INVALID_HANDLE_VALUE on failure, with the reason in GetLastError; callers put the result
// in a UniqueHandle. A directory cannot be opened this way, so reading one fails at "open".
HANDLE openForRead(const std::string& path) {
  return ::CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes all of data; 0 or the failure's code.
DWORD writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    // The system call counts in 32 bits, so larger data goes out in pieces of at most 1 GiB: 3 GiB
    // takes at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD wrote = 0;
    // The leading :: is needed: inside this namespace a plain WriteFile means the function from
    // fs.h. The same holds for ReadFile.
    if (!::WriteFile(h, data.data(), chunk, &wrote, nullptr)) return ::GetLastError();
    // A successful call that took nothing would repeat forever, so it is turned into an error.
    if (wrote == 0) return ERROR_WRITE_FAULT;
    data.remove_prefix(wrote);
  }
  return 0;
}

// Reads h to its end, or until it has given more than max bytes, handing each piece to sink;
// 0 or the failure's code.
template <class Sink>
DWORD readAll(HANDLE h, Sink&& sink, size_t max = kNoLimit) {
  char buf[16384];
  size_t total = 0;
  while (total <= max) {
    // Up to one byte past max, so that a longer file shows itself.
    const size_t left = max - total;
    const DWORD want = static_cast<DWORD>(left >= sizeof buf ? sizeof buf : left + 1);
    DWORD got = 0;
    if (!::ReadFile(h, buf, want, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
      return code;
    }
    if (got == 0) return 0;
    total += got;
    sink(std::string_view(buf, got));
  }
  return 0;
}

int64_t sizeOf(HANDLE h) {
  LARGE_INTEGER size{};
  // -1 stands for an unknown size. Callers use the size only as a hint for reserving space and
  // ignore it unless it is above zero.
  if (!::GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
}

// Shared body of WriteFile (OPEN_ALWAYS) and WriteFileExclusive (CREATE_NEW, which fails when the
// file exists). After a failed write the file stays behind with what was written so far.
Status writeNew(const std::string& path, std::string_view data, Access access, DWORD how) {
  win::OwnerOnlySecurity sec(false);
  // The access list is checked before the file is created, so a failure to build it never leaves a
  // file with wider access. With Access::Readable it is not used and its state does not matter.
  if (access == Access::OwnerOnly && !sec.ok()) return Fail(FileErrorOf("open", path, sec.code()));
  UniqueHandle h(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, kShareAll,
                               access == Access::OwnerOnly ? sec.attributes() : nullptr, how,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return Fail(FileErrorOf("open", path, ::GetLastError()));
  // OPEN_ALWAYS keeps an existing file (and its access list): empty it here.
  if (how == OPEN_ALWAYS && !::SetEndOfFile(h.get())) {
    return Fail(FileErrorOf("truncate", path, ::GetLastError()));
  }
  if (DWORD code = writeAll(h.get(), data); code != 0)
    return Fail(FileErrorOf("write", path, code));
  // Closed by hand so that a failure can be reported; release() takes the handle from h first,
  // whose destructor would otherwise close it a second time.
  if (!::CloseHandle(h.release())) return Fail(FileErrorOf("close", path, ::GetLastError()));
  return Ok();
}

// Creates path after its parents, like its POSIX counterpart but starting after the volume name.
// For "C:\a\b" the volume length is 2 and the last element starts at j = 5, so the recursion gets
// "C:\a"; there j is 3 and it stops.
Status mkdirAll(const std::string& path, Access access) {
  const std::wstring wide = Wide(path);
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return Ok();
    // Something that is not a directory already has this name, so creating it cannot succeed.
    return Fail(FileErrorOf("mkdir", path, ERROR_DIRECTORY));
  }
  // Make the parent first; the volume name ("C:", "\\server\share") is never made.
  const size_t vol = winpath::VolumeNameLength(path);
  size_t i = path.size();
  while (i > vol && isSeparator(path[i - 1])) --i;
  size_t j = i;
  while (j > vol && !isSeparator(path[j - 1])) --j;
  // At vol + 1 or below, the parent is the volume's root or there is none, and nothing has to be
  // made. Otherwise the prefix is shorter than path, which ends the recursion.
  if (j > vol + 1) {
    KS_CHECK(mkdirAll(path.substr(0, j - 1), access));
  }
  win::OwnerOnlySecurity sec(true);
  if (access == Access::OwnerOnly && !sec.ok()) return Fail(FileErrorOf("mkdir", path, sec.code()));
  if (!::CreateDirectoryW(wide.c_str(), access == Access::OwnerOnly ? sec.attributes() : nullptr)) {
    // Taken before the next call can overwrite it. If the directory is there after all, for
    // example because another process made it in between, the goal is met and the failure is
    // ignored.
    const DWORD code = ::GetLastError();
    const DWORD now = ::GetFileAttributesW(wide.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY) != 0) return Ok();
    return Fail(FileErrorOf("mkdir", path, code));
  }
  return Ok();
}

// Eight bytes as 16 hexadecimal digits, the high half of each byte first. CreateTempNextTo calls
// it anew for each attempt.
std::string hexSuffix() {
  unsigned char buf[8] = {};
  if (!BCRYPT_SUCCESS(
          ::BCryptGenRandom(nullptr, buf, sizeof buf, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    // No system random source: the exclusive create still keeps the name unique.
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    // The process id sits in the high bits, above the part of the counter that changes fastest, so
    // two processes starting together still tend to get different names.
    const uint64_t v = static_cast<uint64_t>(now.QuadPart) ^
                       (static_cast<uint64_t>(::GetCurrentProcessId()) << 40);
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

// Rounds up to a multiple of unit: with a unit of 4096, 4097 becomes 8192.
size_t roundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

size_t pageSize() {
  SYSTEM_INFO si{};
  ::GetSystemInfo(&si);
  return si.dwPageSize;
}

}  // namespace

std::string SystemErrorText(int code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast of &buf and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as
  // there are no arguments to fill them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n != 0 && buf != nullptr) text = win::Narrow(buf, n);
  if (buf != nullptr) ::LocalFree(buf);
  // System messages end in a period and a line break, which would look wrong inside "<op> <path>:
  // <reason>".
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // A code the system has no text for still yields a message that carries the number.
  if (text.empty()) return Cat("winapi error #", code);
  // Lowers the first letter unless a second capital follows, so that a leading abbreviation keeps
  // its form: "Access is denied" becomes "access is denied".
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Status MakeDirs(const std::string& path, Access access) {
  // Refused here with the code for a path that was not found, instead of going on to look for a
  // parent in an empty text.
  if (path.empty()) return Fail(FileErrorOf("mkdir", path, ERROR_PATH_NOT_FOUND));
  return mkdirAll(path, access);
}

Result<std::string> ReadFile(const std::string& path, size_t max) {
  UniqueHandle h(openForRead(path));
  if (!h.valid()) return Fail(FileErrorOf("open", path, ::GetLastError()));
  std::string out;
  if (const int64_t size = sizeOf(h.get()); size > 0) {
    if (static_cast<uint64_t>(size) > max) return Fail(TooLargeError(path, max));
    out.reserve(static_cast<size_t>(size));
  }
  const DWORD code = readAll(
      h.get(), [&out](std::string_view piece) { out.append(piece); }, max);
  if (code != 0) return Fail(FileErrorOf("read", path, code));
  if (out.size() > max) return Fail(TooLargeError(path, max));
  return out;
}

Result<SecretString> ReadSecretFile(const std::string& path, size_t max) {
  UniqueHandle h(openForRead(path));
  if (!h.valid()) return Fail(FileErrorOf("open", path, ::GetLastError()));
  // Read straight into the wiped buffer: no other buffer ever holds the bytes.
  SecretString out;
  // One byte past the bound tells a file longer than max.
  const size_t cap = max == kNoLimit ? max : max + 1;
  size_t room = 4096;
  if (const int64_t size = sizeOf(h.get()); size > 0) {
    if (static_cast<uint64_t>(size) > max) return Fail(TooLargeError(path, max));
    room = static_cast<size_t>(size) + 1;
  }
  room = std::min(room, cap);
  for (;;) {
    const size_t used = out.size();
    if (used == cap) break;
    if (used == room) room = room > cap / 2 ? cap : room * 2;
    out.resize(room);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(room - used, 1u << 30));
    if (!::ReadFile(h.get(), out.data() + used, want, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      out.resize(used);
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
      return Fail(FileErrorOf("read", path, code));
    }
    out.resize(used + got);
    if (got == 0) break;
  }
  if (out.size() > max) return Fail(TooLargeError(path, max));
  return out;
}

MappedFile::~MappedFile() {
  // MEM_RELEASE takes the address from VirtualAlloc and a size of 0, and frees the whole region;
  // capacity_ is not needed for it.
  if (base_ != nullptr) ::VirtualFree(base_, 0, MEM_RELEASE);
}

Result<std::shared_ptr<const MappedFile>> MapFile(const std::string& path, size_t padding) {
  UniqueHandle h(openForRead(path));
  if (!h.valid()) return Fail(FileErrorOf("open", path, ::GetLastError()));
  // The file read into zeroed pages of this process's own (not a mapping of the file).
  std::string text;
  if (const int64_t size = sizeOf(h.get()); size > 0) text.reserve(static_cast<size_t>(size));
  // The file goes through a string first, so its length is known before the pages are allocated
  // and later changes to the file cannot affect it. Until the return, memory holds the contents
  // twice.
  const DWORD code = readAll(h.get(), [&text](std::string_view piece) { text.append(piece); });
  if (code != 0) return Fail(FileErrorOf("read", path, code));
  // The added 1 keeps at least one zero byte after the text even with a padding of 0, and keeps
  // the size above zero for an empty file. Rounding to whole pages lets capacity_ count all the
  // readable bytes.
  const size_t total = roundUp(text.size() + padding + 1, pageSize());
  void* base = ::VirtualAlloc(nullptr, total, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (base == nullptr) return Fail(FileErrorOf("mmap", path, ::GetLastError()));
  // VirtualAlloc hands out zeroed pages, so everything after the copied text is already the zero
  // padding that callers were promised.
  if (!text.empty()) std::memcpy(base, text.data(), text.size());
  auto m = std::make_shared<MappedFile>();
  m->base_ = base;
  m->size_ = text.size();
  m->capacity_ = total;
  return m;
}

Status WriteFileExclusive(const std::string& path, std::string_view data, Access access) {
  return writeNew(path, data, access, CREATE_NEW);
}

Status WriteFile(const std::string& path, std::string_view data, Access access) {
  // OPEN_ALWAYS rather than CREATE_ALWAYS: an existing file is opened as it is and then emptied in
  // writeNew.
  return writeNew(path, data, access, OPEN_ALWAYS);
}

// Tries the path as a file and then as a directory, without asking first which it is. A directory
// that is not empty reports the reason from RemoveDirectoryW; for a plain file that call says
// ERROR_DIRECTORY, so the reason from DeleteFileW is kept.
Status Remove(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (::DeleteFileW(wide.c_str())) return Ok();
  DWORD code = ::GetLastError();
  if (::RemoveDirectoryW(wide.c_str())) return Ok();
  // Both failed: the directory's reason is the better one unless the path is not one.
  if (const DWORD dirCode = ::GetLastError(); dirCode != ERROR_DIRECTORY) code = dirCode;
  return Fail(FileErrorOf("remove", path, code));
}

namespace win {

DWORD RenamePosix(const std::wstring& from, const std::wstring& to) {
  // The mingw-w64 headers hide FileRenameInfoEx behind a version test that no _WIN32_WINNT
  // passes; 22 is its place in FILE_INFO_BY_HANDLE_CLASS.
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  UniqueHandle h(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return ::GetLastError();
  // The new name follows the record, with its terminating NUL (not counted in its length).
  constexpr size_t kHead = offsetof(FILE_RENAME_INFO, FileName);
  const size_t nameBytes = to.size() * sizeof(wchar_t);
  if (nameBytes > MAXDWORD - kHead - sizeof(wchar_t)) return ERROR_FILENAME_EXCED_RANGE;
  // Never less than the record itself, which a short name would not fill.
  const size_t size = std::max(kHead + nameBytes + sizeof(wchar_t), sizeof(FILE_RENAME_INFO));
  const size_t count = (size + sizeof(FILE_RENAME_INFO) - 1) / sizeof(FILE_RENAME_INFO);
  std::unique_ptr<FILE_RENAME_INFO[]> info(new (std::nothrow) FILE_RENAME_INFO[count]());
  if (info == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  info[0].Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info[0].RootDirectory = nullptr;
  info[0].FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info[0].FileName, to.c_str(), nameBytes + sizeof(wchar_t));
  if (!::SetFileInformationByHandle(h.get(), kFileRenameInfoEx, info.get(),
                                    static_cast<DWORD>(size))) {
    return ::GetLastError();
  }
  return 0;
}

bool IsPosixRenameUnsupported(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_FUNCTION;
}

Status RenameWith(const std::string& from, const std::string& to, PosixRenameStep posix) {
  const std::wstring fromWide = Wide(from), toWide = Wide(to);
  // A handle that was opened without FILE_SHARE_DELETE (a virus scanner's, or any handle at
  // all for the classic rename) holds the replace up with a sharing violation or "access
  // denied": tried again, every millisecond, for up to two seconds before that is the answer.
  constexpr ULONGLONG kPatienceMs = 2000;
  const ULONGLONG deadline = ::GetTickCount64() + kPatienceMs;
  bool classic = false;
  while (true) {
    DWORD code = 0;
    if (!classic) {
      code = posix(fromWide, toWide);
      if (code == 0) return Ok();
      // This volume or system has no POSIX rename: the classic one, at once, from now on.
      classic = IsPosixRenameUnsupported(code);
    }
    if (classic) {
      if (::MoveFileExW(fromWide.c_str(), toWide.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Ok();
      }
      code = ::GetLastError();
    }
    if ((code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) ||
        ::GetTickCount64() >= deadline) {
      return Fail(LinkErrorOf("rename", from, to, code));
    }
    ::Sleep(1);
  }
}

}  // namespace win

// The POSIX rename first, so that readers of the target (opened with FILE_SHARE_DELETE, as
// every reader here opens) do not hold the replace up; the classic rename where there is none.
Status Rename(const std::string& from, const std::string& to) {
  return win::RenameWith(from, to, win::RenamePosix);
}

Status FsyncDir(const std::string& dir) {
  // Windows has no flush of a directory: the file system writes a rename's entries itself
  // (MoveFileExW is asked to write through). Only its existence is checked.
  if (::GetFileAttributesW(Wide(dir).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return Fail(FileErrorOf("open", dir, ::GetLastError()));
  }
  return Ok();
}

Result<FileInfo> Stat(const std::string& path) {
  // Opened (with no access asked for) so that a symbolic link is followed.
  UniqueHandle h(::CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // FILE_FLAG_BACKUP_SEMANTICS in the call above is what allows a directory to be opened; without
  // it Stat would work for files only.
  if (!h.valid()) return Fail(FileErrorOf("stat", path, ::GetLastError()));
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!::GetFileInformationByHandle(h.get(), &bi)) {
    return Fail(FileErrorOf("stat", path, ::GetLastError()));
  }
  FileInfo info;
  info.isDir = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isRegular = !info.isDir && (bi.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  const bool readOnly = (bi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // Windows has no permission bits, so these are made up from the read-only attribute and do not
  // reflect the access list.
  info.mode = info.isDir ? (readOnly ? 0500 : 0700) : (readOnly ? 0400 : 0600);
  // The size comes in two 32-bit halves; the high one is widened before the shift, which would be
  // undefined on 32 bits. High 1 and low 5 give 4294967301.
  info.size =
      static_cast<int64_t>((static_cast<uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow);
  return info;
}

// Every failure of Stat counts as not existing, including a path that may not be opened.
bool Exists(const std::string& path) { return static_cast<bool>(Stat(path)); }

Result<std::vector<std::string>> ListDir(const std::string& dir) {
  WIN32_FIND_DATAW fd{};
  // The search takes a pattern, so "*" is joined to the directory. This call already delivers the
  // first entry, which is why the loop handles fd before asking for the next one.
  HANDLE h = ::FindFirstFileW(Wide(winpath::Join({dir, "*"})).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return Fail(FileErrorOf("open", dir, ::GetLastError()));
  std::vector<std::string> names;
  for (;;) {
    std::string name = win::Narrow(fd.cFileName, ::wcslen(fd.cFileName));
    if (name != "." && name != "..") names.push_back(std::move(name));
    if (!::FindNextFileW(h, &fd)) {
      // Saved before FindClose can change it. The search handle must be closed with FindClose, not
      // CloseHandle, so it is not kept in a UniqueHandle.
      const DWORD code = ::GetLastError();
      ::FindClose(h);
      if (code != ERROR_NO_MORE_FILES) return Fail(FileErrorOf("readdirent", dir, code));
      break;
    }
  }
  // Sorted after the conversion to UTF-8, so the order is that of the bytes, as on POSIX, and not
  // the one the file system delivers.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- File ----

namespace {
// File keeps the handle as an integer so that its header needs no Windows types. The value -1 for
// "not open" is the same as INVALID_HANDLE_VALUE.
HANDLE handleOf(intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }
}  // namespace

File::~File() {
  // The result is dropped here; a caller that must learn of a failed close has to call Close.
  if (fd_ != -1) ::CloseHandle(handleOf(fd_));
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // The moved-from object gives up the handle, so only one destructor closes it.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the handle and then keep it.
  if (this != &other) {
    if (fd_ != -1) ::CloseHandle(handleOf(fd_));
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Status File::WriteAll(std::string_view data) {
  if (fd_ == -1) return Fail(FileErrorOf("write", path_, ERROR_INVALID_HANDLE));
  if (DWORD code = writeAll(handleOf(fd_), data); code != 0) {
    return Fail(FileErrorOf("write", path_, code));
  }
  return Ok();
}

Status File::Sync() {
  if (fd_ == -1) return Fail(FileErrorOf("sync", path_, ERROR_INVALID_HANDLE));
  // Blocks until the system has passed the file's buffered data to the disk. The handle needs
  // write access for this, which CreateTempNextTo asks for.
  if (!::FlushFileBuffers(handleOf(fd_))) return Fail(FileErrorOf("sync", path_, ::GetLastError()));
  return Ok();
}

Status File::Close() {
  if (fd_ == -1) return Fail(FileErrorOf("close", path_, ERROR_INVALID_HANDLE));
  HANDLE h = handleOf(fd_);
  // Cleared first, so that the handle is not closed again by the destructor or a second Close,
  // even when this close fails.
  fd_ = -1;
  if (!::CloseHandle(h)) return Fail(FileErrorOf("close", path_, ::GetLastError()));
  return Ok();
}

Result<File> CreateTempNextTo(const std::string& target) {
  // Built once and used for every attempt. The access list is in force from the moment the file is
  // created, so no later step is needed to narrow it.
  win::OwnerOnlySecurity sec(false);
  if (!sec.ok()) return Fail(FileErrorOf("open", Cat(target, ".tmp-*"), sec.code()));
  DWORD lastCode = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = Cat(target, ".tmp-", hexSuffix());
    HANDLE h = ::CreateFileW(Wide(name).c_str(), GENERIC_WRITE, kShareAll, sec.attributes(),
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      lastCode = ::GetLastError();
      // Both codes mean that the name is taken, so a new suffix is tried; other failures would
      // only repeat and are returned.
      if (lastCode == ERROR_FILE_EXISTS || lastCode == ERROR_ALREADY_EXISTS) continue;
      return Fail(FileErrorOf("open", name, lastCode));
    }
    // From here the File owns the handle and closes it. Closing does not delete the file, so the
    // caller must rename or remove it.
    return File(reinterpret_cast<intptr_t>(h), std::move(name));
  }
  return Fail(FileErrorOf("open", Cat(target, ".tmp-*"), lastCode));
}

// ---- paths ----

std::string CleanPath(std::string_view path) { return winpath::Clean(path); }

// The list goes to winpath unchanged; ListDir above uses the same join for its search pattern, so
// both build paths by the same rules.
std::string JoinPath(std::initializer_list<std::string_view> parts) { return winpath::Join(parts); }

std::string DirName(std::string_view path) { return winpath::Dir(path); }

std::string BaseName(std::string_view path) { return winpath::Base(path); }

bool IsAbsPath(std::string_view path) { return winpath::IsAbs(path); }

// The result of winpath, path or error, is passed on as it is, without the FileError payload that
// failures of the file calls carry.
Result<std::string> RelPath(std::string_view base, std::string_view target) {
  return winpath::Rel(base, target);
}

}  // namespace ks::platform
