// The agent's socket on Windows: not served by this program (the desktop application runs
// the agent there), so every operation fails.
#include "platform/agent_socket.h"

namespace ks::platform {

namespace {
// Stands in for the agent socket where it is not supported: calls that return a Result or Status
// fail with this one error, and the rest do nothing or return an empty value, so callers build
// unchanged and learn of it from Listen or Install.
Error unsupported() { return Error("這個平台不支援本機 agent socket"); }
}  // namespace

// Nothing to release, since Listen and Accept here yield no handle.
void CloseHandle(Handle) {}

Result<LocalListener> LocalListener::Listen(const std::string&) { return Fail(unsupported()); }
LocalListener::LocalListener(LocalListener&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {}
// Ignores the source, as no listener here holds a socket.
LocalListener& LocalListener::operator=(LocalListener&&) noexcept { return *this; }
LocalListener::~LocalListener() = default;
void LocalListener::Close() {}
Result<std::optional<LocalListener::Accepted>> LocalListener::Accept() {
  return Fail(unsupported());
}

Result<std::optional<size_t>> ReadSome(Handle, std::span<uint8_t>) { return Fail(unsupported()); }
Result<std::optional<size_t>> WriteSome(Handle, std::span<const uint8_t>) {
  return Fail(unsupported());
}
Status Poll(std::span<PollItem>, int) { return Fail(unsupported()); }

Result<SignalWatch> SignalWatch::Install() { return Fail(unsupported()); }
SignalWatch::SignalWatch(SignalWatch&&) noexcept {}
SignalWatch& SignalWatch::operator=(SignalWatch&&) noexcept { return *this; }
SignalWatch::~SignalWatch() = default;
// No handlers are installed, so there is no signal to report.
SignalWatch::Signal SignalWatch::Take() { return Signal::None; }

Result<FileStamp> StampOf(const std::string&) { return Fail(unsupported()); }
void ProtectProcess() {}

}  // namespace ks::platform
