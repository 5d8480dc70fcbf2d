// The OpenSSH agent protocol on the wire: messages framed by a 32-bit length, read through
// the one length-checked reader of SSH wire values, and the few requests this agent answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "vaultclient/ssh_wire.h"

namespace ks::vaultclient::agent {

// The largest message body accepted; a longer one ends the connection before anything of it
// is kept.
inline constexpr size_t kMaxMessage = 256 * 1024;

// Message numbers.
inline constexpr uint8_t kFailure = 5;
inline constexpr uint8_t kSuccess = 6;
inline constexpr uint8_t kRequestIdentities = 11;
inline constexpr uint8_t kIdentitiesAnswer = 12;
inline constexpr uint8_t kSignRequest = 13;
inline constexpr uint8_t kSignResponse = 14;

// Sign request flags: RSA signatures with SHA-256 or SHA-512 instead of SHA-1.
inline constexpr uint32_t kRSASHA256 = 2;
inline constexpr uint32_t kRSASHA512 = 4;

using Span = std::span<const uint8_t>;

// Where the first message of the bytes received on a connection stands.
struct Frame {
  enum class State { Incomplete, Ready, TooLong, Empty };
  State state = State::Incomplete;
  size_t bodySize = 0;  // Ready: the body follows the 4 length bytes
};
Frame NextFrame(Span received);

// One request, viewed in the message body it was read from.
struct Request {
  uint8_t type = 0;
  Span keyBlob;        // sign: the public key blob
  Span data;           // sign: the data to sign
  uint32_t flags = 0;  // sign
};
// Reads a message body. Only a sign request has fields; every other type is given with its
// number alone (its body is not looked at). Fails on an empty body and on a sign request
// whose fields do not fit or are followed by more bytes.
Result<Request> ParseRequest(Span body);

// Whole messages (length included).
Bytes FailureMessage();
Bytes FramedMessage(uint8_t type, Span payload);

}  // namespace ks::vaultclient::agent
