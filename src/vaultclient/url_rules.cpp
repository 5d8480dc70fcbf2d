// The URL rules on curl's URL parser.
#include "vaultclient/url_rules.h"

#include <curl/curl.h>

#include <array>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "base/text.h"

namespace ks::vaultclient {

namespace {

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// A parsed URL (curl's URL API), freed when it dies.
class URL {
 public:
  URL() : h_(curl_url()) {}
  ~URL() { curl_url_cleanup(h_); }
  URL(const URL&) = delete;
  URL& operator=(const URL&) = delete;

  CURLUcode Set(std::string_view url) {
    if (h_ == nullptr) return CURLUE_OUT_OF_MEMORY;
    return curl_url_set(h_, CURLUPART_URL, std::string(url).c_str(), 0);
  }
  // The part, or "" when the URL has none.
  std::string Get(CURLUPart part, unsigned flags = 0) const {
    char* p = nullptr;
    if (h_ == nullptr || curl_url_get(h_, part, &p, flags) != CURLUE_OK || p == nullptr) return "";
    std::string out(p);
    curl_free(p);
    return out;
  }

 private:
  CURLU* h_;
};

Error parseError(std::string_view url, CURLUcode rc) {
  return Error(Cat("parse ", text::Quote(url), ": ", curl_url_strerror(rc)));
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
  std::string Text() const { return Cat(scheme, "://", host, ":", port); }
};

Result<Origin> originOf(std::string_view url) {
  URL u;
  if (CURLUcode rc = u.Set(url); rc != CURLUE_OK) return Fail(parseError(url, rc));
  return Origin{lowerASCII(u.Get(CURLUPART_SCHEME)), lowerASCII(u.Get(CURLUPART_HOST)),
                u.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool parseIPv4(std::string_view s, std::array<int, 4>& out) {
  std::vector<std::string_view> parts = Split(s, ".");
  if (parts.size() != 4) return false;
  for (size_t i = 0; i < 4; i++) {
    if (parts[i].empty() || parts[i].size() > 3) return false;
    for (char ch : parts[i]) {
      if (ch < '0' || ch > '9') return false;
    }
    std::optional<int64_t> v = ParseInt(parts[i]);
    if (!v || *v > 255) return false;
    out[i] = static_cast<int>(*v);
  }
  return true;
}

// Reads the hexadecimal groups of an IPv6 address text (no zone, no embedded IPv4).
bool parseIPv6(std::string_view s, std::array<uint16_t, 8>& out) {
  out.fill(0);
  auto readGroups = [](std::string_view part, std::vector<uint16_t>& groups) {
    if (part.empty()) return true;
    for (std::string_view g : Split(part, ":")) {
      if (g.empty() || g.size() > 4) return false;
      uint32_t v = 0;
      for (char ch : g) {
        const int d = HexDigit(ch);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
      }
      groups.push_back(static_cast<uint16_t>(v));
    }
    return true;
  };
  std::vector<uint16_t> head, tail;
  size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    if (!readGroups(s, head) || head.size() != 8) return false;
  } else {
    if (s.find("::", gap + 1) != std::string_view::npos) return false;
    if (!readGroups(s.substr(0, gap), head) || !readGroups(s.substr(gap + 2), tail)) return false;
    if (head.size() + tail.size() > 7) return false;
  }
  for (size_t i = 0; i < head.size(); i++) out[i] = head[i];
  for (size_t i = 0; i < tail.size(); i++) out[8 - tail.size() + i] = tail[i];
  return true;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  std::string h = lowerASCII(host);
  if (h == "localhost") return true;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  std::array<int, 4> v4{};
  if (parseIPv4(h, v4)) return v4[0] == 127;
  std::array<uint16_t, 8> v6{};
  if (parseIPv6(h, v6)) {
    for (size_t i = 0; i < 7; i++) {
      if (v6[i] != 0) return false;
    }
    return v6[7] == 1;
  }
  return false;
}

Status CheckServerURL(std::string_view url) {
  const size_t sep = url.find("://");
  const std::string scheme = sep == std::string_view::npos ? "" : lowerASCII(url.substr(0, sep));
  if (scheme != "https" && scheme != "http") return Fail(std::string(kInsecureServerText));
  URL u;
  if (CURLUcode rc = u.Set(url); rc != CURLUE_OK) {
    if (scheme == "http") return Fail(std::string(kInsecureServerText));
    return Fail(parseError(url, rc));
  }
  if (scheme == "http" && !IsLoopbackHost(u.Get(CURLUPART_HOST))) {
    return Fail(std::string(kInsecureServerText));
  }
  return Ok();
}

Result<std::string> ResolveLocation(std::string_view requestURL, std::string_view location) {
  URL u;
  if (CURLUcode rc = u.Set(requestURL); rc != CURLUE_OK) return Fail(parseError(requestURL, rc));
  if (CURLUcode rc = u.Set(location); rc != CURLUE_OK) {
    return Fail(Cat("bad redirect location: ", curl_url_strerror(rc)));
  }
  std::string out = u.Get(CURLUPART_URL);
  if (out.empty()) return Fail("bad redirect location");
  return out;
}

Status CheckRedirect(std::string_view from, std::string_view to, bool carriesCredentials) {
  KS_TRY(a, originOf(from));
  Result<Origin> b = originOf(to);
  if (!b) return Fail(Cat("refused redirect: ", text::Escape(b.error().Text())));
  // The target comes from the server's Location header.
  const std::string target = text::Escape(b->Text());
  if (!CheckServerURL(to)) return Fail(Cat("refused redirect to ", target, ": not https"));
  if (a.scheme == "https" && b->scheme != "https") {
    return Fail(Cat("refused redirect to ", target, ": leaves https"));
  }
  if (carriesCredentials && !(a == *b)) {
    return Fail(Cat("refused redirect to ", target, ": another origin"));
  }
  return Ok();
}

}  // namespace ks::vaultclient
