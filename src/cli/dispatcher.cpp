#include "cli/dispatcher.h"

namespace ks::cli {
int Main(int, char**) { return 0; }
}  // namespace ks::cli
