// BaoTa panel request signing.
#include "vaultclient/baota.h"

#include <openssl/evp.h>

#include "base/secret.h"
#include "base/strings.h"

namespace ks::vaultclient {

namespace {

template <class Out>
Out md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  Out out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  WipeMemory(digest, sizeof digest);
  return out;
}

}  // namespace

std::string MD5Hex(std::string_view data) { return md5Hex<std::string>(data); }

BTSignature BTSign(std::string_view apiKey, int64_t unixSeconds) {
  BTSignature s;
  s.requestTime = Cat(unixSeconds);
  // The key's digest is as good as the key to whoever reads it.
  SecretString keyed(s.requestTime);
  keyed.append(md5Hex<SecretString>(apiKey));
  s.requestToken = md5Hex<SecretString>(keyed);
  return s;
}

}  // namespace ks::vaultclient
