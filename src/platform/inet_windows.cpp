// IP address texts on Windows: inet_pton of Winsock (which needs no WSAStartup).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/inet.h"

namespace ks::platform {

std::optional<IPAddress> ParseIPAddress(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string s(text);
  IPAddress a;
  if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
  a.family = IPAddress::Family::V6;
  if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) return a;
  return std::nullopt;
}

}  // namespace ks::platform
