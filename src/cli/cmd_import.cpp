// import ssh-config: an existing ~/.ssh (configuration, private keys, known_hosts) shown as a
// plan, confirmed, and saved as SSH host items and shared key items.
#include <map>
#include <string>

#include "base/strings.h"
#include "base/text.h"
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "cli/terminal.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "vaultclient/save.h"
#include "vaultclient/ssh.h"
#include "vaultclient/sshimport.h"

namespace ks::cli {

namespace {

// What stands for the host of a block that names none.
constexpr std::string_view kNoHost = "（沒有主機）";

// "  + alias                web  note": one line of the plan.
std::string planLine(const vaultclient::PlannedHost& h) {
  const json::Value& item = h.Item;
  std::string target;
  const json::Value* user = item.Find("username");
  if (user != nullptr && user->IsString()) target += Cat(text::Escape(user->AsString()), "@");
  const json::Value* host = item.Find("host");
  target +=
      host != nullptr && host->IsString() ? text::Escape(host->AsString()) : std::string(kNoHost);
  const json::Value* port = item.Find("port");
  if (port != nullptr && port->IsNumber()) target += Cat(":", port->AsInt());

  std::string note;
  // A key file that was found takes precedence; the missing one is named only when KeyFile is
  // empty.
  if (!h.KeyFile.empty()) {
    note = Cat("金鑰 ", text::Escape(h.KeyFile));
  } else if (!h.MissingKey.empty()) {
    note = Cat("找不到私鑰檔 ", text::Escape(h.MissingKey));
  } else {
    note = "沒有指定金鑰";
  }
  if (h.HostKeys > 0) note += Cat("，主機指紋 ", h.HostKeys, " 把");
  if (h.Duplicate) note += "（已在保險箱，略過）";

  std::string alias = text::Escape(h.Alias);
  // Measured after escaping and in code points, since that is what gets printed. "web" gets 17
  // spaces; an alias of 20 or more is not cut, so its row just runs wider.
  const size_t width = text::RuneCount(alias);
  if (width < 20) alias.append(20 - width, ' ');
  return Cat("  ", h.Duplicate ? "=" : "+", " ", alias, " ", target, "  ", note, "\n");
}

// The shared key item of a key file named by several hosts.
json::Value sharedKeyItem(const vaultclient::SharedKey& k) {
  json::Value item = json::Value::Object({
      {"type", json::Value::String("sshkey")},
      {"title", json::Value::String(k.File)},
      {"private_key", json::Value::String(vaultclient::KeyText(k.PrivateKey.view()))},
  });
  std::string pub = k.PublicKey;
  // The public key that came with the plan is preferred. Otherwise it is derived from the private
  // key, and if that fails the item is saved without public_key instead of stopping the import.
  if (pub.empty()) {
    if (Result<std::string> line = vaultclient::PublicKeyLine(k.PrivateKey.view(), "", ""))
      pub = std::move(*line);
  }
  if (!pub.empty()) item.Set("public_key", json::Value::String(std::move(pub)));
  return item;
}

}  // namespace

Status cmdImport(Context& ctx, const Args& args) {
  // The subcommand has to come first, because flags are parsed only from the second argument on:
  // "import --yes ssh-config" ends here with status 2.
  if (args.empty() || args[0] != "ssh-config")
    return Fail(fail(2, "用法：kestrova import ssh-config [資料夾或檔案…]"));
  FlagSet fs = newFlags("import ssh-config",
                        "import ssh-config [資料夾或檔案…] [--vault NAME] [--yes]", ctx.io.err);
  std::string& vaultName = fs.String("vault", "", "存到哪個保險箱（預設個人）");
  bool& yes = fs.Bool("yes", false, "不用確認直接匯入");
  KS_TRY(paths, parse(fs, Args(args.begin() + 1, args.end())));
  if (paths.empty()) {
    KS_TRY(home, platform::UserHomeDir());
    paths.push_back(platform::JoinPath(home, ".ssh"));
  }
  // Read before the vault is opened, so a failure here costs no unlocking.
  KS_TRY(files, vaultclient::readImportFiles(paths));

  KS_CHECK(ctx.Open());
  const vaultclient::State& state = ctx.State();
  if (state.Offline) return Fail("離線中，不能匯入");
  KS_TRY(vault, vaultclient::targetVault(state, vaultName));

  KS_TRY(plan, vaultclient::PlanSSHImport(files, state.Active()));
  for (const std::string& note : plan.Notes) ctx.Err(Cat(note, "\n"));
  // Counts only the hosts that will be saved; duplicates are still shown in the plan, marked "=".
  int fresh = 0;
  for (const vaultclient::PlannedHost& h : plan.Hosts) {
    ctx.Err(planLine(h));
    if (!h.Duplicate) ++fresh;
  }
  // Returns success before the prompt and before the shared keys are saved, so a plan of nothing
  // but duplicates adds no key items either.
  if (fresh == 0) {
    ctx.Err("沒有要匯入的主機\n");
    return Ok();
  }

  if (!yes) {
    // The plan has already been printed, so a script that leaves out --yes gets a preview and
    // status 2, with nothing saved.
    if (!stdinTTY(ctx.io)) return Fail(fail(2, "確認無誤後加上 --yes 匯入"));
    ctx.Err(Cat("匯入 ", fresh, " 台主機到「", text::Escape(vault->Name), "」？[y/N] "));
    Result<std::string> answer = readLine(ctx.io);
    // A failed read becomes an empty answer and so counts as a no. Trimming and lower-casing let "
    // Y " and "YES" through.
    const std::string a = answer ? text::ToLower(text::TrimSpace(*answer)) : std::string();
    if (a != "y" && a != "yes") return Fail(fail(1, "已取消"));
  }

  // One rewrite of the cache for the whole import; items saved before a failure still reach
  // it when the batch ends.
  vaultclient::SaveBatch batch(ctx.Client());
  // Key file name to the ID of its saved item. Shared keys go first because a host's key_ref needs
  // that ID, which is taken from the result of the save.
  std::map<std::string, std::string> keyIDs;
  for (const vaultclient::SharedKey& k : plan.Shared) {
    json::Value item = sharedKeyItem(k);
    KS_TRY(saved, batch.Save(*vault, item));
    keyIDs[k.File] = saved.ID;
  }
  int hosts = 0;
  for (vaultclient::PlannedHost& h : plan.Hosts) {
    if (h.Duplicate) continue;
    // A host whose key file is not among the shared ones gets no key_ref here and is saved as
    // planned.
    if (auto it = keyIDs.find(h.KeyFile); !h.KeyFile.empty() && it != keyIDs.end()) {
      h.Item.Set("key_ref", json::Value::String(it->second));
    }
    KS_CHECK(batch.Save(*vault, h.Item));
    ++hosts;
  }
  batch.Finish();

  std::string summary = Cat("已匯入 ", hosts, " 台主機");
  if (!keyIDs.empty()) summary += Cat("、", keyIDs.size(), " 把共用金鑰");
  ctx.Err(Cat(
      summary,
      "。執行 kestrova ssh-config --write 讓 ssh 直接使用；確認能連線後可以刪掉原本的私鑰檔。\n"));
  return Ok();
}

}  // namespace ks::cli
