// The cache write on a second thread (see write_beside.h).
#include "vaultclient/write_beside.h"

#include <exception>
#include <system_error>
#include <thread>

namespace ks::vaultclient {

Status WriteBeside(const std::function<Status()>& write, const std::function<void()>& work) {
  Status written = Ok();
  // What the write throws (an allocation failure) is thrown again on this thread, after
  // the join, where the plain order would have thrown it.
  std::exception_ptr thrown;
  auto guarded = [&write, &written, &thrown]() noexcept {
    try {
      written = write();
    } catch (...) {
      thrown = std::current_exception();
    }
  };
  std::thread writer;
  try {
    writer = std::thread(guarded);
  } catch (const std::system_error&) {
    guarded();
    if (thrown) std::rethrow_exception(thrown);
    work();
    return written;
  }
  try {
    work();
  } catch (...) {
    writer.join();
    throw;
  }
  writer.join();
  if (thrown) std::rethrow_exception(thrown);
  return written;
}

}  // namespace ks::vaultclient
