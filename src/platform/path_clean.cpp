// Lexical path cleaning, the same on every system.
#include "platform/path_clean.h"

namespace ks::platform {

std::string CleanSeparated(std::string_view path, std::string_view separators) {
  const char sep = separators.front();
  const auto isSep = [separators](char c) { return separators.find(c) != std::string_view::npos; };
  if (path.empty()) return ".";
  const bool rooted = isSep(path[0]);
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] may not be backtracked over
  if (rooted) {
    out.push_back(sep);
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (isSep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSep(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSep(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != sep) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !isSep(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  return out;
}

}  // namespace ks::platform
