// A wait on two sources at once for long-running console loops: a ticker that fires on every
// whole period of the wall clock, and the interrupt signal (Ctrl-C), which, once the ticker
// has started, no longer ends the process but is queued (at most one pending) until the next
// Wait takes it.
#pragma once

#include <chrono>

#include "base/error.h"

namespace ks::platform {

class Ticker {
 public:
  enum class Event { Tick, Interrupt };

  // Takes over the interrupt signal and starts ticking: the first tick is at the next whole
  // multiple of `period` of the wall clock (so one-second ticks fall on whole seconds), then
  // one per period. The interrupt handling is not given back when the ticker stops; the
  // process is meant to end soon after. Fails when the signal cannot be taken over.
  static Result<Ticker> Start(std::chrono::milliseconds period = std::chrono::seconds(1));

  Ticker(Ticker&& o) noexcept;
  Ticker& operator=(Ticker&& o) noexcept;
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  ~Ticker() { Stop(); }

  // Blocks until the next tick or an interrupt, whichever comes first. A tick that was
  // missed while the caller was busy is delivered at once, and ticks never pile up: after a
  // long pause the next one is the next whole period from now. Waiting on a stopped ticker
  // fails.
  Result<Event> Wait();

  // Stops the ticks. Idempotent.
  void Stop() { running_ = false; }

 private:
  Ticker(std::chrono::milliseconds period, std::chrono::system_clock::time_point next)
      : period_(period), next_(next), running_(true) {}

  std::chrono::milliseconds period_;
  std::chrono::system_clock::time_point next_;
  bool running_ = false;
};

}  // namespace ks::platform
