// login and logout.
#include <optional>
#include <string>

#include "base/strings.h"
#include "base/text.h"
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "cli/terminal.h"
#include "platform/env.h"
#include "vaultclient/client_defaults.h"
#include "vaultclient/login.h"

namespace ks::cli {

// Signs an account in or out through the client that the context holds. Both commands parse their
// flags before opening the context, and a failing step returns at once, so the success message
// appears only after the client call has succeeded. cmdLogin settles the server, then the email,
// then the password.
Status cmdLogin(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  const std::string& server = fs.String(
      "server", "",
      Cat("伺服器網址（預設 ", vaultclient::kDefaultServer, "，或環境變數 KESTROVA_SERVER）"));
  const std::string& email = fs.String("email", "", "帳號 email");
  const bool& fromStdin = fs.Bool("password-stdin", false, "從 stdin 讀登入密碼");
  KS_CHECK(parse(fs, args));
  KS_CHECK(ctx.Open());
  vaultclient::Client& c = ctx.Client();

  // The server: the flag, else KESTROVA_SERVER, else the stored one, else the service's own.
  std::string url = server;
  if (url.empty()) url = platform::Getenv("KESTROVA_SERVER").value_or("");
  if (url.empty()) url = c.Cfg.Server;
  if (url.empty()) url = std::string(vaultclient::kDefaultServer);

  std::string mail = email;
  if (mail.empty()) {
    // With --password-stdin the input carries the password, so asking for the email there would
    // consume it; without a terminal nobody can answer.
    if (fromStdin || !stdinTTY(ctx.io)) return Fail(fail(2, "需要 --email"));
    ctx.Err("Email：");
    KS_TRY(line, readLine(ctx.io));
    mail = std::move(line);
  }
  KS_TRY(password, readSecret(ctx.io, "登入密碼：", fromStdin));
  KS_CHECK(vaultclient::Login(c, url, text::TrimSpace(mail), password));
  // c refers to the context's own client, so this prints the email and server in its configuration
  // after Login, not the typed values.
  ctx.Err(Cat("已登入 ", text::Escape(c.Cfg.Email), "（", text::Escape(c.Cfg.Server), "）\n",
              "下一步：eval \"$(kestrova unlock)\"\n"));
  return Ok();
}

Status cmdLogout(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  KS_CHECK(parse(fs, args));
  KS_CHECK(ctx.Open());
  KS_CHECK(vaultclient::Logout(ctx.Client()));
  ctx.Err("已登出，本機資料已刪除\n");
  return Ok();
}

}  // namespace ks::cli
