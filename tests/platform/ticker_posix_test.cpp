// The ticker of console loops: ticks on whole periods of the wall clock, an interrupt that
// wins over the ticks and no longer ends the process, and a stopped ticker. Each case runs
// in a forked child so that the interrupt handling it takes over stays there.
// POSIX only: it forks and sends SIGINT.
#include "platform/ticker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/pty.h"

namespace ks::platform {
namespace {

using namespace std::chrono_literals;
using ks::test::PtyProcess;
using SysClock = std::chrono::system_clock;

int64_t msSinceEpoch(SysClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

TEST(Ticker, OneTickPerPeriod) {
  PtyProcess p = PtyProcess::Fork([] {
    const int64_t start = msSinceEpoch(SysClock::now()) / 50;
    Result<Ticker> t = Ticker::Start(50ms);
    if (!t) return 10;
    for (int i = 0; i < 4; ++i) {
      Result<Ticker::Event> e = t->Wait();
      if (!e || *e != Ticker::Event::Tick) return 11;
    }
    // One tick per boundary crossed, never two in one period: four ticks end no earlier
    // than the fourth boundary after the start.
    if (msSinceEpoch(SysClock::now()) / 50 < start + 4) return 12;
    return 0;
  });
  EXPECT_EQ(p.Wait(), 0);
}

TEST(Ticker, InterruptIsQueuedAndWinsOverADueTick) {
  PtyProcess p = PtyProcess::Fork([] {
    Result<Ticker> t = Ticker::Start(20ms);
    if (!t) return 10;
    // Raised before anyone waits: held pending instead of ending the process.
    ::raise(SIGINT);
    ::raise(SIGINT);  // a second one merges with the first
    const auto late = SysClock::now() + 60ms;
    while (SysClock::now() < late) {
    }
    Result<Ticker::Event> e = t->Wait();
    if (!e || *e != Ticker::Event::Interrupt) return 11;
    e = t->Wait();
    if (!e || *e != Ticker::Event::Tick) return 12;
    t->Stop();
    if (t->Wait()) return 13;
    return 0;
  });
  EXPECT_EQ(p.Wait(), 0);
}

TEST(Ticker, InterruptFromOutsideEndsTheWait) {
  PtyProcess p = PtyProcess::Fork([] {
    Result<Ticker> t = Ticker::Start(1h);
    if (!t) return 10;
    if (::write(1, "ready\n", 6) != 6) return 9;
    Result<Ticker::Event> e = t->Wait();
    return e && *e == Ticker::Event::Interrupt ? 0 : 11;
  });
  ASSERT_TRUE(p.ReadUntil("ready"));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(10s), 0);
}

}  // namespace
}  // namespace ks::platform
