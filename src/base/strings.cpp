// Text-building helpers.
#include "base/strings.h"

namespace ks {

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  if (sep.empty()) {
    out.push_back(s);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::optional<int64_t> ParseInt(std::string_view s, bool allowPlus) {
  if (allowPlus && !s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string ZeroPad(int64_t v, int width) {
  // The magnitude in unsigned arithmetic, so INT64_MIN does not overflow.
  const uint64_t magnitude =
      v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string digits = Cat(magnitude);
  std::string out = v < 0 ? "-" : "";
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  return out + digits;
}

// The shortest digits that read back as v, with their decimal exponent: v = 0.d1d2... * 10^point.
// Fixed notation is built from them rather than by the library's fixed form, which writes a
// large integer's exact digits (123456789012345683968) where the shortest ones padded with
// zeros (123456789012345680000) are wanted.
void AppendFixed(std::string& out, double v) {
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view text(sci, static_cast<size_t>(r.ptr - sci));  // -d.ddde+XX
  const size_t e = text.find('e');
  char digits[24];
  size_t n = 0;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9' && n < sizeof digits) digits[n++] = c;
  }
  int exp10 = 0;
  std::string_view expText = text.substr(e + 1);
  if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
  if (v < 0) out.push_back('-');
  const long point = static_cast<long>(exp10) + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, n);
  } else if (static_cast<size_t>(point) >= n) {
    out.append(digits, n);
    out.append(static_cast<size_t>(point) - n, '0');
  } else {
    out.append(digits, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits + point, n - static_cast<size_t>(point));
  }
}

}  // namespace ks
