// IP address texts, read by the system's own parser (inet_pton), so that an address means
// here what it means to the connection that dials it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ks::platform {

struct IPAddress {
  enum class Family { V4, V6 };
  Family family = Family::V4;
  std::array<uint8_t, 16> bytes{};  // network order; an IPv4 address fills the first four
};

// The address of a dotted-decimal IPv4 text or an IPv6 text (no brackets, no zone); nullopt
// for anything else, a host name included.
std::optional<IPAddress> ParseIPAddress(std::string_view text);

}  // namespace ks::platform
