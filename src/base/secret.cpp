// Wiping of released secret memory.
#include "base/secret.h"

#include <openssl/crypto.h>

namespace ks {

void WipeMemory(void* p, size_t n) {
  if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

}  // namespace ks
