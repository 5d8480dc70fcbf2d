// lock and status: the state directory as it is, no server.
#include <string>

#include "base/strings.h"
#include "base/text.h"
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "platform/env.h"
#include "vaultclient/session.h"

namespace ks::cli {

// Both handlers discard the positional arguments that parse returns, so extra words are ignored.
// Locking is left entirely to the client, while the status report is built from the opened client
// plus one environment variable and succeeds whether or not there is a login.
Status cmdLock(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  KS_CHECK(parse(fs, args));
  KS_CHECK(ctx.Open());
  KS_CHECK(ctx.Client().Lock());
  ctx.Err("已鎖定\n");
  return Ok();
}

Status cmdStatus(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  KS_CHECK(parse(fs, args));
  KS_CHECK(ctx.Open());
  const vaultclient::Client& c = ctx.Client();
  if (!c.LoggedIn()) {
    ctx.Out("尚未登入\n");
    return Ok();
  }
  std::string_view vault = "已鎖定";
  // A session value that is set but yields no user key leaves the vault reported as locked instead
  // of failing the command.
  if (const SecretString session = platform::GetenvSecret("KESTROVA_SESSION"); !session.empty()) {
    if (vaultclient::SessionUserKey(c, session.view())) vault = "已解鎖";
  }
  ctx.Out(Cat("伺服器：", text::Escape(c.Cfg.Server), "\n帳號：", text::Escape(c.Cfg.Email),
              "\n保險箱：", vault, "\n"));
  return Ok();
}

}  // namespace ks::cli
