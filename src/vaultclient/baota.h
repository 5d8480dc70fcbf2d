// BaoTa panel API signing: the request_time / request_token pair derived from a panel's API key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace ks::vaultclient {

struct BTSignature {
  std::string requestTime;    // decimal Unix seconds
  SecretString requestToken;  // md5hex(requestTime + md5hex(key))
};

// Pure: the caller supplies the time.
BTSignature BTSign(std::string_view apiKey, int64_t unixSeconds);

// Lower-case hexadecimal MD5 digest of data.
std::string MD5Hex(std::string_view data);

}  // namespace ks::vaultclient
