// Console access on Windows: GetConsoleMode tells a console from a file or pipe; a console is
// read with ReadConsoleW and written with WriteConsoleW, so that text crosses it as UTF-16
// whatever the console's code page, and files and pipes get the UTF-8 bytes unchanged. Hidden
// input switches echo off on the console input buffer (CONIN$).
#include <string>

#include "base/strings.h"
#include "base/text.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/windows_support.h"

namespace ks::platform {

namespace {

HANDLE stdHandle(StdStream s) {
  switch (s) {
    case StdStream::Input:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case StdStream::Output:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StdStream::Error:
      return ::GetStdHandle(STD_ERROR_HANDLE);
  }
  return nullptr;
}

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

Error consoleError(DWORD code) { return Error(SystemErrorText(static_cast<int>(code))); }

// Text read from the console as UTF-8 and not yet handed out, and a high surrogate waiting
// for its partner.
std::string gConsolePending;
char16_t gHighSurrogate = 0;

// Appends the UTF-8 form of UTF-16 units to out, keeping a high surrogate at the end for the
// next call.
template <class Out>
void appendUnits(Out& out, const wchar_t* units, size_t n, char16_t& high) {
  for (size_t i = 0; i < n; ++i) {
    const auto u = static_cast<char16_t>(units[i]);
    if (high != 0) {
      const char16_t h = high;
      high = 0;
      if (u >= 0xDC00 && u <= 0xDFFF) {
        text::AppendRune(out, 0x10000 + ((static_cast<char32_t>(h - 0xD800) << 10) |
                                         static_cast<char32_t>(u - 0xDC00)));
        continue;
      }
      text::AppendRune(out, 0xFFFD);
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high = u;
    } else {
      text::AppendRune(out, u);
    }
  }
}

// The length of the longest prefix of s that ends on a whole UTF-8 sequence: an incomplete
// sequence at the end waits for the rest of it in the next write.
size_t completePrefix(std::string_view s) {
  size_t i = s.size();
  size_t back = 0;
  while (i > 0 && back < 3 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0) return s.size();
  const auto lead = static_cast<unsigned char>(s[i - 1]);
  const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (want > 1 && back + 1 < want) return i - 1;
  return s.size();
}

// Bytes of an incomplete UTF-8 sequence left over from the last write to each console stream.
std::string gOutCarry[2];

Status writeConsole(HANDLE h, std::string& carry, std::string_view data) {
  std::string text = carry;
  text.append(data);
  const size_t whole = completePrefix(text);
  carry = text.substr(whole);
  text.resize(whole);
  const std::u16string wide = ToUTF16(text);
  size_t done = 0;
  while (done < wide.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
    DWORD wrote = 0;
    if (!::WriteConsoleW(h, wide.data() + done, chunk, &wrote, nullptr)) {
      return Fail(consoleError(::GetLastError()));
    }
    if (wrote == 0) return Fail(consoleError(ERROR_WRITE_FAULT));
    done += wrote;
  }
  return Ok();
}

// The console input buffer and its mode from before a hidden read, for the control handler:
// a Ctrl-C or a closed window during the read must not leave the console without echo.
HANDLE gHiddenInput = nullptr;
DWORD gSavedMode = 0;
volatile LONG gRestoreArmed = 0;

BOOL WINAPI restoreConsole(DWORD) {
  if (::InterlockedExchange(&gRestoreArmed, 0) != 0) ::SetConsoleMode(gHiddenInput, gSavedMode);
  return FALSE;  // the next handler (in the end the default one) ends the process
}

constexpr size_t kTypedLineRoom = 1024;

// Removes the last UTF-8 sequence of s (its continuation bytes and its lead byte).
void dropLastCharacter(SecretString& s) {
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty()) s.pop_back();
}

Result<SecretString> readTypedLine(HANDLE in) {
  SecretString line;
  line.reserve(kTypedLineRoom);
  char16_t high = 0;
  for (;;) {
    wchar_t c = 0;
    DWORD got = 0;
    if (!::ReadConsoleW(in, &c, 1, &got, nullptr)) return Fail(consoleError(::GetLastError()));
    if (got == 0) break;  // the console's input ended
    if (c == L'\r' || c == L'\n') return line;
    if (c == 0x08 || c == 0x7f) {
      dropLastCharacter(line);
      continue;
    }
    if (c == 0x04 || c == 0x1a) break;  // Ctrl-D, or Ctrl-Z as Windows programs know it
    appendUnits(line, &c, 1, high);
  }
  if (line.empty()) return Fail(ErrEOF);
  return line;
}

}  // namespace

bool IsTerminal(StdStream s) { return isConsole(stdHandle(s)); }

Result<size_t> ReadStdin(char* buf, size_t n) {
  if (n == 0) return size_t{0};
  HANDLE in = stdHandle(StdStream::Input);
  if (!isConsole(in)) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!::ReadFile(in, buf, want, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return size_t{0};
      return Fail(Cat("read /dev/stdin: ", SystemErrorText(static_cast<int>(code))));
    }
    return static_cast<size_t>(got);
  }
  while (gConsolePending.empty()) {
    wchar_t units[1024];
    DWORD got = 0;
    if (!::ReadConsoleW(in, units, static_cast<DWORD>(std::size(units)), &got, nullptr)) {
      return Fail(Cat("read /dev/stdin: ", SystemErrorText(static_cast<int>(::GetLastError()))));
    }
    if (got == 0) return size_t{0};
    // Ctrl-Z at the start of a line is the end of the console's input.
    if (units[0] == 0x1a) return size_t{0};
    appendUnits(gConsolePending, units, got, gHighSurrogate);
  }
  const size_t take = std::min(n, gConsolePending.size());
  gConsolePending.copy(buf, take);
  gConsolePending.erase(0, take);
  return take;
}

Status WriteStd(StdStream s, std::string_view data) {
  if (s == StdStream::Input) return Fail("write /dev/stdin: bad file descriptor");
  HANDLE h = stdHandle(s);
  const std::string_view name =
      s == StdStream::Output ? "write /dev/stdout: " : "write /dev/stderr: ";
  if (isConsole(h)) {
    Status st = writeConsole(h, gOutCarry[s == StdStream::Output ? 0 : 1], data);
    if (!st) return Fail(Cat(name, st.error().Text()));
    return Ok();
  }
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(h, data.data(), chunk, &wrote, nullptr)) {
      return Fail(Cat(name, SystemErrorText(static_cast<int>(::GetLastError()))));
    }
    if (wrote == 0) return Fail(Cat(name, SystemErrorText(ERROR_WRITE_FAULT)));
    data.remove_prefix(wrote);
  }
  return Ok();
}

Result<SecretString> ReadHiddenLine() {
  win::UniqueHandle in(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
  if (!in.valid()) return Fail(consoleError(::GetLastError()));
  DWORD saved = 0;
  if (!::GetConsoleMode(in.get(), &saved)) return Fail(consoleError(::GetLastError()));

  // Echo and line editing off (this code does the editing, so that Backspace removes a whole
  // character); processed input stays on so that Ctrl-C still interrupts.
  const DWORD hidden =
      (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)) | ENABLE_PROCESSED_INPUT;
  gHiddenInput = in.get();
  gSavedMode = saved;
  ::InterlockedExchange(&gRestoreArmed, 1);
  const bool handler = ::SetConsoleCtrlHandler(restoreConsole, TRUE) != 0;
  Result<SecretString> line = Fail(ErrEOF);
  if (!::SetConsoleMode(in.get(), hidden)) {
    line = Fail(consoleError(::GetLastError()));
  } else {
    line = readTypedLine(in.get());
  }
  // Restore before the handler goes, so that a Ctrl-C in between still finds it restored.
  if (::InterlockedExchange(&gRestoreArmed, 0) != 0) ::SetConsoleMode(in.get(), saved);
  if (handler) ::SetConsoleCtrlHandler(restoreConsole, FALSE);
  gHiddenInput = nullptr;
  return line;
}

}  // namespace ks::platform
