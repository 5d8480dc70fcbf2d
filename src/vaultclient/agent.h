// An SSH agent over the vault's keys: the answers to the requests it serves (the list of
// identities and signatures; every other request fails) and the loop that serves them on a
// local socket, one connection's bad input closing only that connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "base/error.h"
#include "base/secret.h"
#include "platform/agent_socket.h"
#include "vaultclient/agent_keys.h"
#include "vaultclient/agent_wire.h"

namespace ks::vaultclient::agent {

class Agent {
 public:
  // Whether the keys may still be served (the unlock session still holds); asked before
  // every request. Once it says no, the keys are dropped for good.
  std::function<bool()> sessionValid;
  // Called before a list of identities is given; may replace the keys.
  std::function<void()> beforeIdentities;

  KeySet keys;

  // Whether the keys were dropped because the session ended.
  bool Locked() const { return locked_; }
  // Drops every key (their memory is wiped as it is freed).
  void DropKeys();

  // The whole reply (length included) to one message body.
  Bytes Answer(Span body);

 private:
  bool locked_ = false;
};

struct ServeLimits {
  size_t maxConnections = 64;
  // A message begun must be complete within this time; a connection idle for longer than
  // idleTime is closed.
  std::chrono::milliseconds messageTime{10000};
  std::chrono::milliseconds idleTime{600000};
};

struct ServeHooks {
  std::function<Bytes(Span body)> answer;
  std::function<void()> reload;   // SIGHUP
  std::function<void()> refused;  // a connection from another user was closed
  // Called after every wait: whether work goes on beside the loop (a reload), so that the
  // next wait is short enough to take its result soon after it ends.
  std::function<bool()> background;
};

// The longest wait while background work goes on.
inline constexpr std::chrono::milliseconds kBackgroundTick{20};

// Accepts and serves connections until SIGINT or SIGTERM arrives. Only a failure of the
// listener or of the wait itself ends it with an error.
Status Serve(platform::LocalListener& listener, platform::SignalWatch& signals,
             const ServeHooks& hooks, const ServeLimits& limits = {});

}  // namespace ks::vaultclient::agent
