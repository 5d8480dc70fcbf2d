// Test process runner built on CreateProcessW and anonymous pipes; files and directories of a
// test.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/command_line.h"
#include "support/process.h"
#include "support/start_windows.h"

namespace ks::test {
namespace {

// The first call only measures and the second converts. The length is passed explicitly, so no
// terminator is counted in the result; the empty string returns early because the conversion
// rejects a length of 0.
std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// Variable names ignore case on Windows, where PATH is often spelled Path. With both ends given,
// std::equal also fails on different lengths, so PATHEXT does not match PATH.
bool sameName(const std::string& a, const char* b) {
  return std::equal(a.begin(), a.end(), b, b + std::char_traits<char>::length(b),
                    [](char x, char y) { return std::toupper(x) == std::toupper(y); });
}

// Sets the caller's handle to null, so closing it a second time does nothing.
void closeHandle(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

// A pipe whose child end is inheritable and whose parent end is not.
void makePipe(HANDLE& read, HANDLE& write, bool childReads) {
  // Both ends start out inheritable, and the parent's end then loses the flag. A child that
  // inherited the parent's end of its own input pipe would keep that pipe from ever ending.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&read, &write, &sa, 0)) throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
}

// Runs on a thread of its own until the read fails, which happens once the pipe is empty and its
// last write handle is closed.
void drain(HANDLE h, std::string& into) {
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
}

// Inheritable handles exist from CreatePipe to CreateProcessW; one child at a time inherits.
std::mutex gSpawn;

}  // namespace

std::vector<std::string> ChildEnv(const std::map<std::string, std::optional<std::string>>& changes,
                                  bool clear) {
  std::map<std::string, std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of NUL-terminated strings closed by an empty one, so each step skips a
  // string and its terminator.
  for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    std::string kv = narrow(e);
    // Entries such as "=C:=C:\dir" are the shell's per-drive directories, not variables.
    auto eq = kv.find('=', 1);
    if (kv.empty() || kv[0] == '=' || eq == std::string::npos) continue;
    std::string k = kv.substr(0, eq);
    // Windows programs cannot start without SystemRoot (Winsock, the C runtime), so a cleared
    // environment keeps it with PATH.
    if (clear && !sameName(k, "PATH") && !sameName(k, "SYSTEMROOT")) continue;
    env[k] = kv.substr(eq + 1);
  }
  if (block != nullptr) FreeEnvironmentStringsW(block);
  return OverlayEnv(std::move(env), changes);
}

std::string CommandLineOf(const std::string& program, const std::vector<std::string>& args) {
  // Quoted by the same rules as kestrova quotes its children's arguments.
  std::string line;
  platform::AppendQuotedArgument(line, program);
  for (const auto& a : args) {
    line += ' ';
    platform::AppendQuotedArgument(line, a);
  }
  return line;
}

// Anonymous pipes are read and written with blocking calls here, so each stream gets its own
// thread while this one waits for the process. The threads use res, opts and the local handles, so
// they must be joined before the function returns.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opts) {
  const std::wstring line = wide(CommandLineOf(program, args));
  std::wstring envBlock;
  for (const auto& e : ChildEnv(opts.env, opts.clearEnv)) {
    envBlock += wide(e);
    envBlock += L'\0';
  }
  // Each entry ends in a NUL and one more closes the block: A=1 and B=2 become A=1\0B=2\0\0.
  envBlock += L'\0';
  const std::wstring cwd = wide(opts.cwd);
  // A name with a directory part is started as it is; a bare name is searched for as
  // CreateProcessW searches (the program's directory, the system directories, PATH).
  const bool hasDir = program.find_first_of("/\\") != std::string::npos;
  const std::wstring app = wide(program);

  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr,
         errRead = nullptr, errWrite = nullptr;
  PROCESS_INFORMATION pi{};
  {
    // Held until the child's ends are closed again. Otherwise a child started by another thread
    // could inherit this run's write ends, and the readers here would wait for that child too.
    std::lock_guard<std::mutex> lock(gSpawn);
    makePipe(outRead, outWrite, false);
    makePipe(errRead, errWrite, false);
    if (!opts.closeStdin) {
      if (opts.stdinData.empty()) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        inRead = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
      } else {
        makePipe(inRead, inWrite, true);
      }
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    const BOOL ok = StartRetrying([&] {
      std::wstring cmd = line;  // CreateProcessW may write into it
      // With a null application name CreateProcessW takes the program from the command line and
      // searches for it. The TRUE lets the child inherit the inheritable handles.
      return CreateProcessW(hasDir ? app.c_str() : nullptr, cmd.data(), nullptr, nullptr, TRUE,
                            CREATE_UNICODE_ENVIRONMENT, envBlock.data(),
                            cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    });
    // Read before the handles are closed, since those calls may replace the error code.
    const DWORD err = GetLastError();
    closeHandle(inRead);
    // With the parent's copies of the write ends gone, the child's exit can end the pipes; if they
    // stayed open, both drain threads would block for good.
    closeHandle(outWrite);
    closeHandle(errWrite);
    if (!ok) {
      closeHandle(inWrite);
      closeHandle(outRead);
      closeHandle(errRead);
      throw std::runtime_error("CreateProcessW " + program + ": error " + std::to_string(err));
    }
  }
  CloseHandle(pi.hThread);
  // The process handle is still open here, so the system cannot give this ID to another process
  // while the callback uses it.
  if (opts.started) opts.started(static_cast<pid_t>(pi.dwProcessId));

  RunResult res;
  std::thread outReader(drain, outRead, std::ref(res.out));
  std::thread errReader(drain, errRead, std::ref(res.err));
  std::thread inWriter;
  if (inWrite != nullptr) {
    inWriter = std::thread([&] {
      size_t written = 0;
      while (written < opts.stdinData.size()) {
        DWORD n = 0;
        const DWORD chunk =
            static_cast<DWORD>(std::min<size_t>(opts.stdinData.size() - written, 1 << 16));
        // A failed write means the child no longer reads, for instance because it has ended; the
        // rest of the input is dropped. Closing inWrite afterwards gives the child its end of
        // file.
        if (!::WriteFile(inWrite, opts.stdinData.data() + written, chunk, &n, nullptr)) break;
        written += n;
      }
      closeHandle(inWrite);
    });
  }
  // A negative timeout becomes 0, because as an unsigned DWORD it would turn into a very long
  // wait.
  const auto ms = std::max<int64_t>(opts.timeout.count(), 0);
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(ms)) == WAIT_TIMEOUT) {
    // 137 is 128 + 9, the status a SIGKILL gives in the POSIX runner. TerminateProcess can return
    // before the process is gone, so the second wait makes sure the exit code is final.
    TerminateProcess(pi.hProcess, 137);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  res.status = static_cast<int>(code);
  CloseHandle(pi.hProcess);
  // The process has ended by now, so its pipe ends are closed: a pending write fails and the
  // readers finish what is left. The read handles are closed only after the joins, as the threads
  // still use them.
  if (inWriter.joinable()) inWriter.join();
  outReader.join();
  errReader.join();
  closeHandle(outRead);
  closeHandle(errRead);
  return res;
}

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "kestrova-test-%08x", static_cast<unsigned>(rd()));
    std::error_code ec;
    // create_directory gives false for a name that already exists, so a directory of another run
    // is never taken over; a new random name is tried instead, up to 100 times.
    if (std::filesystem::create_directory(base / name, ec)) {
      // Forward slashes match the one that operator/ puts before a name.
      path_ = (base / name).generic_string();
      return;
    }
  }
  throw std::runtime_error("no temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link exists, and a path that cannot be
  // examined counts as missing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Windows files have access lists, not permission bits.
int FileMode(const std::string&) { return -1; }

}  // namespace ks::test
