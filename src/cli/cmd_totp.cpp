// totp: the current one-time password of one item, once, or kept on one self-refreshing line
// of the terminal until Ctrl-C.
#include <string>

#include "base/strings.h"
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "platform/ticker.h"
#include "vaultclient/search.h"
#include "vaultcrypto/otp.h"

namespace ks::cli {

namespace {

// The watch line: redrawn in place on every tick until Ctrl-C, which ends it with a line feed
// and success. A code error (a counter-based secret) comes before the first line.
Status watch(const Context& ctx, const vaultcrypto::OTP& otp, const std::string& title) {
  KS_TRY(ticker, platform::Ticker::Start());
  for (;;) {
    const auto now = ctx.NowPoint();
    Result<std::string> code = otp.Code(now);
    if (!code) {
      ticker.Stop();
      return Fail(code.error());
    }
    ctx.Out(vaultcrypto::WatchLine(title, *code, otp.SecondsLeft(now)));
    KS_TRY(event, ticker.Wait());
    if (event == platform::Ticker::Event::Interrupt) {
      ctx.Out("\n");
      ticker.Stop();
      return Ok();
    }
  }
}

}  // namespace

Status cmdTOTP(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  bool& watchFlag = fs.Bool("watch", false, "持續顯示，換碼時更新（Ctrl-C 結束）");
  std::string& vault = fs.String("vault", "", "限定保險箱");
  KS_TRY(pos, parse(fs, args));
  if (pos.size() != 1) {
    fs.Usage();
    return Fail(fail(2, "需要一個查詢字"));
  }

  KS_CHECK(ctx.Open());
  KS_TRY(entry, vaultclient::findOne(ctx.State(), vault, pos[0]));
  const std::string title = entry->Title();
  // ItemOTP escapes the title in its message, as WatchLine does on the line.
  KS_TRY(otp, vaultcrypto::ItemOTP(entry->Str("totp"), title));
  if (watchFlag) return watch(ctx, otp, title);

  KS_TRY(code, otp.Code(ctx.NowPoint()));
  ctx.Out(Cat(code, "\n"));
  return Ok();
}

}  // namespace ks::cli
