// unlock, and the session check of status.
#include <optional>
#include <string>
#include <utility>

#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "cli/terminal.h"
#include "cli/unlock.h"
#include "vaultclient/session.h"
#include "vaultclient/sync.h"

namespace ks::cli {

SecretString sessionAssignment(std::string_view value, bool powerShell) {
  constexpr std::string_view kPosixPrefix = "export KESTROVA_SESSION=\"";
  constexpr std::string_view kPowerShellPrefix = "$env:KESTROVA_SESSION=\"";
  const std::string_view prefix = powerShell ? kPowerShellPrefix : kPosixPrefix;
  SecretString line;
  line.reserve(prefix.size() + value.size() + 2);
  line.append(prefix).append(value).append("\"\n");
  return line;
}

Status cmdUnlock(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  const bool& raw = fs.Bool("raw", false, "只輸出 session 值");
  const bool& fromStdin = fs.Bool("password-stdin", false, "從 stdin 讀保險箱密碼");
  KS_CHECK(parse(fs, args));
  KS_CHECK(ctx.Open());
  vaultclient::Client& c = ctx.Client();

  KS_TRY(account, vaultclient::GetAccount(c));
  SecretString value;
  {
    SecretBytes key;
    {
      KS_TRY(password, readSecret(ctx.io, "保險箱密碼：", fromStdin));
      KS_TRY(opened, vaultclient::UserKeyFromPassword(password.view(), account));
      key = std::move(opened);
    }  // the password is wiped here
    KS_TRY(made, vaultclient::NewSession(c, key));
    value = std::move(made);
  }  // and the user key here: the session holds it sealed

  // Refreshes the cache while the server is at hand; the session works without it.
  (void)vaultclient::Sync(c);

  if (raw) {
    SecretString line;
    line.reserve(value.size() + 1);
    line.append(value.view()).push_back('\n');
    ctx.Out(line.view());
  } else {
    ctx.Out(sessionAssignment(value.view()).view());
  }
  if (stdoutTTY(ctx.io)) ctx.Err(kUnlockHint);
  return Ok();
}

}  // namespace ks::cli
