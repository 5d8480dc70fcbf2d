// Heap set-up on Linux with glibc. The kernel hands a mapping out in huge pages only where
// the mapping was marked for them (MADV_HUGEPAGE), and each growth of the heap by brk makes
// an unmarked mapping of its own. So the heap is grown once, up front, by a reserve that is
// then marked (all but its first few MiB) and given back to the allocator, which keeps it (the
// trim threshold is above it) and serves the command's allocations from it. Untouched
// reserve costs nothing but address space.
#include <cstdint>  // first, so that __GLIBC__ is known below
#include <cstdlib>

#include "platform/memory.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__) && defined(__GLIBC__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ks::platform {

void PrepareHeap() {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  constexpr size_t kReserve = 48u << 20;
  constexpr uintptr_t kSmallPart = 4u << 20;
  // Buffers up to 64 MiB come from the heap instead of mappings of their own, and freed
  // memory stays for the next allocations of this short-lived process.
  if (mallopt(M_MMAP_THRESHOLD, 64 << 20) == 0 || mallopt(M_TRIM_THRESHOLD, 256 << 20) == 0) return;
  const auto before = reinterpret_cast<uintptr_t>(sbrk(0));
  void* block = std::malloc(kReserve);
  const auto after = reinterpret_cast<uintptr_t>(sbrk(0));
  if (block != nullptr && before != UINTPTR_MAX && after != UINTPTR_MAX && after > before) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // The first few MiB keep small pages: a small command's heap fits there and its peak
    // memory stays what it was; only a heap that grows beyond uses huge pages.
    const uintptr_t from = (before + kSmallPart + page - 1) & ~(page - 1);
    if (after > from) (void)madvise(reinterpret_cast<void*>(from), after - from, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
    // Every command that gets here fills the start of its heap (OpenSSL's and libcurl's
    // tables alone take some hundreds of KiB). Those pages are made present in one call:
    // on a virtual machine a first touch costs several microseconds a page, a third of all
    // page faults of `get`. Kernels before 5.14 refuse the call, and the pages then come
    // one fault at a time as before.
    constexpr uintptr_t kPresent = 2u << 20;
    const uintptr_t start = before & ~(page - 1);
    if (after > start + kPresent) {
      (void)madvise(reinterpret_cast<void*>(start), kPresent, MADV_POPULATE_WRITE);
    }
#endif
  }
  std::free(block);
#endif
}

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
