// The clock's test seam, the same on every system; the system's own reading is SystemNow().
#include "platform/clock.h"

#include <mutex>
#include <utility>

namespace ks::platform {

namespace {

std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}

std::function<ks::Time()>& testClock() {
  static std::function<ks::Time()> f;
  return f;
}

}  // namespace

ks::Time Now() {
  std::function<ks::Time()> f;
  {
    std::lock_guard<std::mutex> lock(clockMutex());
    f = testClock();
  }
  return f ? f() : SystemNow();
}

void SetClockForTest(std::function<ks::Time()> clock) {
  std::lock_guard<std::mutex> lock(clockMutex());
  testClock() = std::move(clock);
}

}  // namespace ks::platform
