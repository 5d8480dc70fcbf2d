// The wall clock.
#pragma once

#include <chrono>

#include "base/time.h"

namespace ks::platform {

// The current time, carrying the machine's local UTC offset at that instant.
ks::Time Now();

// Now() as a point on the system clock.
inline std::chrono::system_clock::time_point NowPoint() { return ToTimePoint(Now()); }

}  // namespace ks::platform
