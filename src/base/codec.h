// Base64, Base32 and URL escaping codecs.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"

namespace ks::codec {

// Standard alphabet, padded with "=".
std::string B64Encode(std::span<const uint8_t> b);
// Standard alphabet with padding; line feeds and carriage returns are skipped; any other
// character outside the alphabet, bad padding or a bad length is an error naming the offset
// ("illegal base64 data at input byte N"). Non-zero unused bits of the last character are
// accepted. The unpadded decoders refuse "=" and a final group of one character.
Result<Bytes> B64Decode(std::string_view s);
// Standard alphabet without padding.
std::string B64EncodeRaw(std::span<const uint8_t> b);
Result<Bytes> B64DecodeRaw(std::string_view s);
// URL-safe alphabet ("-", "_") without padding.
std::string B64URLEncodeRaw(std::span<const uint8_t> b);
// The same into wiped memory, for key material.
SecretString B64URLEncodeRawSecret(std::span<const uint8_t> b);
Result<Bytes> B64URLDecodeRaw(std::string_view s);
// The same decoders into wiped memory, for key material.
Result<SecretBytes> B64DecodeSecret(std::string_view s);
Result<SecretBytes> B64DecodeRawSecret(std::string_view s);
Result<SecretBytes> B64URLDecodeRawSecret(std::string_view s);

// RFC 4648 Base32, upper-case alphabet A-Z 2-7; padded with "=" unless pad is false.
std::string B32Encode(std::span<const uint8_t> b, bool pad = true);
// The same into wiped memory, for key material.
SecretString B32EncodeSecret(std::span<const uint8_t> b, bool pad = true);
// RFC 4648 decoding of upper-case text; line feeds and carriage returns are skipped.
// Padding is required when pad is true (the whole text a multiple of 8 characters, nothing
// after the padding) and refused when false. Without padding, a final group of 1, 3 or 6
// characters cannot carry a whole byte and gives none; the unused low bits of the last
// character are not checked. Errors name the offset ("illegal base32 data at input byte N").
// Nothing else about the text is normalised (no lower case, spaces or dashes).
Result<Bytes> B32Decode(std::string_view s, bool pad = true);

// Path-segment escaping: unreserved characters and the sub-delimiters allowed in a segment
// stay, everything else becomes %XX (upper-case hex); a space becomes %20.
std::string PathEscape(std::string_view s);
// "%XX" decoded (either case); "+" stays; a "%" without two hex digits is an error.
Result<std::string> PathUnescape(std::string_view s);
// Form escaping: a space becomes "+", unreserved characters stay, the rest %XX.
std::string QueryEscape(std::string_view s);
// Form unescaping: "+" is a space, %XX decoded; a bad escape is an error.
Result<std::string> QueryUnescape(std::string_view s);
// A form query "a=1&b=2": pairs split on "&" (";" is refused as in current URL parsers:
// such a pair is dropped with an error remembered), keys and values form-unescaped, a pair
// without "=" has an empty value; every value of a key kept in order. The first error, if
// any, is returned alongside the values that did parse.
struct Query {
  std::map<std::string, std::vector<std::string>> values;
  std::string firstError;  // empty when all pairs parsed
  // The first value of key, or empty text; a view of the query's own text, which a caller
  // holding secrets in it can wipe.
  const std::string& Get(const std::string& key) const;
  bool Has(const std::string& key) const { return values.count(key) > 0; }
};
Query ParseQuery(std::string_view q);
// Encodes values as a form query, keys in byte order.
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& values);

}  // namespace ks::codec
