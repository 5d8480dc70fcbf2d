// The agent's answers and its serving loop.
#include "vaultclient/agent.h"

#include <algorithm>
#include <vector>

namespace ks::vaultclient::agent {

void Agent::DropKeys() { keys.Keys.clear(); }

Bytes Agent::Answer(Span body) {
  Result<Request> req = ParseRequest(body);
  if (!req) return FailureMessage();
  // Runs before the request is served, so the first one after the session ends finds no keys. The
  // lock is not lifted here: later lists are empty and signing fails at FindKey.
  if (!locked_ && sessionValid && !sessionValid()) {
    locked_ = true;
    DropKeys();
  }
  switch (req->type) {
    case kRequestIdentities: {
      // Called before the count is written, so a change it makes to keys shows in this answer. A
      // locked agent skips it.
      if (!locked_ && beforeIdentities) beforeIdentities();
      Bytes payload;
      PutU32(payload, uint32_t(keys.Keys.size()));
      for (const Key& k : keys.Keys) {
        PutString(payload, k.Blob);
        PutString(payload, k.Comment);
      }
      return FramedMessage(kIdentitiesAnswer, payload);
    }
    case kSignRequest: {
      const Key* k = FindKey(keys, req->keyBlob);
      if (k == nullptr) return FailureMessage();
      Result<Bytes> sig = Sign(*k, req->data, req->flags);
      if (!sig) return FailureMessage();
      Bytes payload;
      PutString(payload, *sig);
      return FramedMessage(kSignResponse, payload);
    }
    default:
      return FailureMessage();
  }
}

namespace {

using Clock = std::chrono::steady_clock;

// One client's state: in holds the message being read, out the reply, and sent how much of out has
// gone. lastActive moves when bytes pass and drives the deadlines.
struct Conn {
  platform::Handle handle = platform::kNoHandle;
  Bytes in;
  Bytes out;
  size_t sent = 0;
  Clock::time_point lastActive;
  bool closed = false;
};

// Only marks the entry; Serve erases it after its loop, since removing it at once would shift the
// indexes that tie connections to poll items.
void closeConn(Conn& c) {
  platform::CloseHandle(c.handle);
  c.handle = platform::kNoHandle;
  c.closed = true;
}

// Takes what the connection has sent, up to the end of the message being read, and answers
// each whole message. The buffer never holds more than one message.
void readFrom(Conn& c, const ServeHooks& hooks) {
  uint8_t chunk[16384];
  for (;;) {
    size_t want;
    // Asks for the four-byte length first, then for just the rest of that message. With a body of
    // 10 and 7 bytes held, want is 4 + 10 - 7 = 7, so nothing of a following message is taken.
    if (c.in.size() < 4) {
      want = 4 - c.in.size();
    } else {
      const Frame f = NextFrame(c.in);
      want = 4 + f.bodySize - c.in.size();
    }
    want = std::min(want, sizeof chunk);
    Result<std::optional<size_t>> n = platform::ReadSome(c.handle, std::span<uint8_t>(chunk, want));
    // An error and a read of zero bytes, the end of the stream, both close the connection; an
    // empty optional only means to wait.
    if (!n || (*n && **n == 0)) {
      closeConn(c);
      return;
    }
    if (!*n) return;  // nothing more now
    c.in.insert(c.in.end(), chunk, chunk + **n);
    c.lastActive = Clock::now();
    const Frame f = NextFrame(c.in);
    switch (f.state) {
      // A bad length is caught as soon as the header is in, before any room for the body is
      // reserved.
      case Frame::State::TooLong:
      case Frame::State::Empty:
        closeConn(c);
        return;
      case Frame::State::Incomplete:
        // Reads stop at exactly four bytes, so this happens once per message, and the body then
        // arrives without the buffer growing.
        if (c.in.size() == 4) c.in.reserve(4 + f.bodySize);
        continue;
      case Frame::State::Ready: {
        // The answer reads straight from c.in, so the buffer may be cleared only afterwards.
        Bytes reply = hooks.answer(Span(c.in).subspan(4, f.bodySize));
        c.in.clear();
        c.out.insert(c.out.end(), reply.begin(), reply.end());
        return;  // the reply goes out before the next message is read
      }
    }
  }
}

void writeTo(Conn& c) {
  while (c.sent < c.out.size()) {
    Result<std::optional<size_t>> n = platform::WriteSome(c.handle, Span(c.out).subspan(c.sent));
    if (!n) {
      closeConn(c);
      return;
    }
    // The system takes no more now; sent keeps the place until the next poll reports the handle
    // writable.
    if (!*n) return;
    c.sent += **n;
    c.lastActive = Clock::now();
  }
  // An empty out is what makes Serve poll this connection for reading again.
  c.out.clear();
  c.sent = 0;
}

}  // namespace

Status Serve(platform::LocalListener& listener, platform::SignalWatch& signals,
             const ServeHooks& hooks, const ServeLimits& limits) {
  std::vector<Conn> conns;
  std::vector<platform::PollItem> items;
  Status result = Ok();
  for (;;) {
    const bool busy = hooks.background && hooks.background();
    items.clear();
    items.push_back({signals.handle(), true, false});
    const bool accepting = conns.size() < limits.maxConnections;
    items.push_back({listener.handle(), accepting, false});
    for (const Conn& c : conns) items.push_back({c.handle, c.out.empty(), !c.out.empty()});

    // Wake up in time for the nearest connection deadline.
    const auto now = Clock::now();
    auto wait = busy ? kBackgroundTick : std::chrono::milliseconds(1000);
    for (const Conn& c : conns) {
      const auto limit = c.in.empty() && c.out.empty() ? limits.idleTime : limits.messageTime;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(c.lastActive + limit - now);
      wait = std::max(std::chrono::milliseconds(0),
                      std::min(wait, left + std::chrono::milliseconds(1)));
    }
    if (Status st = platform::Poll(items, static_cast<int>(wait.count())); !st) {
      result = st;
      break;
    }

    const platform::SignalWatch::Signal sig = signals.Take();
    if (sig == platform::SignalWatch::Signal::Stop) break;
    if (sig == platform::SignalWatch::Signal::Reload && hooks.reload) hooks.reload();

    for (size_t i = 0; i < conns.size(); ++i) {
      Conn& c = conns[i];
      const platform::PollItem& it = items[i + 2];
      if (it.writable) writeTo(c);
      if (!c.closed && it.readable && c.out.empty()) {
        readFrom(c, hooks);
        if (!c.closed && !c.out.empty()) writeTo(c);
      }
      if (!c.closed && it.failed && !it.readable) closeConn(c);
    }

    const auto after = Clock::now();
    for (Conn& c : conns) {
      if (c.closed) continue;
      const auto limit = c.in.empty() && c.out.empty() ? limits.idleTime : limits.messageTime;
      if (after - c.lastActive >= limit) closeConn(c);
    }
    std::erase_if(conns, [](const Conn& c) { return c.closed; });

    if (accepting && items[1].readable) {
      while (conns.size() < limits.maxConnections) {
        Result<std::optional<platform::LocalListener::Accepted>> a = listener.Accept();
        if (!a) {
          result = Fail(a.error());
          break;
        }
        if (!*a) break;
        if ((*a)->refused) {
          if (hooks.refused) hooks.refused();
          continue;
        }
        Conn c;
        c.handle = (*a)->handle;
        c.lastActive = Clock::now();
        conns.push_back(std::move(c));
      }
      if (!result) break;
    }
  }
  for (Conn& c : conns) closeConn(c);
  return result;
}

}  // namespace ks::vaultclient::agent
