// Starting a process under wine in the tests.
#pragma once

#include <windows.h>

#include <functional>

namespace ks::test {

// Runs start (a CreateProcessW call) and gives its result; GetLastError() then tells why a
// start failed. Wine now and then refuses a start with ERROR_INTERNAL_ERROR while the machine
// is busy; nothing was started then, so start is run again, up to five times in all. start
// must make the command line afresh each time (CreateProcessW may write into it).
inline BOOL StartRetrying(const std::function<BOOL()>& start) {
  for (int attempt = 1;; ++attempt) {
    const BOOL ok = start();
    if (ok || attempt == 5 || GetLastError() != ERROR_INTERNAL_ERROR) return ok;
    Sleep(100);
  }
}

}  // namespace ks::test
