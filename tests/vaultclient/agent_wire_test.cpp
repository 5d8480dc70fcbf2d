// The agent's framing and request reader at their edges: lengths at and over the limit,
// strings longer than what is left, sizes that would wrap around.
#include "vaultclient/agent_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace ks::vaultclient::agent {
namespace {

std::string u32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
Span span(const std::string& s) { return AsBytes(s); }

TEST(AgentWire, Frames) {
  struct Case {
    std::string received;
    Frame::State state;
    size_t body;
  };
  const Case cases[] = {
      {"", Frame::State::Incomplete, 0},
      {std::string("\0\0\0", 3), Frame::State::Incomplete, 0},
      {u32(0), Frame::State::Empty, 0},
      {u32(1), Frame::State::Incomplete, 1},
      {u32(1) + "\x0b", Frame::State::Ready, 1},
      {u32(1) + "\x0b" + "more", Frame::State::Ready, 1},
      {u32(256 * 1024), Frame::State::Incomplete, 256 * 1024},
      {u32(256 * 1024 + 1), Frame::State::TooLong, 0},
      {u32(0xffffffff), Frame::State::TooLong, 0},
  };
  for (const Case& c : cases) {
    const Frame f = NextFrame(span(c.received));
    EXPECT_EQ(f.state, c.state) << c.received.size();
    EXPECT_EQ(f.bodySize, c.body) << c.received.size();
  }
}

TEST(AgentWire, SignRequests) {
  const std::string good = std::string("\x0d") + u32(3) + "key" + u32(4) + "data" + u32(4);
  Result<Request> r = ParseRequest(span(good));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, kSignRequest);
  EXPECT_EQ(std::string(AsText(r->keyBlob)), "key");
  EXPECT_EQ(std::string(AsText(r->data)), "data");
  EXPECT_EQ(r->flags, 4u);

  const std::string bad[] = {
      "",                                                      // no type
      std::string("\x0d"),                                     // no fields
      std::string("\x0d") + u32(4) + "key",                    // blob longer than the rest
      std::string("\x0d") + u32(0xffffffff) + "key",           // a length that would wrap
      std::string("\x0d") + u32(3) + "key" + u32(4) + "data",  // no flags
      std::string("\x0d") + u32(3) + "key" + u32(4) + "data" + u32(0) + "x",  // trailing bytes
  };
  for (const std::string& b : bad) EXPECT_FALSE(ParseRequest(span(b))) << b.size();

  // Any other request is given by its number alone.
  Result<Request> other = ParseRequest(span(std::string("\x11garbage")));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->type, 17);
}

}  // namespace
}  // namespace ks::vaultclient::agent
