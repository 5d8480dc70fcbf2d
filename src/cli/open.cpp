// Opening the state directory for a command.
#include "cli/open.h"

#include "vaultclient/errors.h"

namespace ks::cli {

Result<vaultclient::Client> openClient() { return vaultclient::Open(vaultclient::Dir()); }

Result<vaultclient::Client> loggedIn() {
  KS_TRY(c, openClient());
  if (!c.LoggedIn()) return Fail(vaultclient::ErrNotLoggedIn);
  return c;
}

}  // namespace ks::cli
