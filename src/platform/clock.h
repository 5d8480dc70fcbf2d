// The wall clock, with a seam so that tests can fix the time.
#pragma once

#include <chrono>
#include <functional>

#include "base/time.h"

namespace ks::platform {

// The current time, carrying the machine's local UTC offset at that instant (or the test
// clock's value when one is set).
ks::Time Now();

// Now() as a point on the system clock.
inline std::chrono::system_clock::time_point NowPoint() { return ToTimePoint(Now()); }

// Replaces the clock for the rest of the process (tests); an empty function restores the
// system clock.
void SetClockForTest(std::function<ks::Time()> clock);

// The system's own clock, whatever the test clock says (each system's half).
ks::Time SystemNow();

}  // namespace ks::platform
