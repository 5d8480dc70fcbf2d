// The ticker on POSIX systems: SIGINT is blocked, so it stays pending instead of ending the
// process, and each Wait is a sigtimedwait for it with a timeout that ends at the next tick.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include "base/strings.h"
#include "platform/ticker.h"

namespace ks::platform {

namespace {

using SysClock = std::chrono::system_clock;

sigset_t interruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

// The first whole multiple of period after t.
SysClock::time_point nextMultiple(SysClock::time_point t, std::chrono::milliseconds period) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  const auto steps = since / period + 1;
  return SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(steps * period));
}

}  // namespace

Result<Ticker> Ticker::Start(std::chrono::milliseconds period) {
  if (period <= std::chrono::milliseconds::zero()) period = std::chrono::seconds(1);
  const sigset_t set = interruptSet();
  // One thread: blocking the signal for it is blocking it for the process.
  if (const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return Fail(Cat("無法攔截中斷訊號：", ::strerror(rc)));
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
  const sigset_t set = interruptSet();
  for (;;) {
    const auto now = SysClock::now();
    if (now >= next_) {
      // Due (or overdue): fire now; the following tick is the next whole period from now.
      next_ = nextMultiple(now, period_);
      // An interrupt that is already pending wins over a tick that is due.
      const struct timespec zero {};
      if (::sigtimedwait(&set, nullptr, &zero) == SIGINT) return Event::Interrupt;
      return Event::Tick;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(next_ - now);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
    const int sig = ::sigtimedwait(&set, nullptr, &ts);
    if (sig == SIGINT) return Event::Interrupt;
    if (sig < 0 && errno != EAGAIN && errno != EINTR) {
      return Fail(Cat("等待中斷訊號失敗：", ::strerror(errno)));
    }
    // Timed out or interrupted by another signal: check the clock again.
  }
}

}  // namespace ks::platform
