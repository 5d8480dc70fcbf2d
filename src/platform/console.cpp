// Console values shared by every system.
#include "platform/console.h"

namespace ks::platform {

const Error ErrEOF("EOF");

}  // namespace ks::platform
