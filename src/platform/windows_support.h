// Helpers shared by the Windows halves of the platform layer (included by *_windows.cpp
// only): UTF-16 texts for the wide system calls, the system's error texts, file errors, and
// the owner-only access list.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"
#include "platform/utf16.h"

namespace ks::platform::win {

// A UTF-8 text as a NUL-terminated wide text for the system's calls.
inline std::wstring Wide(std::string_view s) {
  const std::u16string u = ToUTF16(s);
  return std::wstring(u.begin(), u.end());
}
// A wide text from the system as UTF-8.
inline std::string Narrow(const wchar_t* s, size_t n) {
  return FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}
inline std::string Narrow(std::wstring_view s) { return Narrow(s.data(), s.size()); }

// True for the codes that say a file or a directory on its path does not exist.
inline bool IsNotExistCode(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

// "<op> <path>: <reason>" with a FileError payload, for a GetLastError code.
Error FileErrorOf(std::string op, const std::string& path, DWORD code);
Error LinkErrorOf(std::string op, const std::string& from, const std::string& to, DWORD code);

// One try at replacing to by from with POSIX semantics (SetFileInformationByHandle with
// FileRenameInfoEx): a target that other handles hold open with FILE_SHARE_DELETE is replaced
// all the same, and those handles go on reading the old file. Returns 0 or the failure's code.
DWORD RenamePosix(const std::wstring& from, const std::wstring& to);

// True for the codes by which a system or a file system without the POSIX rename refuses it
// (Windows before 10 1607, FAT, some SMB shares, wine).
bool IsPosixRenameUnsupported(DWORD code);

// Rename (platform/fs.h) with its POSIX step given: the classic MoveFileExW takes over where
// that step answers IsPosixRenameUnsupported. Tests pass a step of their own.
using PosixRenameStep = DWORD (*)(const std::wstring& from, const std::wstring& to);
Status RenameWith(const std::string& from, const std::string& to, PosixRenameStep posix);

// Owns a HANDLE; closes it when it dies.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset() {
    if (valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// A security descriptor whose access list grants the user running this process full control
// and nobody else anything, and that takes nothing from the parent directory (protected). For
// a directory the entry is passed on to what is made inside it.
class OwnerOnlySecurity {
 public:
  // The code of the failure (0 on success) is left in code().
  explicit OwnerOnlySecurity(bool directory);
  bool ok() const { return code_ == 0; }
  DWORD code() const { return code_; }
  SECURITY_ATTRIBUTES* attributes() { return ok() ? &sa_ : nullptr; }
  PACL acl() const { return reinterpret_cast<PACL>(acl_.get()); }

 private:
  DWORD code_ = 0;
  std::unique_ptr<unsigned char[]> user_;  // TOKEN_USER
  std::unique_ptr<unsigned char[]> acl_;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES sa_{};
};

// Puts the owner-only access list on an open file or directory (the handle needs WRITE_DAC).
// Returns 0 or the failure's code.
DWORD SetOwnerOnly(HANDLE h, bool directory);

}  // namespace ks::platform::win
