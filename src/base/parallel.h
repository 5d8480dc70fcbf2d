// Two pieces of work of one command side by side.
#pragma once

#include <functional>

namespace ks {

// Runs first on a thread of its own and second on this one, and returns when both are done;
// when no thread can be started, one after the other. What first throws (memory running out)
// is thrown here, after both are done, as if first had run on this thread.
void RunBoth(const std::function<void()>& first, const std::function<void()>& second);

}  // namespace ks
