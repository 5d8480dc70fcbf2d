// The helpers of windows_support.h.
// windows.h comes first (through windows_support.h): the other system headers need it.
#include "platform/windows_support.h"
// (keep this order)
#include <aclapi.h>

#include "base/strings.h"

namespace ks::platform::win {

Error FileErrorOf(std::string op, const std::string& path, DWORD code) {
  std::string reason = SystemErrorText(static_cast<int>(code));
  std::string text = Cat(op, " ", path, ": ", reason);
  return Error::Kind(std::move(text), FileError{std::move(op), path, "", static_cast<int>(code),
                                                IsNotExistCode(code), std::move(reason)});
}

// Like FileErrorOf, but for an operation on two paths: both appear in the text, and the second
// fills the FileError field that is left empty there.
Error LinkErrorOf(std::string op, const std::string& from, const std::string& to, DWORD code) {
  std::string reason = SystemErrorText(static_cast<int>(code));
  std::string text = Cat(op, " ", from, " ", to, ": ", reason);
  return Error::Kind(std::move(text), FileError{std::move(op), from, to, static_cast<int>(code),
                                                IsNotExistCode(code), std::move(reason)});
}

// Builds a descriptor whose single entry grants the current user full access. On a failure code_
// holds the reason and sa_ is not filled in.
OwnerOnlySecurity::OwnerOnlySecurity(bool directory) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    code_ = ::GetLastError();
    return;
  }
  UniqueHandle tokenOwner(token);
  // This first call has no buffer and is expected to fail; it only reports the size needed, so
  // size is checked rather than the result.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) {
    code_ = ::GetLastError();
    return;
  }
  user_ = std::make_unique<unsigned char[]>(size);
  if (!::GetTokenInformation(token, TokenUser, user_.get(), size, &size)) {
    code_ = ::GetLastError();
    return;
  }
  // The SID lies inside the user_ buffer, which must stay alive while sid is used.
  PSID sid = reinterpret_cast<TOKEN_USER*>(user_.get())->User.Sid;
  // ACCESS_ALLOWED_ACE already contains the first DWORD of the SID, so that is subtracted once: a
  // 28-byte SID needs 8 + 12 + 28 - 4 = 44 bytes.
  const DWORD aclSize = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                           ::GetLengthSid(sid) - sizeof(DWORD));
  acl_ = std::make_unique<unsigned char[]>(aclSize);
  PACL acl = reinterpret_cast<PACL>(acl_.get());
  const DWORD inherit = directory ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  // The chain stops at the first failure, so GetLastError belongs to that call. The protected flag
  // keeps out entries inherited from the parent folder.
  if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid) ||
      !::InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    code_ = ::GetLastError();
    return;
  }
  sa_.nLength = sizeof sa_;
  // sa_ points to sd_, which points into acl_, so this object must outlive any use of them.
  sa_.lpSecurityDescriptor = &sd_;
  sa_.bInheritHandle = FALSE;
}

DWORD SetOwnerOnly(HANDLE h, bool directory) {
  OwnerOnlySecurity sec(directory);
  if (!sec.ok()) return sec.code();
  // SetSecurityInfo returns its error code directly, 0 on success. The handle needs WRITE_DAC
  // access.
  return ::SetSecurityInfo(h, SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, sec.acl(), nullptr);
}

}  // namespace ks::platform::win
