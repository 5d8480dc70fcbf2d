// The command with no other home: version.
#include "base/strings.h"
#include "cli/handlers.h"
#include "cli/io.h"

namespace ks::cli {

// Ignores every argument, --help included.
Status cmdVersion(const Args&) {
  Out(Cat("kestrova ", kVersion, "\n"));
  return Ok();
}

}  // namespace ks::cli
