// The white-space test of the SSH readers and checks: the characters with the Unicode
// White_Space property, as the configuration reader splits words at them.
#pragma once

namespace ks::vaultclient {

inline bool isWhiteSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace ks::vaultclient
