// Unicode text helpers on utf8proc, and the %q quoting used in messages.
#include "base/text.h"

#include <utf8proc.h>

#include <cstdint>
#include <vector>

namespace ks::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxRune = 0x10FFFF;
constexpr char kLowerHex[] = "0123456789abcdef";

}  // namespace

Decoded DecodeAt(std::string_view s, size_t i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  const Decoded bad{kReplacement, 1, false};
  size_t need;
  char32_t r;
  // Bounds of the second byte, which rule out overlong forms, surrogates and values
  // above U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  if (need > s.size() - i - 1) return bad;
  for (size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return bad;
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need + 1, true};
}

namespace {

// The valid code point that ends exactly at s.size(), if there is one.
Decoded decodeLast(std::string_view s) {
  for (size_t w = 1; w <= 4 && w <= s.size(); ++w) {
    Decoded d = DecodeAt(s, s.size() - w);
    if (d.valid && d.width == w) return d;
  }
  return {kReplacement, 1, false};
}

// The representative of c's class under simple case folding. Going up and back down
// joins the forms that fold together (ς, σ and Σ; K, k and the Kelvin sign; ſ, s and S).
// The Turkish dotted capital I and dotless small i only fold to themselves.
char32_t foldKey(char32_t c) {
  if (c == 0x0130 || c == 0x0131) return c;
  auto up = utf8proc_toupper(static_cast<utf8proc_int32_t>(c));
  return static_cast<char32_t>(utf8proc_tolower(up));
}

void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

// Appends s with every non-printable character escaped; " and \ too when quoting.
void appendEscaped(std::string& out, std::string_view s, bool quoting) {
  size_t i = 0;
  while (i < s.size()) {
    Decoded d = DecodeAt(s, i);
    if (!d.valid) {
      out.append("\\x");
      appendHex(out, static_cast<uint8_t>(s[i]), 2);
      ++i;
      continue;
    }
    const char32_t r = d.rune;
    if (quoting && (r == '"' || r == '\\')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      out.append(s.substr(i, d.width));
    } else {
      switch (r) {
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          if (r < 0x80) {
            out.append("\\x");
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out.append("\\u");
            appendHex(out, r, 4);
          } else {
            out.append("\\U");
            appendHex(out, r, 8);
          }
      }
    }
    i += d.width;
  }
}

// Appends s with each run of invalid bytes replaced by one U+FFFD.
template <class Out>
void appendValid(Out& out, std::string_view s) {
  bool inBadRun = false;
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeAt(s, i);
    if (!d.valid) {
      if (!inBadRun) AppendRune(out, kReplacement);
      inBadRun = true;
    } else {
      out.append(s.substr(i, d.width));
      inBadRun = false;
    }
    i += d.width;
  }
}

// NFKC of s into a buffer whose storage is wiped when released (the input may be a
// password). utf8proc works on valid UTF-8 only, so the text is repaired first. Returns
// false if utf8proc refuses the text (it is too long to index).
template <class Out>
bool nfkcInto(std::string_view s, Out& out) {
  using Buf32 = std::vector<utf8proc_int32_t, WipeAllocator<utf8proc_int32_t>>;
  std::string_view valid = s;
  SecretString repaired;
  if (!ValidUTF8(s)) {
    // Room for the worst case up front, so no partial copy is left behind by a regrowth.
    repaired.reserve(s.size() * 3);
    appendValid(repaired, s);
    valid = repaired.view();
  }
  const auto opts =
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT);
  const auto* src = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
  const auto len = static_cast<utf8proc_ssize_t>(valid.size());
  if (valid.size() > static_cast<size_t>(PTRDIFF_MAX / 8)) return false;
  utf8proc_ssize_t need = utf8proc_decompose(src, len, nullptr, 0, opts);
  if (need < 0) return false;
  // One spare element: utf8proc_reencode writes a terminating zero byte after the text.
  Buf32 buf(static_cast<size_t>(need) + 1);
  utf8proc_ssize_t got = utf8proc_decompose(src, len, buf.data(), need, opts);
  if (got < 0 || got > need) return false;
  utf8proc_ssize_t bytes = utf8proc_reencode(buf.data(), got, opts);
  if (bytes < 0) return false;
  out.assign(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(bytes));
  return true;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Decoded d = DecodeAt(s, 0);
    if (!d.valid || !IsSpace(d.rune)) break;
    s.remove_prefix(d.width);
  }
  while (!s.empty()) {
    Decoded d = decodeLast(s);
    if (!d.valid || !IsSpace(d.rune)) break;
    s.remove_suffix(d.width);
  }
  return s;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    Decoded d = DecodeAt(s, i);
    if (!d.valid) {
      out.push_back(s[i]);
    } else if (d.rune < 0x80) {
      out.push_back(
          static_cast<char>(d.rune >= 'A' && d.rune <= 'Z' ? d.rune + ('a' - 'A') : d.rune));
    } else {
      AppendRune(out,
                 static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    }
    i += d.width;
  }
  return out;
}

char32_t LowerAt(std::string_view s, size_t& i, std::string* lowered) {
  const Decoded d = DecodeAt(s, i);
  i += d.width;
  if (d.valid && d.rune < 0x80) {
    const char32_t c = d.rune >= 'A' && d.rune <= 'Z' ? d.rune + ('a' - 'A') : d.rune;
    if (lowered != nullptr) lowered->assign(1, static_cast<char>(c));
    return c;
  }
  if (!d.valid) {
    if (lowered != nullptr) lowered->assign(1, s[i - 1]);
    return kNotASCII;
  }
  const auto c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune)));
  if (lowered != nullptr) {
    lowered->clear();
    AppendRune(*lowered, c);
  }
  return c < 0x80 ? c : kNotASCII;
}

bool LowersTo(std::string_view s, std::string_view lower) {
  size_t i = 0, j = 0;
  std::string lowered;  // at most four bytes: never leaves the inline buffer
  while (i < s.size()) {
    if (j == lower.size()) return false;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (static_cast<unsigned char>(lower[j]) != (b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b))
        return false;
      ++i;
      ++j;
      continue;
    }
    (void)LowerAt(s, i, &lowered);
    if (lower.substr(j, lowered.size()) != lowered) return false;
    j += lowered.size();
  }
  return j == lower.size();
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Decoded da = DecodeAt(a, i);
    Decoded db = DecodeAt(b, j);
    if (!da.valid || !db.valid) {
      // An invalid byte matches only the same invalid byte.
      if (da.valid != db.valid || a[i] != b[j]) return false;
    } else if (da.rune != db.rune && foldKey(da.rune) != foldKey(db.rune)) {
      return false;
    }
    i += da.width;
    j += db.width;
  }
  return i == a.size() && j == b.size();
}

std::string NFKC(std::string_view s) {
  std::string out;
  if (!nfkcInto(s, out)) return ToValidUTF8(s);
  return out;
}

SecretString NFKCSecret(std::string_view s) {
  SecretString out;
  if (!nfkcInto(s, out)) {
    // As NFKC does: text too long to normalize is only made valid.
    out.Wipe();
    appendValid(out, s);
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += DecodeAt(s, i).width;
  return n;
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeAt(s, i);
    if (!d.valid) return false;
    i += d.width;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendValid(out, s);
  return out;
}

bool IsPrint(char32_t c) {
  if (c == ' ') return true;
  if (c > kMaxRune) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  appendEscaped(out, s, true);
  out.push_back('"');
  return out;
}

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s, false);
  return out;
}

char32_t DecodeRune(std::string_view s, size_t& i) {
  if (i >= s.size()) {
    i = s.size();
    return kReplacement;
  }
  Decoded d = DecodeAt(s, i);
  i += d.width;
  return d.rune;
}

template <class Out>
void appendRune(Out& out, char32_t c) {
  if (c > kMaxRune || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsSpace(char32_t c) {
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

void AppendRune(std::string& out, char32_t c) { appendRune(out, c); }
void AppendRune(WipeString& out, char32_t c) { appendRune(out, c); }

}  // namespace ks::text
