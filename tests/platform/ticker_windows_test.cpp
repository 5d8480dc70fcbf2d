// The ticker on Windows: ticks on whole periods of the wall clock, and Ctrl-C sent to the
// console queued as one interrupt instead of ending the process.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/ticker.h"
#include "platform/windows_support.h"

namespace ks::platform {
namespace {

TEST(TickerWindows, TicksOnWholePeriodsAndTakesCtrlC) {
  using namespace std::chrono;
  Result<Ticker> t = Ticker::Start(milliseconds(200));
  ASSERT_TRUE(t) << t.error().Text();
  for (int i = 0; i < 2; ++i) {
    Result<Ticker::Event> e = t->Wait();
    ASSERT_TRUE(e) << e.error().Text();
    EXPECT_EQ(*e, Ticker::Event::Tick);
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LT(ms % 200, 100) << "a tick away from a whole period";
  }
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    GTEST_SKIP() << "no console to send Ctrl-C to";
  }
  Result<Ticker::Event> e = t->Wait();
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(*e, Ticker::Event::Interrupt);
  t->Stop();
  EXPECT_FALSE(t->Wait());
}

}  // namespace
}  // namespace ks::platform
