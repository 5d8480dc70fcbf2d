// SSH wire values.
#include "vaultclient/ssh_wire.h"

namespace ks::vaultclient {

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

bool WireReader::String(std::span<const uint8_t>& v) {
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

void PutString(Bytes& out, std::span<const uint8_t> s) {
  PutU32(out, uint32_t(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

void PutString(Bytes& out, std::string_view s) { PutString(out, AsBytes(s)); }

void PutMpint(Bytes& out, std::span<const uint8_t> magnitude) {
  size_t skip = 0;
  while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
  const std::span<const uint8_t> m = magnitude.subspan(skip);
  const bool pad = !m.empty() && (m[0] & 0x80) != 0;
  PutU32(out, uint32_t(m.size() + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.insert(out.end(), m.begin(), m.end());
}

}  // namespace ks::vaultclient
