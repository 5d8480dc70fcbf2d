// The machine's local time zone, for showing an instant to the person at this machine.
#pragma once

#include "base/time.h"

namespace ks::platform {

// The same instant carrying the local zone's UTC offset at that instant (as the environment
// sets it now, TZ included); UTC when the zone cannot be determined.
ks::Time InLocalZone(const ks::Time& t);

}  // namespace ks::platform
