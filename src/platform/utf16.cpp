// UTF-8 <-> UTF-16 conversion. The UTF-8 side is decoded by the one decoder of base/text, so
// both directions agree on what counts as a valid sequence.
#include "platform/utf16.h"

#include "base/text.h"

namespace ks::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

template <class Out>
void toUTF16(std::string_view s, Out& out) {
  // A UTF-8 text of n bytes never needs more than n units (one to three bytes give one unit, four
  // give two), so the buffer does not grow while it is filled.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const text::Decoded d = text::DecodeAt(s, i);
    const char32_t c = d.valid ? d.rune : kReplacement;
    // The step must be at least one even for an invalid byte, or the loop would not end.
    i += d.width;
    // Above U+FFFF a pair is needed: U+1F600 leaves v = 0xF600, whose top bits 0x3D give 0xD83D
    // and whose low ten bits 0x200 give 0xDE00.
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
}

template <class Out>
void fromUTF16(std::u16string_view s, Out& out) {
  // Only a starting size: one unit can take three bytes, so other than ASCII text may make the
  // buffer grow.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    char32_t c = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // Without a low half behind it, a high surrogate uses up only itself, and the next unit is
      // read on its own.
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        c = 0x10000 +
            ((static_cast<char32_t>(u - 0xD800) << 10) | static_cast<char32_t>(s[i + 1] - 0xDC00));
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      c = kReplacement;
    }
    text::AppendRune(out, c);
  }
}

}  // namespace

std::u16string ToUTF16(std::string_view s) {
  std::u16string out;
  toUTF16(s, out);
  return out;
}

SecretU16String ToUTF16Secret(std::string_view s) {
  SecretU16String out;
  toUTF16(s, out);
  return out;
}

std::string FromUTF16(std::u16string_view s) {
  std::string out;
  fromUTF16(s, out);
  return out;
}

SecretString FromUTF16Secret(std::u16string_view s) {
  SecretString out;
  fromUTF16(s, out);
  return out;
}

}  // namespace ks::platform
