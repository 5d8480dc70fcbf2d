// login and logout.
#include <optional>
#include <string>

#include "base/strings.h"
#include "base/text.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "cli/io.h"
#include "cli/open.h"
#include "cli/terminal.h"
#include "platform/env.h"
#include "vaultclient/client_defaults.h"
#include "vaultclient/login.h"

namespace ks::cli {

Status cmdLogin(const Args& args) {
  FlagSet fs = newFlags("login", "login [--server URL] [--email EMAIL] [--password-stdin]");
  const std::string& server = fs.String(
      "server", "",
      Cat("伺服器網址（預設 ", vaultclient::kDefaultServer, "，或環境變數 KESTROVA_SERVER）"));
  const std::string& email = fs.String("email", "", "帳號 email");
  const bool& fromStdin = fs.Bool("password-stdin", false, "從 stdin 讀登入密碼");
  KS_CHECK(parse(fs, args));
  KS_TRY(c, openClient());

  // The server: the flag, else KESTROVA_SERVER, else the stored one, else the service's own.
  std::string url = server;
  if (url.empty()) url = platform::Getenv("KESTROVA_SERVER").value_or("");
  if (url.empty()) url = c.Cfg.Server;
  if (url.empty()) url = std::string(vaultclient::kDefaultServer);

  std::string mail = email;
  if (mail.empty()) {
    if (fromStdin || !stdinTTY()) return Fail(fail(2, "需要 --email"));
    Errw("Email：");
    KS_TRY(line, readLine());
    mail = std::move(line);
  }
  KS_TRY(password, readSecret("登入密碼：", fromStdin));
  KS_CHECK(vaultclient::Login(c, url, text::TrimSpace(mail), password));
  Errw(Cat("已登入 ", text::Escape(c.Cfg.Email), "（", text::Escape(c.Cfg.Server), "）\n",
           "下一步：eval \"$(kestrova unlock)\"\n"));
  return Ok();
}

Status cmdLogout(const Args& args) {
  FlagSet fs = newFlags("logout", "logout");
  KS_CHECK(parse(fs, args));
  KS_TRY(c, openClient());
  KS_CHECK(vaultclient::Logout(c));
  Errw("已登出，本機資料已刪除\n");
  return Ok();
}

}  // namespace ks::cli
