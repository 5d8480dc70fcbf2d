// IP address texts: inet_pton, of the C library or of Winsock (which needs no WSAStartup).
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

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
