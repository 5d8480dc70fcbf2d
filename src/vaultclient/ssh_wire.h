// SSH wire values (RFC 4251): 32-bit integers, length-prefixed strings and mpints, as the
// agent protocol and OpenSSH's private-key format both encode them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/secret.h"

namespace ks::vaultclient {

// Reads SSH wire values from a byte span; every read checks the length left first and fails
// without moving when the value does not fit.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> data) : data_(data) {}
  bool U8(uint8_t& v);
  bool U32(uint32_t& v);
  // A string: a 32-bit length and that many bytes, given as a view into the data.
  bool String(std::span<const uint8_t>& v);
  bool AtEnd() const { return pos_ == data_.size(); }
  size_t Left() const { return data_.size() - pos_; }
  // The bytes not read yet.
  std::span<const uint8_t> Rest() const { return data_.subspan(pos_); }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

void PutU32(Bytes& out, uint32_t v);
void PutString(Bytes& out, std::span<const uint8_t> s);
void PutString(Bytes& out, std::string_view s);
// An mpint from a big-endian magnitude: leading zero bytes dropped, one zero byte put in
// front when the top bit is set (so that the number does not read as negative).
void PutMpint(Bytes& out, std::span<const uint8_t> magnitude);

}  // namespace ks::vaultclient
