// Environment, home directory and host name on Windows: the wide environment calls with the
// texts converted to UTF-8 at this boundary, the user-profile directory as the home.
#include "platform/windows_support.h"
// (keep this order; initguid.h makes this file define the folder IDs it uses)
#include <initguid.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <stdlib.h>

#include "base/text.h"
#include "platform/env.h"

namespace ks::platform {

using win::Narrow;
using win::Wide;

std::optional<std::string> Getenv(const std::string& name) {
  const std::wstring wname = Wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}

SecretString GetenvSecret(const std::string& name) {
  const std::wstring wname = Wide(name);
  SecretU16String value(64, u'\0');
  for (;;) {
    const DWORD n = ::GetEnvironmentVariableW(
        wname.c_str(), reinterpret_cast<wchar_t*>(value.data()), static_cast<DWORD>(value.size()));
    if (n == 0) return SecretString();
    if (n < value.size()) {
      value.resize(n);
      return FromUTF16Secret(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}

// The C runtime keeps a copy of the environment of its own (read by getenv, and by _tzset for
// TZ), so both are changed: _wputenv_s sets the system's as well. It takes an empty value for
// a removal, so an empty value goes to the system's environment alone.
void Setenv(const std::string& name, const std::string& value) {
  const std::wstring wname = Wide(name);
  if (value.empty()) {
    ::SetEnvironmentVariableW(wname.c_str(), L"");
    return;
  }
  ::_wputenv_s(wname.c_str(), Wide(value).c_str());
}

void Unsetenv(const std::string& name) {
  const std::wstring wname = Wide(name);
  ::_wputenv_s(wname.c_str(), L"");
  ::SetEnvironmentVariableW(wname.c_str(), nullptr);
}

std::optional<std::string> HomeDir() {
  if (std::optional<std::string> profile = Getenv("USERPROFILE"); profile && !profile->empty()) {
    return profile;
  }
  // No USERPROFILE in the environment (a service, a stripped environment): ask the shell.
  PWSTR path = nullptr;
  std::optional<std::string> out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path)) && path != nullptr) {
    std::string p = Narrow(path, ::wcslen(path));
    if (!p.empty()) out = std::move(p);
  }
  ::CoTaskMemFree(path);
  return out;
}

Result<std::string> UserHomeDir() {
  std::optional<std::string> home = HomeDir();
  if (!home) return Fail("%userprofile% is not defined");
  return *home;
}

std::string Hostname() {
  wchar_t buf[256] = {};
  DWORD n = static_cast<DWORD>(std::size(buf));
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return "";
  return Narrow(buf, n);
}

}  // namespace ks::platform
