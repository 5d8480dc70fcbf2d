// The URL rules of the transport: which server URLs tokens and passwords may be sent to, and
// which redirects may be followed.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ks::vaultclient {

// Redirects followed for one request before it fails.
inline constexpr int kMaxRedirects = 10;

// The text of the safe-URL refusal.
inline constexpr std::string_view kInsecureServerText =
    "伺服器網址必須是 https://（本機測試可用 http://localhost）";

// True for localhost, 127.0.0.0/8 and ::1 (with or without brackets), as a URL host.
bool IsLoopbackHost(std::string_view host);
// Succeeds for an https:// URL and for an http:// URL whose host is a loopback host; any
// other scheme (or none) gives kInsecureServerText; an https URL that cannot be parsed gives
// the parser's error.
Status CheckServerURL(std::string_view url);
// The URL a Location header points to, resolved against the request URL.
Result<std::string> ResolveLocation(std::string_view requestURL, std::string_view location);
// Whether a redirect from `from` to `to` may be followed: never to anything CheckServerURL
// refuses, never from https to http, and never to another origin (scheme, host, port) when
// the redirected request would carry credentials (an Authorization header or a body).
Status CheckRedirect(std::string_view from, std::string_view to, bool carriesCredentials);

}  // namespace ks::vaultclient
