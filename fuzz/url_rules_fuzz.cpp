// Fuzzes the URL rules with a request URL and a Location header (the server's bytes), split at
// the first line feed: every check fails cleanly or holds; an accepted server URL is https or
// http, and a redirect let through goes to a URL the server check accepts, keeps https, and is
// allowed without credentials too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vaultclient/url_rules.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool hasScheme(std::string_view url, std::string_view prefix) {
  if (url.size() < prefix.size()) return false;
  std::string head(url.substr(0, prefix.size()));
  for (char& ch : head) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return head == prefix;
}

bool isHTTPS(std::string_view url) { return hasScheme(url, "https://"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ks::vaultclient;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string_view from = input.substr(0, nl);
  const std::string_view location = nl == std::string_view::npos ? "" : input.substr(nl + 1);

  (void)IsLoopbackHost(location);
  const bool serverOK = CheckServerURL(from).has_value();
  if (serverOK) check(isHTTPS(from) || hasScheme(from, "http://"));

  auto to = ResolveLocation(from, location);
  if (!to) return 0;
  const bool withCredentials = CheckRedirect(from, *to, true).has_value();
  const bool without = CheckRedirect(from, *to, false).has_value();
  if (withCredentials) check(without);
  if (without) {
    check(CheckServerURL(*to).has_value());
    if (isHTTPS(from)) check(isHTTPS(*to));
  }
  return 0;
}
