// add ssh: one SSH host item from command-line flags and a private-key file, asking for the
// key's passphrase at the console when the key turns out to be encrypted.
#include <string>

#include "base/secret.h"
#include "base/strings.h"
#include "base/text.h"
#include "cli/add_ssh.h"
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/input_file.h"
#include "cli/terminal.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "vaultclient/save.h"
#include "vaultclient/sshimport.h"
#include "vaultclient/sshkeys.h"

namespace ks::cli {

// Builds one SSH item from the flags and the key file and saves it in the chosen vault. Flags,
// path and key file are dealt with before the vault is opened, so a mistyped path fails early. The
// item is first built with an empty passphrase; if that leaves it without a public_key, the user
// may be asked for one and the item is built again. Saving is the last step that can fail, so an
// error before it stores nothing.
Status addSSH(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(
      "add ssh",
      "add ssh --host H [--user U] [--port P] --key-file F [--title T] [--alias A] [--vault NAME]",
      ctx.io.err);
  std::string& host = fs.String("host", "", "主機 IP 或網域");
  std::string& user = fs.String("user", "", "登入使用者");
  int64_t& port = fs.Int("port", 22, "Port");
  std::string& keyFile = fs.String("key-file", "", "私鑰檔（例如 ~/.ssh/id_ed25519）");
  std::string& title = fs.String("title", "", "標題（預設用主機）");
  std::string& alias = fs.String("alias", "", "ssh 連線名稱");
  std::string& vaultName = fs.String("vault", "", "存到哪個保險箱（預設個人）");
  KS_TRY(pos, parse(fs, args));
  (void)pos;
  if (host.empty() || keyFile.empty()) {
    fs.Usage();
    return Fail(fail(2, "需要 --host 與 --key-file"));
  }

  std::string path = keyFile;
  // A shell leaves a quoted ~ alone, so it is expanded here. With home /home/u, "~/.ssh/id"
  // becomes "/home/u/.ssh/id"; "~bob/key" passes through unchanged.
  if (path.starts_with("~/")) {
    KS_TRY(home, platform::UserHomeDir());
    path = platform::JoinPath(home, path.substr(2));
  }
  KS_TRY(key, ReadNamedSecretFile(path, vaultclient::kMaxKeyText));

  KS_CHECK(ctx.Open());
  if (ctx.State().Offline) return Fail("離線中，不能新增");
  KS_TRY(vault, vaultclient::targetVault(ctx.State(), vaultName));

  KS_TRY(item, vaultclient::SSHItem(title, host, port, user, "", key.view()));
  // Without a terminal, or when the prompt fails or is left empty, the first item is kept and
  // saved without a public_key.
  if (item.Find("public_key") == nullptr && stdinTTY(ctx.io)) {
    Result<SecretString> pass =
        readSecret(ctx.io, "私鑰有密碼？輸入後一併存（直接按 Enter 略過）：", false);
    if (pass && !pass->empty()) {
      // An error from this second build ends the command; it does not fall back to the first item.
      KS_TRY(again, vaultclient::SSHItem(title, host, port, user, pass->view(), key.view()));
      item = std::move(again);
    }
  }
  // Set only now because the rebuild above replaces the whole item and would lose it.
  if (!alias.empty()) item.Set("alias", json::Value::String(alias));

  KS_TRY(saved, vaultclient::Save(ctx.Client(), *vault, item));
  ctx.Err(Cat("已新增「", text::Escape(saved.Title()), "」到「", text::Escape(vault->Name),
              "」（連線名稱 ", vaultclient::AliasFor(item), "）\n"));
  return Ok();
}

}  // namespace ks::cli
