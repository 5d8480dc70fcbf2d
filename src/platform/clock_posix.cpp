// The wall clock on POSIX systems: CLOCK_REALTIME with the local offset from localtime_r.
#include <time.h>

#include "platform/clock.h"

namespace ks::platform {

namespace {

ks::Time systemNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  ks::Time t;
  t.sec = static_cast<int64_t>(ts.tv_sec);
  t.nsec = static_cast<int32_t>(ts.tv_nsec);
  struct tm local;
  time_t secs = ts.tv_sec;
  t.offset = ::localtime_r(&secs, &local) != nullptr ? static_cast<int32_t>(local.tm_gmtoff) : 0;
  return t;
}

}  // namespace

ks::Time Now() { return systemNow(); }

}  // namespace ks::platform
