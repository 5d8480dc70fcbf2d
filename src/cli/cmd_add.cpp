// add: new items in the vault. `add totp` makes one-time-password items from an otpauth://
// link, a Google Authenticator transfer link or a bare Base32 secret; `add ssh` one SSH host
// item.
#include <string>

#include "base/strings.h"
#include "base/text.h"
#include "cli/add_ssh.h"
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "vaultclient/add.h"
#include "vaultclient/save.h"

namespace ks::cli {

namespace {

constexpr std::string_view kAddTOTPSynopsis =
    "add totp <otpauth://…|otpauth-migration://…|Base32 金鑰> [--title T] [--vault NAME]";

// add totp: the input is read only after the state is loaded and found online, so nothing
// about it is told while the vault cannot be written; every item goes to the server before
// the cache is rewritten once (the cache then holds the items saved before any failure).
Status addTOTP(Context& ctx, const Args& args) {
  FlagSet fs = newFlags("add totp", std::string(kAddTOTPSynopsis), ctx.io.err);
  std::string& vaultName = fs.String("vault", "", "存到哪個保險箱（預設個人）");
  std::string& title = fs.String("title", "", "標題（只有金鑰時建議填）");
  KS_TRY(pos, parse(fs, args));
  if (pos.size() != 1) {
    fs.Usage();
    return Fail(fail(2, "需要 otpauth 連結、Google Authenticator 轉移碼或 Base32 金鑰"));
  }

  KS_CHECK(ctx.Open());
  const vaultclient::State& st = ctx.State();
  if (st.Offline) return Fail("離線中，不能新增");
  KS_TRY(vault, vaultclient::targetVault(st, vaultName));
  KS_TRY(made, vaultclient::TOTPItems(pos[0], st.Active()));

  std::vector<json::Value>& items = made.Records.Items;
  if (!title.empty() && items.size() == 1) items[0].Set("title", json::Value::String(title));
  vaultclient::SaveBatch batch(ctx.Client());
  for (json::Value& item : items) KS_CHECK(batch.Save(*vault, item));
  batch.Finish();

  std::string report =
      Cat("已新增 ", items.size(), " 個驗證碼到「", text::Escape(vault->Name), "」");
  if (made.Skipped > 0) report += Cat("，", made.Skipped, " 個已存在略過");
  ctx.Err(report + "\n");
  return Ok();
}

}  // namespace

Status cmdAdd(Context& ctx, const Args& args) {
  if (args.empty())
    return Fail(
        fail(2, "用法：kestrova add totp <otpauth://…> | kestrova add ssh --host H --key-file F"));
  const Args rest(args.begin() + 1, args.end());
  if (args[0] == "totp") return addTOTP(ctx, rest);
  if (args[0] == "ssh") return addSSH(ctx, rest);
  return Fail(fail(2, Cat("不認得的類型 ", text::Quote(args[0]), "（可以是 totp、ssh）")));
}

}  // namespace ks::cli
