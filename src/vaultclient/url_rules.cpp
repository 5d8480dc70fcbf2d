// The URL rules on curl's URL parser; an address is read by the system's own parser, as the
// connection will read it.
#include "vaultclient/url_rules.h"

#include <curl/curl.h>

#include <optional>

#include "base/strings.h"
#include "base/text.h"
#include "platform/inet.h"

namespace ks::vaultclient {

namespace {

// Only the bytes A to Z change, whatever the locale, so the bytes of a non-ASCII host pass through
// as they are.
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

  // On a handle that already holds a URL, curl resolves a relative `url` against it instead of
  // failing; ResolveLocation depends on this.
  CURLUcode Set(std::string_view url) {
    if (h_ == nullptr) return CURLUE_OUT_OF_MEMORY;
    return curl_url_set(h_, CURLUPART_URL, std::string(url).c_str(), 0);
  }
  // The part, or "" when the URL has none.
  std::string Get(CURLUPart part, unsigned flags = 0) const {
    // curl allocates the part, so it is copied out and released with curl_free. A failed lookup
    // also gives "", which callers cannot tell from a missing part.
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

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  std::string h = lowerASCII(host);
  if (h == "localhost") return true;
  // A URL writes an IPv6 host in brackets, which are not part of the address: "[::1]" becomes
  // "::1".
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  const std::optional<platform::IPAddress> ip = platform::ParseIPAddress(h);
  if (!ip) return false;
  if (ip->family == platform::IPAddress::Family::V4) return ip->bytes[0] == 127;
  for (size_t i = 0; i < 15; i++) {
    if (ip->bytes[i] != 0) return false;
  }
  return ip->bytes[15] == 1;
}

Status CheckServerURL(std::string_view url) {
  const size_t sep = url.find("://");
  // The scheme is taken from the text before curl parses it, so that an http URL that fails to
  // parse still gets the refusal text and not a parser error.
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
