// The local time zone on POSIX systems: localtime_r after tzset, so that a TZ changed since
// the zone was first read is honoured.
#include <time.h>

#include "platform/localzone.h"

namespace ks::platform {

ks::Time InLocalZone(const ks::Time& t) {
  ::tzset();
  ks::Time out = t;
  out.offset = 0;
  time_t secs = static_cast<time_t>(t.sec);
  struct tm local;
  if (::localtime_r(&secs, &local) != nullptr) out.offset = static_cast<int32_t>(local.tm_gmtoff);
  return out;
}

}  // namespace ks::platform
