// The agent protocol's framing and wire values.
#include "vaultclient/agent_wire.h"

namespace ks::vaultclient::agent {

bool WireReader::U8(uint8_t& v) {
  if (Left() < 1) return false;
  v = data_[pos_++];
  return true;
}

bool WireReader::U32(uint32_t& v) {
  if (Left() < 4) return false;
  v = (uint32_t(data_[pos_]) << 24) | (uint32_t(data_[pos_ + 1]) << 16) |
      (uint32_t(data_[pos_ + 2]) << 8) | uint32_t(data_[pos_ + 3]);
  pos_ += 4;
  return true;
}

// Puts pos_ back when the body does not fit, since U32 has already moved past the length.
// Comparing n with Left() avoids a sum that could overflow. The view lasts only as long as the
// underlying data.
bool WireReader::String(Span& v) {
  if (Left() < 4) return false;
  const size_t start = pos_;
  uint32_t n = 0;
  U32(n);
  if (n > Left()) {
    pos_ = start;
    return false;
  }
  v = data_.subspan(pos_, n);
  pos_ += n;
  return true;
}

void PutU32(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void PutString(Bytes& out, Span s) {
  PutU32(out, uint32_t(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

void PutString(Bytes& out, std::string_view s) { PutString(out, AsBytes(s)); }

// The magnitude 00 80 loses its zero, then gains one because 0x80 has the top bit set: 00 00 00 02
// 00 80. An empty or all-zero magnitude becomes a bare zero length.
void PutMpint(Bytes& out, Span magnitude) {
  size_t skip = 0;
  while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
  const Span m = magnitude.subspan(skip);
  const bool pad = !m.empty() && (m[0] & 0x80) != 0;
  PutU32(out, uint32_t(m.size() + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.insert(out.end(), m.begin(), m.end());
}

Frame NextFrame(Span received) {
  WireReader r(received);
  uint32_t n = 0;
  if (!r.U32(n)) return {};
  if (n == 0) return {Frame::State::Empty, 0};
  // Tested before completeness, so an oversized message is refused from its four length bytes
  // alone, without waiting for the body.
  if (n > kMaxMessage) return {Frame::State::TooLong, 0};
  if (n > r.Left()) return {Frame::State::Incomplete, n};
  return {Frame::State::Ready, n};
}

Result<Request> ParseRequest(Span body) {
  WireReader r(body);
  Request req;
  if (!r.U8(req.type)) return Fail("agent: empty message");
  if (req.type != kSignRequest) return req;
  // The reads run in wire order and stop at the first that fails.
  if (!r.String(req.keyBlob) || !r.String(req.data) || !r.U32(req.flags) || !r.AtEnd()) {
    return Fail("agent: malformed sign request");
  }
  return req;
}

Bytes FramedMessage(uint8_t type, Span payload) {
  Bytes out;
  out.reserve(5 + payload.size());
  // The length counts the type byte but not itself: a failure message is 00 00 00 01 05.
  PutU32(out, uint32_t(payload.size() + 1));
  out.push_back(type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes FailureMessage() { return FramedMessage(kFailure, {}); }

}  // namespace ks::vaultclient::agent
