// Memory set-up on POSIX systems: the process kept out of core dumps (Linux), and the
// allocator's block sizes (glibc).
#include <cstdint>  // first, so that __GLIBC__ is known below

#include "platform/memory.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ks::platform {

void KeepOutOfCoreDumps() {
#if defined(__linux__)
  // The whole process rather than marked regions: secrets pass through many buffers (the
  // parser's, libcurl's, OpenSSL's) that no one place could mark.
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

size_t AllocatedSize(void* block) {
#if defined(__GLIBC__)
  return block == nullptr ? 0 : malloc_usable_size(block);
#else
  (void)block;
  return 0;
#endif
}

}  // namespace ks::platform
