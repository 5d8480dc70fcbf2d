// The wall clock on Windows: the system time in 100-nanosecond steps, with the local offset
// from the C runtime's local time (which honours TZ as well as the system's zone).
#include "platform/windows_support.h"
// (keep this order)
#include <time.h>

#include "platform/clock.h"
#include "platform/localzone.h"

namespace ks::platform {

namespace {

// 100-nanosecond steps between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 116444736000000000;

ks::Time systemNow() {
  FILETIME ft{};
  ::GetSystemTimePreciseAsFileTime(&ft);
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
      kEpochDifference;
  ks::Time t;
  t.sec = ticks / 10000000;
  t.nsec = static_cast<int32_t>((ticks % 10000000) * 100);
  return InLocalZone(t);
}

}  // namespace

ks::Time Now() { return systemNow(); }

}  // namespace ks::platform
