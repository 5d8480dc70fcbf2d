// Replacing a user's file through a temporary file and MoveFileExW on Windows. The temporary
// file is made owner-only; before the rename it takes the old file's access list, or, when
// there was none, the one asked for.
#include "platform/windows_support.h"
// (keep this order)
#include <aclapi.h>

#include "base/strings.h"
#include "platform/fs.h"
#include "platform/replace_file.h"

namespace ks::platform {

using win::FileErrorOf;
using win::UniqueHandle;
using win::Wide;

namespace {

// The file a path names once symbolic links are followed; the path itself when nothing is
// there yet.
Result<std::string> resolved(const std::string& path) {
  UniqueHandle h(::CreateFileW(Wide(path).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) {
    const DWORD code = ::GetLastError();
    if (win::IsNotExistCode(code)) return path;
    return Fail(FileErrorOf("realpath", path, code));
  }
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf, static_cast<DWORD>(std::size(buf)),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= std::size(buf)) return path;
  std::string out = win::Narrow(buf, n);
  if (out.starts_with("\\\\?\\UNC\\")) return Cat("\\\\", std::string_view(out).substr(8));
  if (out.starts_with("\\\\?\\")) return out.substr(4);
  return out;
}

// Gives the temporary file its access list: the old file's (with the old file's protection
// from inheritance), or for a new file the one asked for. Returns 0 or the failure's code.
DWORD takeAccess(const std::string& tmpPath, const std::string& target, bool existed,
                 Access newAccess) {
  std::wstring tmpWide = Wide(tmpPath);
  if (existed) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD code =
        ::GetNamedSecurityInfoW(Wide(target).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &dacl, nullptr, &sd);
    if (code != ERROR_SUCCESS) return code;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    const SECURITY_INFORMATION info =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    code = ::SetNamedSecurityInfoW(tmpWide.data(), SE_FILE_OBJECT, info, nullptr, nullptr, dacl,
                                   nullptr);
    ::LocalFree(sd);
    return code;
  }
  if (newAccess == Access::OwnerOnly) return 0;  // made so
  // Readable: nothing of its own, only what the directory passes on.
  ACL empty{};
  if (!::InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return ::GetLastError();
  return ::SetNamedSecurityInfoW(tmpWide.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, &empty, nullptr);
}

}  // namespace

Status RewriteFile(const std::string& path, std::string_view data, Access newAccess) {
  KS_TRY(target, resolved(path));
  const bool existed = ::GetFileAttributesW(Wide(target).c_str()) != INVALID_FILE_ATTRIBUTES;

  KS_TRY(tmp, CreateTempNextTo(target));
  const std::string tmpPath = tmp.path();
  auto cleanup = [&tmpPath, &tmp](Error e) -> Status {
    tmp = File();  // closed before it is removed
    (void)Remove(tmpPath);
    return Fail(std::move(e));
  };
  if (Status s = tmp.WriteAll(data); !s) return cleanup(s.error());
  if (Status s = tmp.Sync(); !s) return cleanup(s.error());
  if (Status s = tmp.Close(); !s) return cleanup(s.error());
  if (const DWORD code = takeAccess(tmpPath, target, existed, newAccess); code != 0) {
    return cleanup(FileErrorOf("chmod", tmpPath, code));
  }
  if (Status s = Rename(tmpPath, target); !s) return cleanup(s.error());
  return Ok();
}

}  // namespace ks::platform
