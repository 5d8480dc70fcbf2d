// Memory set-up on Windows: Windows writes no core dumps by itself, and the error-reporting
// service, which could save this process's memory after a crash, is kept out.
#include "platform/windows_support.h"
// (keep this order)
#include <malloc.h>

#include "platform/memory.h"

namespace ks::platform {

void KeepOutOfCoreDumps() {
  // No Windows Error Reporting (and so no crash dump of it) and no dialog for a crash.
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

size_t AllocatedSize(void* block) { return block == nullptr ? 0 : ::_msize(block); }

}  // namespace ks::platform
