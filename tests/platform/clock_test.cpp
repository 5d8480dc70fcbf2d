// The wall clock: the local offset.
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include "platform/env.h"

namespace ks::platform {
namespace {

TEST(ClockTest, NowCarriesTheLocalOffset) {
  std::optional<std::string> oldTZ = Getenv("TZ");
  Setenv("TZ", "XST-9");  // nine hours east of UTC, no daylight saving
  ::tzset();
  struct timespec before;
  ::clock_gettime(CLOCK_REALTIME, &before);
  ks::Time t = Now();
  EXPECT_EQ(t.offset, 9 * 3600);
  EXPECT_GE(t.sec, before.tv_sec);
  EXPECT_LT(t.sec, before.tv_sec + 60);
  EXPECT_GE(t.nsec, 0);
  EXPECT_LT(t.nsec, 1000000000);

  Setenv("TZ", "UTC0");
  ::tzset();
  EXPECT_EQ(Now().offset, 0);

  if (oldTZ) {
    Setenv("TZ", *oldTZ);
  } else {
    Unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace ks::platform
