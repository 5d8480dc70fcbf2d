// Child programs on Windows: the program looked up by command_line's rules and given to
// CreateProcessW as an absolute path, a command line quoted for the child's own splitting, an
// explicit UTF-16 environment block, and exactly the three standard handles inherited.
#include "platform/windows_support.h"
// (keep this order)
#include <shellapi.h>

#include <vector>

#include "base/strings.h"
#include "base/text.h"
#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace ks::platform {

using win::Narrow;
using win::UniqueHandle;
using win::Wide;

namespace {

bool hasDirectoryPart(std::string_view name) {
  return name.find_first_of("\\/:") != std::string_view::npos;
}

Error startError(const std::string& program, DWORD code, bool notFound) {
  std::string text;
  if (notFound && !hasDirectoryPart(program)) {
    text = Cat("exec: ", text::Quote(program), ": executable file not found in %PATH%");
  } else if (!hasDirectoryPart(program)) {
    text = Cat("exec: ", text::Quote(program), ": ", SystemErrorText(static_cast<int>(code)));
  } else {
    text = Cat("fork/exec ", program, ": ", SystemErrorText(static_cast<int>(code)));
  }
  return Error::Kind(std::move(text), StartError{program, static_cast<int>(code), notFound});
}

// The absolute path of the first candidate that is a file (not a directory).
std::optional<std::string> findProgram(const std::string& name) {
  const std::vector<std::string> candidates =
      ProgramCandidates(name, Getenv("PATH").value_or(""), Getenv("PATHEXT").value_or(""));
  for (const std::string& c : candidates) {
    const std::wstring wide = Wide(c);
    const DWORD attrs = ::GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) continue;
    std::wstring full(need, L'\0');
    const DWORD n = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (n == 0 || n >= need) continue;
    full.resize(n);
    return Narrow(full);
  }
  return std::nullopt;
}

// The child's environment block: NAME=VALUE entries in UTF-16, each ended by a NUL, and one
// more NUL at the end; in wiped memory, as values may be secrets.
template <class Text>
std::vector<wchar_t, WipeAllocator<wchar_t>> environmentBlock(const std::vector<Text>& env) {
  std::vector<wchar_t, WipeAllocator<wchar_t>> block;
  for (const Text& entry : EnvironmentBlockEntries(env)) {
    const SecretU16String units = ToUTF16Secret(std::string_view(entry));
    block.insert(block.end(), units.begin(), units.end());
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');  // an empty block still ends with two NULs
  block.push_back(L'\0');
  return block;
}

// The standard handles, duplicated as inheritable for the child; only these are listed for
// inheritance, so no other handle of this process leaks into it.
class InheritedStdHandles {
 public:
  InheritedStdHandles() {
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (size_t i = 0; i < 3; ++i) {
      HANDLE h = ::GetStdHandle(ids[i]);
      HANDLE dup = nullptr;
      if (h != nullptr && h != INVALID_HANDLE_VALUE &&
          ::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE,
                            DUPLICATE_SAME_ACCESS)) {
        owned_[i] = UniqueHandle(dup);
        list_.push_back(dup);
      }
    }
  }
  HANDLE get(size_t i) const { return owned_[i].valid() ? owned_[i].get() : nullptr; }
  std::vector<HANDLE>& list() { return list_; }

 private:
  UniqueHandle owned_[3];
  std::vector<HANDLE> list_;
};

// The attribute list that names the handles a child inherits.
class HandleListAttribute {
 public:
  explicit HandleListAttribute(std::vector<HANDLE>& handles) {
    if (handles.empty()) return;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      code_ = ::GetLastError();
      return;
    }
    initialized_ = true;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      code_ = ::GetLastError();
    }
  }
  ~HandleListAttribute() {
    if (initialized_) ::DeleteProcThreadAttributeList(get());
  }
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;

  DWORD code() const { return code_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return initialized_ ? reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()) : nullptr;
  }

 private:
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
  DWORD code_ = 0;
};

BOOL WINAPI ignoreInterrupt(DWORD type) {
  return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

template <class Text>
Result<int> runProgram(const std::vector<std::string>& argv, const std::vector<Text>& env) {
  if (argv.empty()) return Fail("exec: no command");
  const std::string& name = argv[0];
  const std::optional<std::string> program = findProgram(name);
  if (!program) return Fail(startError(name, ERROR_FILE_NOT_FOUND, true));
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  if (IsBatchFile(*program)) {
    for (const std::string& a : args) {
      if (std::string problem = BatchArgumentProblem(a); !problem.empty()) {
        return Fail(Error::Kind(Cat("exec: ", text::Quote(name), ": ", problem),
                                StartError{name, ERROR_BAD_ARGUMENTS, false}));
      }
    }
  }
  std::wstring commandLine = Wide(CommandLine(*program, args));
  auto block = environmentBlock(env);

  InheritedStdHandles handles;
  HandleListAttribute attrs(handles.list());
  if (attrs.code() != 0) return Fail(startError(name, attrs.code(), false));
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = handles.get(0);
  si.StartupInfo.hStdOutput = handles.get(1);
  si.StartupInfo.hStdError = handles.get(2);
  si.lpAttributeList = attrs.get();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (si.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(Wide(*program).c_str(), commandLine.data(), nullptr, nullptr,
                        si.lpAttributeList != nullptr ? TRUE : FALSE, flags, block.data(), nullptr,
                        &si.StartupInfo, &pi)) {
    return Fail(startError(name, ::GetLastError(), false));
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return Fail(Cat("wait ", name, ": ", SystemErrorText(static_cast<int>(::GetLastError()))));
  }
  DWORD status = 0;
  if (!::GetExitCodeProcess(process.get(), &status)) {
    return Fail(Cat("wait ", name, ": ", SystemErrorText(static_cast<int>(::GetLastError()))));
  }
  return static_cast<int>(status);
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  if (wide == nullptr) {
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
  }
  for (int i = 0; i < n; ++i) out.push_back(Narrow(wide[i], ::wcslen(wide[i])));
  ::LocalFree(wide);
  return out;
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* p = block; *p != L'\0';) {
    const size_t n = ::wcslen(p);
    out.push_back(Narrow(p, n));
    p += n + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

void IgnoreInterrupt() {
  // A handler routine rather than SetConsoleCtrlHandler(nullptr, TRUE): that flag would be
  // inherited by the children, and a child decides for itself what Ctrl-C does to it.
  ::SetConsoleCtrlHandler(ignoreInterrupt, TRUE);
}

Result<int> RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return runProgram(argv, env);
}

Result<int> RunProgram(const std::vector<std::string>& argv, const std::vector<SecretString>& env) {
  return runProgram(argv, env);
}

}  // namespace ks::platform
