// A child program for the Windows tests of run and bt: writes each argument it was given in
// square brackets as UTF-8 (as CommandLineToArgvW reads its command line), then NAME=VALUE
// lines for the variables named by KS_CHILD_PRINT (comma-separated; "NAME unset" for a missing
// one), and ends with the status in KS_CHILD_EXIT (0 without it).
// windows.h before shellapi.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <string>

namespace {

std::string narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The variable's value as UTF-8, or false when it is not set.
bool variable(const std::string& name, std::string& value) {
  const std::wstring w = wide(name);
  const DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) {
    value.clear();
    return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  }
  std::wstring buf(n, L'\0');
  GetEnvironmentVariableW(w.c_str(), buf.data(), n);
  value = narrow(buf.c_str());
  return true;
}

}  // namespace

int main() {
  std::string out;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv != nullptr && i < argc; ++i) out += "[" + narrow(argv[i]) + "]";
  if (argv != nullptr) LocalFree(argv);
  if (!out.empty()) out += "\n";

  std::string names;
  if (variable("KS_CHILD_PRINT", names)) {
    size_t start = 0;
    while (start <= names.size()) {
      size_t comma = names.find(',', start);
      if (comma == std::string::npos) comma = names.size();
      const std::string name = names.substr(start, comma - start);
      std::string value;
      if (!name.empty())
        out += variable(name, value) ? name + "=" + value + "\n" : name + " unset\n";
      start = comma + 1;
    }
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
            nullptr);

  std::string status;
  return variable("KS_CHILD_EXIT", status) ? std::atoi(status.c_str()) : 0;
}
