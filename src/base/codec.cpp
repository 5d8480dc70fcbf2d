// Base64, Base32 and URL escaping.
#include "base/codec.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/strings.h"
#include "base/text.h"

namespace ks::codec {

namespace {

constexpr uint8_t kInvalid = 0xFF;
constexpr char kUpperHex[] = "0123456789ABCDEF";

constexpr std::string_view kB64Std =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kB64URL =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kB32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

using DecodeMap = std::array<uint8_t, 256>;

constexpr DecodeMap makeDecodeMap(std::string_view alphabet) {
  DecodeMap m{};
  for (auto& v : m) v = kInvalid;
  for (size_t i = 0; i < alphabet.size(); ++i)
    m[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return m;
}

// A Base64 alphabet for decoding: each character's value, and the same value moved to its
// bits of a quantum's 24 for each of the four places (bit 31 set for a character outside the
// alphabet), so that a whole quantum is four lookups and three ORs.
struct B64Map {
  DecodeMap value;
  std::array<std::array<uint32_t, 256>, 4> placed;
};
constexpr uint32_t kNotPlaced = uint32_t{1} << 31;

constexpr B64Map makeB64Map(std::string_view alphabet) {
  B64Map m{makeDecodeMap(alphabet), {}};
  for (size_t c = 0; c < 256; ++c) {
    for (size_t place = 0; place < 4; ++place) {
      m.placed[place][c] =
          m.value[c] == kInvalid ? kNotPlaced : uint32_t{m.value[c]} << (18 - 6 * place);
    }
  }
  return m;
}

constexpr B64Map kB64StdMap = makeB64Map(kB64Std);
constexpr B64Map kB64URLMap = makeB64Map(kB64URL);
constexpr DecodeMap kB32Map = makeDecodeMap(kB32);

bool isNewline(uint8_t c) { return c == '\n' || c == '\r'; }

template <class Out>
Out b64Encode(std::span<const uint8_t> b, std::string_view alphabet, bool pad) {
  Out out;
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; b.size() - i >= 3; i += 3) {
    const uint32_t v = uint32_t{b[i]} << 16 | uint32_t{b[i + 1]} << 8 | b[i + 2];
    out.push_back(alphabet[v >> 18 & 0x3F]);
    out.push_back(alphabet[v >> 12 & 0x3F]);
    out.push_back(alphabet[v >> 6 & 0x3F]);
    out.push_back(alphabet[v & 0x3F]);
  }
  const size_t rest = b.size() - i;
  if (rest == 0) return out;
  uint32_t v = uint32_t{b[i]} << 16;
  if (rest == 2) v |= uint32_t{b[i + 1]} << 8;
  out.push_back(alphabet[v >> 18 & 0x3F]);
  out.push_back(alphabet[v >> 12 & 0x3F]);
  if (rest == 2) {
    out.push_back(alphabet[v >> 6 & 0x3F]);
  } else if (pad) {
    out.push_back('=');
  }
  if (pad) out.push_back('=');
  return out;
}

// Decodes Base64 text into dst, which has room for src.size() / 4 * 3 + 3 bytes. Line
// feeds and carriage returns are skipped anywhere; trailing bits need not be zero. On
// success returns the number of bytes written, otherwise sets errAt to the offending
// offset in src. The working quantum is wiped before returning, since dst may be a key.
std::optional<size_t> b64Decode(std::string_view src, const B64Map& b64, bool pad, uint8_t* dst,
                                size_t& errAt) {
  std::array<uint8_t, 4> q{};
  size_t si = 0, n = 0;
  std::optional<size_t> result;
  auto fail = [&](size_t at) {
    errAt = at;
    return false;
  };
  // One quantum of up to four characters; returns false on an error, sets done at the end.
  auto quantum = [&](bool& done) -> bool {
    size_t len = 4;
    for (size_t j = 0; j < 4;) {
      if (si == src.size()) {
        if (j == 0) {
          done = true;
          return true;
        }
        if (j == 1 || pad) return fail(si - j);
        len = j;
        done = true;
        break;
      }
      const auto in = static_cast<uint8_t>(src[si]);
      ++si;
      const uint8_t v = b64.value[in];
      if (v != kInvalid) {
        q[j++] = v;
        continue;
      }
      if (isNewline(in)) continue;
      if (!pad || in != '=') return fail(si - 1);
      // Padding: only after two or three characters of the quantum.
      if (j < 2) return fail(si - 1);
      if (j == 2) {
        while (si < src.size() && isNewline(static_cast<uint8_t>(src[si]))) ++si;
        if (si == src.size()) return fail(src.size());
        if (src[si] != '=') return fail(si - 1);
        ++si;
      }
      while (si < src.size() && isNewline(static_cast<uint8_t>(src[si]))) ++si;
      if (si < src.size()) return fail(si);  // text after the padding
      len = j;
      done = true;
      break;
    }
    for (size_t k = len; k < 4; ++k) q[k] = 0;
    const uint32_t v = uint32_t{q[0]} << 18 | uint32_t{q[1]} << 12 | uint32_t{q[2]} << 6 | q[3];
    dst[n++] = static_cast<uint8_t>(v >> 16);
    if (len >= 3) dst[n++] = static_cast<uint8_t>(v >> 8);
    if (len == 4) dst[n++] = static_cast<uint8_t>(v);
    return true;
  };
  bool done = false;
  bool ok = true;
  while (ok && !done && si < src.size()) {
    // Fast path: whole quanta of four alphabet characters. Anything else (padding, a line
    // break, a bad character, a short final group) goes through quantum, which handles and
    // reports it exactly; the fast path resumes at the next quantum.
    while (src.size() - si >= 4) {
      const auto* in = reinterpret_cast<const uint8_t*>(src.data() + si);
      const uint32_t v =
          b64.placed[0][in[0]] | b64.placed[1][in[1]] | b64.placed[2][in[2]] | b64.placed[3][in[3]];
      if ((v & kNotPlaced) != 0) break;
      dst[n] = static_cast<uint8_t>(v >> 16);
      dst[n + 1] = static_cast<uint8_t>(v >> 8);
      dst[n + 2] = static_cast<uint8_t>(v);
      n += 3;
      si += 4;
    }
    if (si == src.size()) break;
    ok = quantum(done);
  }
  WipeMemory(q.data(), q.size());
  if (ok) result = n;
  return result;
}

template <class Out>
Result<Out> b64DecodeTo(std::string_view s, const B64Map& map, bool pad) {
  // Sized for the longest result up front, trimmed to the bytes written.
  Out out(s.size() / 4 * 3 + 3);
  size_t errAt = 0;
  auto n = b64Decode(s, map, pad, out.data(), errAt);
  if (!n) return Fail(Cat("illegal base64 data at input byte ", errAt));
  out.resize(*n);
  return out;
}

// Offset in s of the k-th byte that is not a line break (s.size() when there is none).
size_t originalOffset(std::string_view s, size_t k) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (isNewline(static_cast<uint8_t>(s[i]))) continue;
    if (k == 0) return i;
    --k;
  }
  return s.size();
}

// Base32 of text without line breaks. Returns the error offset in that text, if any.
std::optional<size_t> b32Decode(std::string_view src, bool pad, Bytes& out) {
  size_t si = 0;
  bool end = false;
  while (si < src.size() && !end) {
    std::array<uint8_t, 8> q{};
    size_t len = 8;
    for (size_t j = 0; j < 8;) {
      if (si == src.size()) {
        if (pad) return si - j;  // the group is missing its padding
        len = j;
        end = true;
        break;
      }
      const auto in = static_cast<uint8_t>(src[si]);
      ++si;
      const size_t left = src.size() - si;
      if (pad && in == '=' && j >= 2 && left < 8) {
        if (left + j < 7) return src.size();  // not enough padding
        for (size_t k = 0; k < 7 - j; ++k) {
          if (src[si + k] != '=') return si + k - 1;
        }
        if (left > 7 - j) return si + (7 - j);  // text after the padding
        len = j;
        end = true;
        // 1, 3 and 6 characters cannot be followed by padding.
        if (len == 1 || len == 3 || len == 6) return si - 1;
        break;
      }
      q[j] = kB32Map[in];
      if (q[j] == kInvalid) return si - 1;
      ++j;
    }
    // A final unpadded group of 1, 3 or 6 characters cannot hold a whole byte and gives none.
    const uint8_t b[5] = {
        static_cast<uint8_t>(q[0] << 3 | q[1] >> 2),
        static_cast<uint8_t>(q[1] << 6 | q[2] << 1 | q[3] >> 4),
        static_cast<uint8_t>(q[3] << 4 | q[4] >> 1),
        static_cast<uint8_t>(q[4] << 7 | q[5] << 2 | q[6] >> 3),
        static_cast<uint8_t>(q[6] << 5 | q[7]),
    };
    size_t nb = 0;
    switch (len) {
      case 8:
        nb = 5;
        break;
      case 7:
        nb = 4;
        break;
      case 5:
        nb = 3;
        break;
      case 4:
        nb = 2;
        break;
      case 2:
        nb = 1;
        break;
      default:
        nb = 0;
        break;
    }
    out.insert(out.end(), b, b + nb);
  }
  return std::nullopt;
}

bool isUnreserved(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void appendPercent(std::string& out, uint8_t c) {
  out.push_back('%');
  out.push_back(kUpperHex[c >> 4]);
  out.push_back(kUpperHex[c & 0xF]);
}

Result<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c == '%') {
      if (s.size() - i < 3 || HexDigit(s[i + 1]) < 0 || HexDigit(s[i + 2]) < 0) {
        return Fail("invalid URL escape " + text::Quote(s.substr(i, 3)));
      }
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) << 4 | HexDigit(s[i + 2])));
      i += 3;
      continue;
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : static_cast<char>(c));
    ++i;
  }
  return out;
}

}  // namespace

std::string B64Encode(std::span<const uint8_t> b) {
  return b64Encode<std::string>(b, kB64Std, true);
}
std::string B64EncodeRaw(std::span<const uint8_t> b) {
  return b64Encode<std::string>(b, kB64Std, false);
}
std::string B64URLEncodeRaw(std::span<const uint8_t> b) {
  return b64Encode<std::string>(b, kB64URL, false);
}
SecretString B64URLEncodeRawSecret(std::span<const uint8_t> b) {
  return b64Encode<SecretString>(b, kB64URL, false);
}

Result<Bytes> B64Decode(std::string_view s) { return b64DecodeTo<Bytes>(s, kB64StdMap, true); }
Result<Bytes> B64DecodeRaw(std::string_view s) { return b64DecodeTo<Bytes>(s, kB64StdMap, false); }
Result<Bytes> B64URLDecodeRaw(std::string_view s) {
  return b64DecodeTo<Bytes>(s, kB64URLMap, false);
}
Result<SecretBytes> B64DecodeSecret(std::string_view s) {
  return b64DecodeTo<SecretBytes>(s, kB64StdMap, true);
}
Result<SecretBytes> B64DecodeRawSecret(std::string_view s) {
  return b64DecodeTo<SecretBytes>(s, kB64StdMap, false);
}
Result<SecretBytes> B64URLDecodeRawSecret(std::string_view s) {
  return b64DecodeTo<SecretBytes>(s, kB64URLMap, false);
}

namespace {

template <class Out>
Out b32Encode(std::span<const uint8_t> b, bool pad) {
  Out out;
  out.reserve((b.size() + 4) / 5 * 8);
  for (size_t i = 0; i < b.size(); i += 5) {
    const size_t n = std::min<size_t>(5, b.size() - i);
    uint8_t g[5] = {};
    for (size_t k = 0; k < n; ++k) g[k] = b[i + k];
    const uint8_t q[8] = {
        static_cast<uint8_t>(g[0] >> 3),
        static_cast<uint8_t>((g[0] << 2 | g[1] >> 6) & 0x1F),
        static_cast<uint8_t>(g[1] >> 1 & 0x1F),
        static_cast<uint8_t>((g[1] << 4 | g[2] >> 4) & 0x1F),
        static_cast<uint8_t>((g[2] << 1 | g[3] >> 7) & 0x1F),
        static_cast<uint8_t>(g[3] >> 2 & 0x1F),
        static_cast<uint8_t>((g[3] << 3 | g[4] >> 5) & 0x1F),
        static_cast<uint8_t>(g[4] & 0x1F),
    };
    // Characters that carry bits of the n bytes: ceil(8n / 5).
    const size_t chars = (n * 8 + 4) / 5;
    for (size_t k = 0; k < chars; ++k) out.push_back(kB32[q[k]]);
    if (pad) out.append(8 - chars, '=');
  }
  return out;
}

}  // namespace

std::string B32Encode(std::span<const uint8_t> b, bool pad) {
  return b32Encode<std::string>(b, pad);
}
SecretString B32EncodeSecret(std::span<const uint8_t> b, bool pad) {
  return b32Encode<SecretString>(b, pad);
}

Result<Bytes> B32Decode(std::string_view s, bool pad) {
  std::string clean;
  clean.reserve(s.size());
  for (char c : s) {
    if (!isNewline(static_cast<uint8_t>(c))) clean.push_back(c);
  }
  Bytes out;
  out.reserve(clean.size() / 8 * 5 + 5);
  if (auto err = b32Decode(clean, pad, out)) {
    return Fail(Cat("illegal base32 data at input byte ", originalOffset(s, *err)));
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<uint8_t>(ch);
    if (isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out.push_back(ch);
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

Result<std::string> PathUnescape(std::string_view s) { return unescape(s, false); }

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<uint8_t>(ch);
    if (isUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, true); }

const std::string& Query::Get(const std::string& key) const {
  static const std::string kNone;
  auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return kNone;
  return it->second.front();
}

Query ParseQuery(std::string_view q) {
  Query out;
  auto remember = [&out](const std::string& err) {
    if (out.firstError.empty()) out.firstError = err;
  };
  for (std::string_view pair : Split(q, "&")) {
    if (pair.find(';') != std::string_view::npos) {
      remember("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    std::string_view rawValue =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    auto key = QueryUnescape(rawKey);
    if (!key) {
      remember(key.error().Text());
      continue;
    }
    auto value = QueryUnescape(rawValue);
    if (!value) {
      remember(value.error().Text());
      continue;
    }
    out.values[*key].push_back(std::move(*value));
  }
  return out;
}

std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& values) {
  std::string out;
  for (const auto& [key, vals] : values) {
    const std::string k = QueryEscape(key);
    for (const auto& v : vals) {
      if (!out.empty()) out.push_back('&');
      out.append(k);
      out.push_back('=');
      out.append(QueryEscape(v));
    }
  }
  return out;
}

}  // namespace ks::codec
