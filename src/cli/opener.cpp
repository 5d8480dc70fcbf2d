// The program's opener: the state directory opened to a command's depth.
#include <utility>

#include "cli/context.h"
#include "cli/open.h"
#include "cli/state_loader.h"

namespace ks::cli {

Result<Opened> OpenTo(const IO& io, Depth depth) {
  Opened o;
  switch (depth) {
    case Depth::None:
      break;
    case Depth::Client: {
      KS_TRY(c, openClient());
      o.client = std::move(c);
      break;
    }
    case Depth::LoggedIn: {
      KS_TRY(c, loggedIn());
      o.client = std::move(c);
      break;
    }
    case Depth::State: {
      KS_TRY(loaded, loadState(io));
      o.client = std::move(loaded.client);
      o.state = std::move(loaded.state);
      break;
    }
  }
  return o;
}

}  // namespace ks::cli
