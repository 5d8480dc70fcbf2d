// sync: brings the ciphertext cache up to date; needs a login but no unlocked vault.
#include "cli/flags.h"
#include "cli/handlers.h"
#include "cli/io.h"
#include "cli/open.h"
#include "vaultclient/sync.h"

namespace ks::cli {

Status cmdSync(const Args& args) {
  FlagSet fs = newFlags("sync", "sync");
  KS_CHECK(parse(fs, args));
  KS_TRY(c, loggedIn());
  KS_CHECK(vaultclient::Sync(c));
  Errw("已同步\n");
  return Ok();
}

}  // namespace ks::cli
