// The generic URI syntax "scheme:[//authority]path[?query][#fragment]" as the otpauth:// and
// otpauth-migration:// links use it: the link split into the parts their readers need, with
// the checks by which a malformed link is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/codec.h"
#include "base/secret.h"

namespace ks::vaultcrypto {

struct URIParts {
  std::string Scheme;    // as written
  std::string Host;      // percent escapes decoded; empty without an authority
  std::string Path;      // percent escapes decoded
  std::string RawQuery;  // as written, without the "?"
};

// Splits text into its parts; nullopt when it is not a well-formed URI: no scheme (a letter,
// then letters, digits, "+", "-" or "."), a control character before the fragment, a "%"
// without two hex digits, or a bad host, port or user part.
std::optional<URIParts> SplitURI(std::string_view text);

// Wipes the texts of a parsed query (a secret or a payload among them) when it goes out of
// scope.
struct QueryWiper {
  codec::Query& q;
  ~QueryWiper() {
    for (auto& [key, values] : q.values) {
      for (auto& v : values) WipeMemory(v.data(), v.capacity());
    }
  }
};

}  // namespace ks::vaultcrypto
