// Small text-building helpers used in place of std::format (not available with g++ 12).
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

namespace detail {
inline void appendOne(std::string& out, std::string_view s) { out.append(s); }
inline void appendOne(std::string& out, const char* s) { out.append(s); }
inline void appendOne(std::string& out, const std::string& s) { out.append(s); }
inline void appendOne(std::string& out, char c) { out.push_back(c); }
template <std::integral I>
requires(!std::same_as<I, char> && !std::same_as<I, bool>) void appendOne(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
}  // namespace detail

// Cat("a", 1, std::string("b")) == "a1b": concatenates texts, characters and integers.
template <class... A>
std::string Cat(const A&... parts) {
  std::string out;
  (detail::appendOne(out, parts), ...);
  return out;
}

// Joins parts with sep in between.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// Splits on every occurrence of sep (an empty text gives one empty part).
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);

// Decimal integer text, read strictly with std::from_chars: an optional leading "-" (or "+"
// when allowPlus), digits only, the whole text consumed, no overflow.
std::optional<int64_t> ParseInt(std::string_view s, bool allowPlus = false);

// The value of one hexadecimal digit (either letter case), or -1 for any other character.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends finite, non-zero v in fixed notation (never an exponent) with the shortest digits
// that read back as v: 22 -> "22", 2.5 -> "2.5", 1e21 -> "1" and 21 zeros, 1e-7 -> "0.0000001".
void AppendFixed(std::string& out, double v);

// Left-pads v with zeros to width digits.
std::string ZeroPad(int64_t v, int width);

}  // namespace ks
