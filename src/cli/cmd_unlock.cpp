// unlock, lock and status.
#include <optional>
#include <string>
#include <utility>

#include "base/strings.h"
#include "base/text.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "cli/io.h"
#include "cli/open.h"
#include "cli/terminal.h"
#include "cli/unlock.h"
#include "platform/env.h"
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

Status cmdUnlock(const Args& args) {
  FlagSet fs = newFlags("unlock", "unlock [--raw] [--password-stdin]");
  const bool& raw = fs.Bool("raw", false, "只輸出 session 值");
  const bool& fromStdin = fs.Bool("password-stdin", false, "從 stdin 讀保險箱密碼");
  KS_CHECK(parse(fs, args));
  KS_TRY(c, loggedIn());

  vaultclient::CacheMemo memo;
  KS_TRY(account, vaultclient::GetAccount(c, memo));
  SecretString value;
  {
    SecretBytes key;
    {
      KS_TRY(password, readSecret("保險箱密碼：", fromStdin));
      KS_TRY(opened, vaultclient::UserKeyFromPassword(password.view(), account));
      key = std::move(opened);
    }  // the password is wiped here
    KS_TRY(made, vaultclient::NewSession(c, key));
    value = std::move(made);
  }  // and the user key here: the session holds it sealed

  // Refreshes the cache while the server is at hand; the session works without it.
  (void)vaultclient::Sync(c, memo);

  if (raw) {
    SecretString line;
    line.reserve(value.size() + 1);
    line.append(value.view()).push_back('\n');
    Out(line.view());
  } else {
    Out(sessionAssignment(value.view()).view());
  }
  if (stdoutTTY()) Errw(kUnlockHint);
  return Ok();
}

Status cmdLock(const Args& args) {
  FlagSet fs = newFlags("lock", "lock");
  KS_CHECK(parse(fs, args));
  KS_TRY(c, openClient());
  KS_CHECK(c.Lock());
  Errw("已鎖定\n");
  return Ok();
}

Status cmdStatus(const Args& args) {
  FlagSet fs = newFlags("status", "status");
  KS_CHECK(parse(fs, args));
  KS_TRY(c, openClient());
  if (!c.LoggedIn()) {
    Out("尚未登入\n");
    return Ok();
  }
  std::string_view vault = "已鎖定";
  if (std::optional<std::string> session = platform::Getenv("KESTROVA_SESSION"); session && !session->empty()) {
    const SecretString value(std::move(*session));
    if (vaultclient::SessionUserKey(c, value.view())) vault = "已解鎖";
  }
  Out(Cat("伺服器：", text::Escape(c.Cfg.Server), "\n帳號：", text::Escape(c.Cfg.Email), "\n保險箱：", vault, "\n"));
  return Ok();
}

}  // namespace ks::cli
