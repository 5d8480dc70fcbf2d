// Wiping of released secret memory.
#include "base/secret.h"

#include <cstring>

namespace ks {

void WipeMemory(void* p, size_t n) {
  if (p == nullptr || n == 0) return;
  std::memset(p, 0, n);
  // The empty statement takes the pointer and clobbers memory: the compiler must assume the
  // zeros are read, so the stores stay even when the memory is freed right after (the same
  // barrier OpenSSL's cleanse relies on, without loading libcrypto into every program that
  // holds a secret).
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace ks
