// Owner-only in-place file writes on Windows: a new file is created with the owner-only access
// list; an existing one gets that list on the open handle before it is emptied, so the checks
// and the write hit one file.
#include "platform/windows_support.h"
// (keep this order)
#include <aclapi.h>

#include "base/strings.h"
#include "platform/device_name.h"
#include "platform/fs.h"
#include "platform/owner_file.h"

namespace ks::platform {

using win::FileErrorOf;
using win::UniqueHandle;
using win::Wide;

namespace {

constexpr DWORD kAccess = GENERIC_WRITE | WRITE_DAC | READ_CONTROL;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// True when the file's owner is this user, or a group this user acts as (an elevated
// administrator's files belong to the Administrators group).
bool ownedByThisUser(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  bool mine = false;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    UniqueHandle tokenOwner(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buf = std::make_unique<unsigned char[]>(size > 0 ? size : 1);
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buf.get(), size, &size)) {
      mine = ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid) != 0;
    }
  }
  BOOL member = FALSE;
  if (!mine && ::CheckTokenMembership(nullptr, owner, &member) && member) mine = true;
  ::LocalFree(sd);
  return mine;
}

Error namesDeviceError(const std::string& path) {
  return Error::Kind(Cat("open ", path, ": names a device"),
                     FileError{"open", path, "", ERROR_INVALID_NAME, false, "names a device"});
}

}  // namespace

Status WriteOwnerOnly(const std::string& path, std::string_view data) {
  // A device name reaches the device in any directory (out\nul.txt is NUL): the output
  // would vanish, or go to a console or a serial port, with success reported.
  if (IsWindowsDeviceName(BaseName(path))) return Fail(namesDeviceError(path));
  const std::wstring wide = Wide(path);
  win::OwnerOnlySecurity sec(false);
  if (!sec.ok()) return Fail(FileErrorOf("open", path, sec.code()));
  bool created = true;
  UniqueHandle h(::CreateFileW(wide.c_str(), kAccess, kShare, sec.attributes(), CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid() &&
      (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS)) {
    created = false;
    h = UniqueHandle(::CreateFileW(wide.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) {
      // Not a file whose access list may be changed (a device such as NUL): written as it is.
      h = UniqueHandle(::CreateFileW(wide.c_str(), GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    }
  }
  if (!h.valid()) return Fail(FileErrorOf("open", path, ::GetLastError()));
  // The opened handle is what is written: a device reached by another form of path
  // (\\.\NUL) is caught here.
  if (::GetFileType(h.get()) == FILE_TYPE_CHAR) return Fail(namesDeviceError(path));

  if (!created && ::GetFileType(h.get()) == FILE_TYPE_DISK) {
    // Someone else's file is left alone: an administrator would otherwise put secrets into a
    // file that its owner can read.
    if (!ownedByThisUser(h.get())) {
      return Fail(Error::Kind(
          Cat("open ", path, ": owned by another user"),
          FileError{"open", path, "", ERROR_ACCESS_DENIED, false, "owned by another user"}));
    }
    if (const DWORD code = win::SetOwnerOnly(h.get(), false); code != ERROR_SUCCESS) {
      return Fail(FileErrorOf("chmod", path, code));
    }
    if (!::SetEndOfFile(h.get())) return Fail(FileErrorOf("truncate", path, ::GetLastError()));
  }

  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(h.get(), data.data(), chunk, &wrote, nullptr)) {
      return Fail(FileErrorOf("write", path, ::GetLastError()));
    }
    if (wrote == 0) return Fail(FileErrorOf("write", path, ERROR_WRITE_FAULT));
    data.remove_prefix(wrote);
  }
  if (!::CloseHandle(h.release())) return Fail(FileErrorOf("close", path, ::GetLastError()));
  return Ok();
}

}  // namespace ks::platform
