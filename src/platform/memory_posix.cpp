// Heap set-up on Linux with glibc. The kernel hands a mapping out in huge pages only where
// the mapping was marked for them (MADV_HUGEPAGE), and each growth of the heap by brk makes
// an unmarked mapping of its own. So the heap is grown once, up front, by a reserve that is
// then marked (all but its first few MiB) and given back to the allocator, which keeps it (the
// trim threshold is above it) and serves the command's allocations from it. Untouched
// reserve costs nothing but address space.
#include <cstdint>  // first, so that __GLIBC__ is known below
#include <cstdlib>

#include "base/secret.h"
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

namespace {

// Zeroes the vector registers, where the last blocks a parser or a cipher worked on stay.
// They must not reach memory later: the dynamic loader's lazy binding saves them all on the
// stack when a function is first called, even during exit. Every vector register is
// caller-saved, so none holds anything the caller needs.
[[gnu::noinline]] void clearVectorRegisters() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (__builtin_cpu_supports("avx512f")) {
    asm volatile(
        "vzeroall\n\t"
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
            : "memory");
  } else if (__builtin_cpu_supports("avx")) {
    asm volatile("vzeroall" ::: "memory");
  } else {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
        "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
        "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
        "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
        "pxor %%xmm15, %%xmm15" ::
            : "memory");
  }
#endif
}

}  // namespace

// Deeper than any command's calls go (the deepest, a sync with a large cache, stays well
// under 64 KiB); the pages it touches were mostly touched by those calls already.
[[gnu::noinline]] void WipeStack() {
  unsigned char area[64 << 10];
  WipeMemory(area, sizeof area);
  clearVectorRegisters();
}

}  // namespace ks::platform
