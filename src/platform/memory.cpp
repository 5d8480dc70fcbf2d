// The part of memory handling that is the same on every system: wiping the stack.
#include "platform/memory.h"

#include "base/secret.h"

namespace ks::platform {

namespace {

// Zeroes the vector registers, where the last blocks a parser or a cipher worked on stay.
// They must not reach memory later: the dynamic loader's lazy binding saves them all on the
// stack when a function is first called, even during exit. In the System V calling
// convention every vector register is caller-saved, so none holds anything the caller needs;
// in that of Windows xmm6 to xmm15 belong to the caller and stay, and only the others and
// the upper halves are cleared.
[[gnu::noinline]] void clearVectorRegisters() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(_WIN32)
  if (__builtin_cpu_supports("avx")) asm volatile("vzeroupper" ::: "memory");
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5" ::
          : "memory");
#elif defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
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
