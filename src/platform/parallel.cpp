// Two pieces of work side by side.
#include "platform/parallel.h"

#include <exception>
#include <system_error>
#include <thread>

#include "platform/memory.h"

namespace ks::platform {

void RunBoth(const std::function<void()>& first, const std::function<void()>& second) {
  std::exception_ptr thrown;
  auto guarded = [&first, &thrown] {
    try {
      first();
    } catch (...) {
      thrown = std::current_exception();
    }
  };
  auto onItsOwn = [&guarded] {
    guarded();
    WipeStack();
  };
  std::thread t;
  try {
    t = std::thread(onItsOwn);
  } catch (const std::system_error&) {
    guarded();
  }
  // A thread that ran is waited for even when second throws.
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{t};
  second();
  t.join();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace ks::platform
