// sync: brings the ciphertext cache up to date; needs a login but no unlocked vault.
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "vaultclient/sync.h"

namespace ks::cli {

Status cmdSync(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  KS_CHECK(parse(fs, args));
  KS_CHECK(ctx.Open());
  KS_CHECK(vaultclient::Sync(ctx.Client()));
  ctx.Err("已同步\n");
  return Ok();
}

}  // namespace ks::cli
