// Opening the state directory for a command to the depth its row declares.
#include "cli/context.h"

#include <utility>

#include "cli/commands.h"

namespace ks::cli {

Context::Context(const Command& cmd, IO streams, Opener open)
    : command(cmd), io(std::move(streams)), open_(std::move(open)) {}

// Opens at most once: a failure is kept as well, and later calls return the same error until
// Close.
Status Context::Open() {
  if (!opened_) opened_ = open_(io, command.depth);
  if (!*opened_) return Fail(opened_->error());
  return Ok();
}

// Valid only after Open has succeeded; nothing is checked here.
vaultclient::Client& Context::Client() { return *(*opened_)->client; }

vaultclient::State& Context::State() { return *(*opened_)->state; }

std::chrono::system_clock::time_point Context::NowPoint() const { return ToTimePoint(Now()); }

// References from Client or State dangle after this; the next Open starts afresh.
void Context::Close() { opened_.reset(); }

}  // namespace ks::cli
