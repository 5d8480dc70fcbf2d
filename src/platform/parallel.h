// Two pieces of work of one command side by side.
#pragma once

#include <functional>

namespace ks::platform {

// Runs first on a thread of its own and second on this one, and returns when both are done;
// when no thread can be started, one after the other. What first throws (memory running out)
// is thrown here, after both are done, as if first had run on this thread. The thread wipes
// the stack it used before it ends (WipeStack), since what it handled may be secret: a
// thread's stack outlives it, for the next thread to take.
void RunBoth(const std::function<void()>& first, const std::function<void()>& second);

}  // namespace ks::platform
