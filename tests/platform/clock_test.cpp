// The wall clock: the local offset and the test seam.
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

TEST(ClockTest, TestClockReplacesAndRestores) {
  ks::Time fixed{1735786800, 500000000, 8 * 3600};
  SetClockForTest([fixed] { return fixed; });
  ks::Time got = Now();
  EXPECT_EQ(got.sec, fixed.sec);
  EXPECT_EQ(got.nsec, fixed.nsec);
  EXPECT_EQ(got.offset, fixed.offset);
  SetClockForTest(nullptr);
  EXPECT_GT(Now().sec, fixed.sec);
}

}  // namespace
}  // namespace ks::platform
