// Google Authenticator transfer links for tests, built by a small protocol-buffers and
// Base64 writer of the tests' own (nothing of the program is used to build them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ks::test {

// Protocol-buffers wire format: each field is a varint key (number << 3 | wire type).
struct Proto {
  std::string bytes;

  Proto& Varint(uint64_t v) {
    while (v >= 0x80) {
      bytes.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    bytes.push_back(static_cast<char>(v));
    return *this;
  }
  Proto& Key(uint64_t field, int wireType) {
    return Varint(field << 3 | static_cast<uint64_t>(wireType));
  }
  Proto& Uint(uint64_t field, uint64_t v) { return Key(field, 0).Varint(v); }
  Proto& Bytes(uint64_t field, std::string_view s) {
    Key(field, 2).Varint(s.size());
    bytes += s;
    return *this;
  }
  Proto& Raw(std::string_view s) {
    bytes += s;
    return *this;
  }
};

// One account as the exporter writes it: 1 secret, 2 name, 3 issuer, 4 algorithm (1 SHA1,
// 2 SHA256, 3 SHA512, 4 MD5), 5 digits (1 six, 2 eight), 6 type (1 HOTP, 2 TOTP), 7 counter.
struct ExportedAccount {
  std::string secret{};  // raw bytes
  std::string name{};
  std::string issuer{};
  uint64_t algorithm = 1;
  uint64_t digits = 1;
  uint64_t type = 2;
  uint64_t counter = 0;

  std::string Encode() const {
    Proto p;
    p.Bytes(1, secret).Bytes(2, name);
    if (!issuer.empty()) p.Bytes(3, issuer);
    p.Uint(4, algorithm).Uint(5, digits).Uint(6, type);
    if (type == 1) p.Uint(7, counter);
    return p.bytes;
  }
};

// The payload: the accounts (field 1), then version 1, batch size 1, batch index 0 and a
// batch ID, as the exporter adds them.
inline std::string ExportPayload(const std::vector<ExportedAccount>& accounts) {
  Proto p;
  for (const ExportedAccount& a : accounts) p.Bytes(1, a.Encode());
  p.Uint(2, 1).Uint(3, 1).Uint(4, 0).Uint(5, 1234567);
  return p.bytes;
}

// Standard padded Base64 (RFC 4648).
inline std::string Base64(std::string_view in) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << 16;
    if (i + 1 < in.size()) n |= static_cast<uint32_t>(static_cast<uint8_t>(in[i + 1])) << 8;
    if (i + 2 < in.size()) n |= static_cast<uint32_t>(static_cast<uint8_t>(in[i + 2]));
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[n >> 6 & 63] : '=');
    out.push_back(i + 2 < in.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

// Base64 text as a query value: "+", "/" and "=" percent-escaped, as the exporter does.
inline std::string EscapeData(std::string_view b64) {
  std::string out;
  for (char c : b64) {
    if (c == '+') {
      out += "%2B";
    } else if (c == '/') {
      out += "%2F";
    } else if (c == '=') {
      out += "%3D";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// "otpauth-migration://offline?data=" and the escaped Base64 of the payload.
inline std::string MigrationLink(std::string_view payload) {
  return "otpauth-migration://offline?data=" + EscapeData(Base64(payload));
}
inline std::string MigrationLink(const std::vector<ExportedAccount>& accounts) {
  return MigrationLink(ExportPayload(accounts));
}

}  // namespace ks::test
