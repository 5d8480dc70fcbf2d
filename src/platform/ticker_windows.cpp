// The ticker on Windows: a console control handler turns Ctrl-C (and Ctrl-Break) into an
// auto-reset event, which holds at most one pending interrupt, and each Wait waits for that
// event with a timeout that ends at the next tick.
#include "base/strings.h"
#include "platform/fs.h"
#include "platform/ticker.h"
#include "platform/windows_support.h"

namespace ks::platform {

namespace {

using SysClock = std::chrono::system_clock;

HANDLE gInterrupt = nullptr;

BOOL WINAPI queueInterrupt(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  ::SetEvent(gInterrupt);
  return TRUE;
}

// The first whole multiple of period after t.
SysClock::time_point nextMultiple(SysClock::time_point t, std::chrono::milliseconds period) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  const auto steps = since / period + 1;
  return SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(steps * period));
}

std::string lastErrorText() { return SystemErrorText(static_cast<int>(::GetLastError())); }

}  // namespace

Result<Ticker> Ticker::Start(std::chrono::milliseconds period) {
  if (period <= std::chrono::milliseconds::zero()) period = std::chrono::seconds(1);
  if (gInterrupt == nullptr) {
    gInterrupt = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (gInterrupt == nullptr) return Fail(Cat("無法攔截中斷訊號：", lastErrorText()));
    if (!::SetConsoleCtrlHandler(queueInterrupt, TRUE)) {
      const std::string reason = lastErrorText();
      ::CloseHandle(gInterrupt);
      gInterrupt = nullptr;
      return Fail(Cat("無法攔截中斷訊號：", reason));
    }
  }
  return Ticker(period, nextMultiple(SysClock::now(), period));
}

Ticker::Ticker(Ticker&& o) noexcept : period_(o.period_), next_(o.next_), running_(o.running_) {
  o.running_ = false;
}

Ticker& Ticker::operator=(Ticker&& o) noexcept {
  period_ = o.period_;
  next_ = o.next_;
  running_ = o.running_;
  o.running_ = false;
  return *this;
}

Result<Ticker::Event> Ticker::Wait() {
  if (!running_) return Fail("計時器已停止");
  for (;;) {
    const auto now = SysClock::now();
    if (now >= next_) {
      // Due (or overdue): fire now; the following tick is the next whole period from now.
      next_ = nextMultiple(now, period_);
      // An interrupt that is already pending wins over a tick that is due.
      if (::WaitForSingleObject(gInterrupt, 0) == WAIT_OBJECT_0) return Event::Interrupt;
      return Event::Tick;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_ - now);
    const DWORD rc = ::WaitForSingleObject(gInterrupt, static_cast<DWORD>(left.count()));
    if (rc == WAIT_OBJECT_0) return Event::Interrupt;
    if (rc == WAIT_FAILED) return Fail(Cat("等待中斷訊號失敗：", lastErrorText()));
    // Timed out: check the clock again.
  }
}

}  // namespace ks::platform
