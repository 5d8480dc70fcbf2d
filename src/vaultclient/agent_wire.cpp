// The agent protocol's framing and requests.
#include "vaultclient/agent_wire.h"

namespace ks::vaultclient::agent {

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
