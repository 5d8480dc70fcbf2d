// The generic URI syntax of the otpauth links.
#include "vaultcrypto/uri.h"

#include <algorithm>
#include <cstdint>

namespace ks::vaultcrypto {

namespace {

// Splits a URI at its delimiters first and decodes percent escapes afterwards, so an escaped
// delimiter never splits anything. SplitURI cuts off the fragment, scheme, query and authority in
// turn, sends the host through parseHost, and lets unescape check and decode each component by its
// own rules. Any refusal travels up as nullopt. User info and fragment are checked but not
// returned, while the query is returned raw with its escapes unchecked.
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that isHex has accepted; anything else would give a meaningless value.
uint8_t unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(c - 'A' + 10);
}
bool isAlnum(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ASCII bytes a host (or an IPv6 zone) may hold as they are.
bool hostByteOK(uint8_t c) {
  if (isAlnum(c)) return true;
  return std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Selects the rules in unescape: only Host and Zone restrict which bytes may appear, the other
// three decode alike.
enum class Component { Path, UserInfo, Fragment, Host, Zone };

// Decodes %XX escapes of one URI component. Every "%" must carry two hex digits; a host
// may escape only non-ASCII bytes (and "%25"), and holds no ASCII byte outside hostByteOK.
std::optional<std::string> unescape(std::string_view s, Component comp) {
  const bool hostLike = comp == Component::Host || comp == Component::Zone;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c == '%') {
      // The length test guards the two reads after it; "%4" at the end of the text is refused
      // here.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      uint8_t v = static_cast<uint8_t>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      bool pct25 = s.substr(i, 3) == "%25";
      // A first digit below 8 means an ASCII byte, so a host may hold "%E4" but not "%41".
      if (comp == Component::Host && unhex(s[i + 1]) < 8 && !pct25) return std::nullopt;
      // A zone judges the decoded byte instead: "%41" and "%20" pass, "%2F" and "%C3" do not.
      if (comp == Component::Zone && !pct25 && v != ' ' && !hostByteOK(v)) return std::nullopt;
      out.push_back(static_cast<char>(v));
      i += 3;
      continue;
    }
    if (hostLike && c < 0x80 && !hostByteOK(c)) return std::nullopt;
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

// "" or ":" followed by decimal digits only.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  // A lone ":" passes, as all_of holds for an empty range.
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!validOptionalPort(host.substr(close + 1))) return std::nullopt;
    // "%25" inside the brackets starts a zone, which follows other escape rules, so the three
    // pieces are decoded apart: "[fe80::1%25en0]:80" becomes "[fe80::1%en0]:80".
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto a = unescape(host.substr(0, zone), Component::Host);
      auto b = unescape(host.substr(zone, close - zone), Component::Zone);
      auto c = unescape(host.substr(close), Component::Host);
      if (!a || !b || !c) return std::nullopt;
      return *a + *b + *c;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return std::nullopt;
  }
  // The port is checked but stays in the result, so "totp:80" is not equal to "totp" for a caller
  // comparing hosts.
  return unescape(host, Component::Host);
}

bool validUserInfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    uint8_t c = static_cast<uint8_t>(ch);
    // "%" is let through here because unescape checks its digits; "@" may occur because the
    // authority is split at its last one.
    return isAlnum(c) || std::string_view("-._:~!$&'()*+,;=%@").find(ch) != std::string_view::npos;
  });
}

// A scheme: a letter, then letters, digits, "+", "-" or ".".
bool validScheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return isAlnum(static_cast<uint8_t>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<URIParts> SplitURI(std::string_view text) {
  std::string_view rest = text;
  std::string_view fragment;
  // The fragment goes first, so a "?" or a control character inside it has no effect on the rest.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  // Looks at the text before decoding, so a raw line feed is refused while "%0A" in the path is
  // accepted.
  for (char ch : rest) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos || !validScheme(rest.substr(0, colon))) return std::nullopt;
  URIParts link;
  link.Scheme = std::string(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  // Cut before the authority is looked for, so that a "/" or "@" in the query cannot be taken for
  // a path or a user part.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    link.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  std::string_view path = rest;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::string_view authority = rest;
    path = {};
    if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
      authority = rest.substr(0, slash);
      // The path keeps its leading slash; ParseOTP strips it from the label.
      path = rest.substr(slash);
    }
    std::string_view hostText = authority;
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) hostText = authority.substr(at + 1);
    auto host = parseHost(hostText);
    if (!host) return std::nullopt;
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      // The decoded user part is thrown away; the call serves only to check its escapes.
      if (!validUserInfo(userinfo) || !unescape(userinfo, Component::UserInfo)) return std::nullopt;
    }
    link.Host = std::move(*host);
  }
  auto decodedPath = unescape(path, Component::Path);
  if (!decodedPath) return std::nullopt;
  if (!unescape(fragment, Component::Fragment)) return std::nullopt;
  link.Path = std::move(*decodedPath);
  return link;
}

}  // namespace ks::vaultcrypto
