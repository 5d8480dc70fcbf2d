// aws and bt: credentials for the AWS tools and signed BaoTa panel requests, taken from the
// matching vault items.
#include <algorithm>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/secret.h"
#include "base/strings.h"
#include "base/text.h"
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "platform/process.h"
#include "vaultclient/aws.h"
#include "vaultclient/baota.h"
#include "vaultclient/inject.h"
#include "vaultclient/search.h"

namespace ks::cli {

namespace {

// aws prints this in place of the usual usage line and flag list: how to wire it into a
// profile of the AWS configuration.
constexpr std::string_view kAWSHelp =
    "用法：kestrova aws <查詢>\n"
    "\n"
    "輸出 AWS credential_process 格式，讓 AWS CLI / SDK 直接從保險箱拿金鑰，\n"
    "~/.aws/credentials 不用再放明文。在 ~/.aws/config 加：\n"
    "\n"
    "  [profile prod]\n"
    "  credential_process = kestrova aws \"AWS 正式\"\n"
    "  region = ap-northeast-1\n"
    "\n"
    "（需要先 eval \"$(kestrova unlock)\"，或把 KESTROVA_SESSION 放進環境）\n";

// bt's two uses, shown after its usage on a usage error.
constexpr std::string_view kBTExamples =
    "\n範例：curl -d \"$(kestrova bt 香港)\" \"$(kestrova get 香港 --field "
    "panel_url)/system?action=GetSystemTotal\"\n"
    "      kestrova bt 香港 -- sh -c 'curl -d "
    "\"request_time=$BT_REQUEST_TIME&request_token=$BT_REQUEST_TOKEN\" "
    "\"$BT_PANEL_URL/system?action=GetSystemTotal\"'\n";

constexpr std::string_view kBTVars[] = {"BT_REQUEST_TIME", "BT_REQUEST_TOKEN", "BT_PANEL_URL"};

// The values bt hands out; the API key itself never leaves signPanel.
struct PanelRequest {
  vaultclient::BTSignature sig;
  std::string panelURL;  // without trailing "/"
};

Result<PanelRequest> signPanel(Context& ctx, const std::string& query) {
  KS_CHECK(ctx.Open());
  KS_TRY(entry, vaultclient::findTyped(ctx.State(), query, "baota"));
  const SecretString key = entry->Str("api_key");
  if (key.empty()) return Fail(Cat("「", text::Escape(entry->Title()), "」沒有 API 金鑰"));
  PanelRequest req;
  req.sig = vaultclient::BTSign(key, ctx.Now().sec);
  req.panelURL = std::string(entry->Str("panel_url"));
  while (!req.panelURL.empty() && req.panelURL.back() == '/') req.panelURL.pop_back();
  return req;
}

// This process's environment with the three request variables after it; an inherited
// variable of one of those names is dropped, so the child can only see the computed value.
vaultclient::SecretEnv btEnv(const PanelRequest& req) {
  vaultclient::SecretEnv env;
  for (const std::string& e : platform::Environ()) {
    std::string_view name = vaultclient::EnvName(e);
    if (std::find(std::begin(kBTVars), std::end(kBTVars), name) == std::end(kBTVars)) {
      env.emplace_back(std::string_view(e));
    }
  }
  const std::string_view values[] = {req.sig.requestTime, req.sig.requestToken, req.panelURL};
  for (size_t i = 0; i < std::size(kBTVars); ++i) {
    SecretString& e = env.emplace_back();
    e.reserve(kBTVars[i].size() + 1 + values[i].size());
    e.append(kBTVars[i]).append("=").append(values[i]);
  }
  return env;
}

}  // namespace

Status cmdAWS(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  fs.SetUsage([&ctx] { ctx.Err(kAWSHelp); });
  KS_TRY(pos, parse(fs, args));
  if (pos.size() != 1) {
    fs.Usage();
    return Fail(fail(2, "需要一個查詢字"));
  }
  KS_CHECK(ctx.Open());
  KS_TRY(entry, vaultclient::findTyped(ctx.State(), pos[0], "aws"));
  KS_TRY(doc, vaultclient::CredentialProcess(*entry));
  doc += '\n';
  ctx.Out(doc);
  return Ok();
}

Status cmdBT(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  const bool& asJSON = fs.Bool("json", false, "輸出 JSON（含面板網址）");
  KS_TRY(pos, parse(fs, args));
  auto dash = std::find(pos.begin(), pos.end(), "--");
  const Args query(pos.begin(), dash);
  const Args command(dash == pos.end() ? dash : dash + 1, pos.end());
  if (query.size() != 1) {
    fs.Usage();
    ctx.Err(kBTExamples);
    return Fail(fail(2, "需要一個查詢字"));
  }

  KS_TRY(req, signPanel(ctx, query[0]));
  ctx.Close();  // the vault keys are gone before a child starts or the request is printed
  if (!command.empty()) {
    // Ctrl-C keeps its default meaning here: it ends the child and this process alike.
    KS_TRY(status, platform::RunProgram(command, btEnv(req)));
    if (status != 0) return Fail(exitSilently(status));
    return Ok();
  }
  if (asJSON) {
    SecretString out;
    json::SecretWriter w(out, /*indent=*/false);
    w.BeginObject();
    w.Key("panel_url");
    w.String(req.panelURL);
    w.Key("request_time");
    w.String(req.sig.requestTime);
    w.Key("request_token");
    w.String(req.sig.requestToken);
    w.EndObject();
    out += '\n';
    ctx.Out(out);
    return Ok();
  }
  SecretString line;
  line.append("request_time=").append(req.sig.requestTime);
  line.append("&request_token=").append(req.sig.requestToken).append("\n");
  ctx.Out(line);
  return Ok();
}

}  // namespace ks::cli
