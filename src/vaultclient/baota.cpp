// BaoTa panel request signing.
#include "vaultclient/baota.h"

#include <openssl/evp.h>

#include "base/strings.h"

namespace ks::vaultclient {

std::string MD5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

BTSignature BTSign(std::string_view apiKey, int64_t unixSeconds) {
  BTSignature s;
  s.requestTime = Cat(unixSeconds);
  s.requestToken = MD5Hex(s.requestTime + MD5Hex(apiKey));
  return s;
}

}  // namespace ks::vaultclient
