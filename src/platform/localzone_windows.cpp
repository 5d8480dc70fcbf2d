// The local time zone on Windows: the C runtime's local time of the instant, read back as if
// it were UTC; the difference is the offset. _tzset first, so that a TZ changed since the
// zone was first read is honoured.
#include <time.h>

#include "platform/localzone.h"

namespace ks::platform {

ks::Time InLocalZone(const ks::Time& t) {
  ::_tzset();
  ks::Time out = t;
  out.offset = 0;
  const __time64_t secs = static_cast<__time64_t>(t.sec);
  struct tm local {};
  if (::_localtime64_s(&local, &secs) == 0) {
    const __time64_t asUTC = ::_mkgmtime64(&local);
    if (asUTC != -1) out.offset = static_cast<int32_t>(asUTC - secs);
  }
  return out;
}

}  // namespace ks::platform
