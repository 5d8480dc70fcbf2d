// Windows path texts. Cleaning is the POSIX half's (path_clean.h) with two separators on
// input and "\" on output, after a volume name that is set apart first and never cleaned;
// Rel goes element by element as the POSIX half does.
#include "platform/winpath.h"

#include <algorithm>

#include "base/strings.h"
#include "base/text.h"
#include "platform/path_clean.h"

namespace ks::platform::winpath {

namespace {

constexpr char kSep = '\\';

bool isSep(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string fromSlash(std::string_view p) {
  std::string out(p);
  std::replace(out.begin(), out.end(), '/', kSep);
  return out;
}

// A drive gives 2 and a share at least 5, so the length alone tells them apart.
bool isNetworkPath(std::string_view p) { return VolumeNameLength(p) > 2; }

}  // namespace

size_t VolumeNameLength(std::string_view path) {
  const size_t l = path.size();
  // A drive is tested first; the share form needs five characters at least, and a server name
  // starting with "." is turned down, so "\\.\x" has no volume.
  if (l >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  // "\\server\share": two separators, a server name, one separator, a share name.
  if (l >= 5 && isSep(path[0]) && isSep(path[1]) && !isSep(path[2]) && path[2] != '.') {
    // Stopping before the last character keeps path[n] in range after the step over the separator.
    // In "\\srv\share\x" the separator is at 5, the share starts at 6 and the scan ends at 11, the
    // length returned.
    for (size_t n = 3; n < l - 1; ++n) {
      if (isSep(path[n])) {
        ++n;
        if (isSep(path[n]) || path[n] == '.') break;
        for (; n < l; ++n) {
          if (isSep(path[n])) break;
        }
        return n;
      }
    }
  }
  return 0;
}

std::string Clean(std::string_view original) {
  const size_t volLen = VolumeNameLength(original);
  const std::string_view vol = original.substr(0, volLen);
  const std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && original[1] != ':') return fromSlash(original);  // a network share
    return Cat(original, ".");
  }
  return Cat(fromSlash(vol), CleanSeparated(path, "\\/"));
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::vector<std::string_view> elems;
  for (std::string_view p : parts) {
    // Leading empty elements are dropped here and trailing ones below, so elems[0] is the first
    // real element; empty ones in between are skipped by joinFrom.
    if (!elems.empty() || !p.empty()) elems.push_back(p);
  }
  while (!elems.empty() && elems.back().empty()) elems.pop_back();
  if (elems.empty()) return "";
  const auto joinFrom = [&elems](size_t from) {
    std::string s;
    bool any = false;
    for (size_t i = from; i < elems.size(); ++i) {
      if (elems[i].empty()) continue;
      if (any) s.push_back(kSep);
      s.append(elems[i]);
      any = true;
    }
    return s;
  };
  const std::string_view first = elems[0];
  if (first.size() == 2 && first[1] == ':') {
    // A drive letter alone: the rest stays relative to that drive's current directory.
    return Clean(Cat(first, joinFrom(1)));
  }
  // Joining "\", "srv" and "share" gives the text "\\srv\share", a share that no element named.
  // Such a result is rebuilt below from the cleaned first element and the rest.
  std::string p = Clean(joinFrom(0));
  if (!isNetworkPath(p)) return p;
  // Only a first element that is a network path may give one.
  const std::string head = Clean(first);
  if (isNetworkPath(head)) return p;
  const std::string tail = Clean(joinFrom(1));
  // "\" already ends in a separator and yields "\srv\share"; a first element "\\srv" cleans to
  // "\srv" and needs one before "share".
  if (head.back() == kSep) return Cat(head, tail);
  return Cat(head, std::string_view(&kSep, 1), tail);
}

std::string Dir(std::string_view path) {
  const size_t volLen = VolumeNameLength(path);
  size_t i = path.size();
  while (i > volLen && !isSep(path[i - 1])) --i;
  // Everything up to and including the last separator is cleaned apart from the volume: "C:\a\b"
  // passes "\a\" and gives "C:\a". "C:x" gives "C:.", but a bare share gets no ".".
  const std::string dir = Clean(path.substr(volLen, i - volLen));
  if (dir == "." && volLen > 2) return fromSlash(path.substr(0, volLen));
  return Cat(fromSlash(path.substr(0, volLen)), dir);
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSep(path.back())) path.remove_suffix(1);
  // The volume goes after the trailing separators, so "C:\" shrinks to "C:" and then to nothing,
  // which is answered with "\".
  path.remove_prefix(VolumeNameLength(path));
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, kSep);
  return std::string(path);
}

bool IsAbs(std::string_view path) {
  const size_t l = VolumeNameLength(path);
  if (l == 0) return false;
  if (l > 2) return true;  // a network path
  // A drive alone is not enough: "C:\x" is absolute, "C:x" is not.
  path.remove_prefix(l);
  return !path.empty() && isSep(path[0]);
}

Result<std::string> Rel(std::string_view basePath, std::string_view targetPath) {
  const size_t baseVolLen = VolumeNameLength(basePath);
  const size_t targVolLen = VolumeNameLength(targetPath);
  std::string base = Clean(basePath);
  std::string targ = Clean(targetPath);
  if (text::EqualFold(targ, base)) return std::string(".");
  const std::string baseVol = base.substr(0, baseVolLen);
  const std::string targVol = targ.substr(0, targVolLen);
  // The lengths measured on the inputs still fit the cleaned texts, because Clean changes only the
  // slashes of a volume, one for one.
  base.erase(0, baseVolLen);
  targ.erase(0, targVolLen);
  // A base of "." has no elements to climb out of, so it must not be compared as a name.
  if (base == ".") {
    base.clear();
  } else if (base.empty() && baseVolLen > 2) {
    base = std::string(1, kSep);  // the root of a network share
  }
  auto cannot = [&] {
    return Fail(Cat("Rel: can't make ", targetPath, " relative to ", basePath));
  };
  const bool baseRooted = !base.empty() && base[0] == kSep;
  const bool targRooted = !targ.empty() && targ[0] == kSep;
  if (baseRooted != targRooted || !text::EqualFold(baseVol, targVol)) return cannot();
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Walks both paths one element at a time; b0 and t0 mark where the current elements start and bi
  // and ti where they end. For "\a\b" and "\a\c\d" it stops at "b" against "c", with b0 = t0 = 3.
  for (;;) {
    while (bi < bl && base[bi] != kSep) ++bi;
    while (ti < tl && targ[ti] != kSep) ++ti;
    if (!text::EqualFold(std::string_view(targ).substr(t0, ti - t0),
                         std::string_view(base).substr(b0, bi - b0))) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Going back up through a ".." would need the name of the directory it left, which the text does
  // not hold.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // Each base element left over costs one "..", and there is one more element than separators.
    // In the example above none is left after "b", so the result is "..\c\d".
    const auto seps = static_cast<size_t>(
        std::count(base.begin() + static_cast<ptrdiff_t>(b0), base.end(), kSep));
    std::string out = "..";
    for (size_t k = 0; k < seps; ++k) out += "\\..";
    if (t0 != tl) {
      out.push_back(kSep);
      out.append(targ, t0);
    }
    return out;
  }
  // The whole base matched, so what remains of the target is already relative to it.
  return targ.substr(t0);
}

}  // namespace ks::platform::winpath
