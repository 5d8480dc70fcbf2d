// run and inject: secrets handed to other programs through their environment or a filled
// template, never written into their configuration.
#include <algorithm>
#include <string>
#include <utility>

#include "base/secret.h"
#include "base/strings.h"
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "cli/input_file.h"
#include "platform/fs.h"
#include "platform/owner_file.h"
#include "platform/process.h"
#include "vaultclient/inject.h"
#include "vaultclient/search.h"

namespace ks::cli {

namespace {

using vaultclient::Env;

// The entries of an env file merged over env. Opening the file fails with the platform's
// error alone; a read or syntax error is prefixed with the file name as given.
Result<Env> withEnvFile(Env env, const std::string& file) {
  Result<std::string> content = ReadNamedFile(file, kMaxEnvFile);
  if (!content) {
    // Not a file error: the file is too large, which that message already says with its name.
    const platform::FileError* fe = content.error().As<platform::FileError>();
    if (fe == nullptr || fe->op == "open") return Fail(content.error());
    return Wrapf(Cat(file, "："), content.error());
  }
  Result<Env> entries = vaultclient::ParseEnvFile(*content);
  if (!entries) return Wrapf(Cat(file, "："), entries.error());
  return vaultclient::MergeEnv(env, *entries);
}

// Overwrites the texts of an environment that held resolved secrets.
void wipeEnv(Env& env) {
  for (std::string& e : env) WipeMemory(e.data(), e.size());
}

}  // namespace

Status cmdRun(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  const std::string& envFile =
      fs.String("env-file", "", "額外讀取的 .env 檔（值可以是 ks:// 參照）");
  KS_TRY(command, parse(fs, args));
  if (!command.empty() && command.front() == "--") command.erase(command.begin());
  if (command.empty()) {
    fs.Usage();
    return Fail(fail(2, "需要要執行的指令（放在 -- 後面）"));
  }

  Env env = platform::Environ();
  if (!envFile.empty()) {
    KS_TRY(merged, withEnvFile(std::move(env), envFile));
    env = std::move(merged);
  }

  // Only an environment that holds a reference needs the vault: without one this works
  // logged out and locked. The state (and every key in it) is gone before the child starts.
  const bool references = std::any_of(env.begin(), env.end(), vaultclient::IsReferenceEntry);
  vaultclient::SecretEnv resolvedEnv;
  if (references) {
    KS_CHECK(ctx.Open());
    const vaultclient::Resolver resolver(ctx.State(), [&ctx] { return ctx.NowPoint(); });
    KS_TRY(resolved, vaultclient::ResolveEnv(
                         env, [&](std::string_view ref) { return resolver.Resolve(ref); }));
    resolvedEnv = std::move(resolved.env);
    wipeEnv(env);
    env.clear();
    ctx.Err(Cat("kestrova: 已帶入 ", resolved.count, " 個機密\n"));
    ctx.Close();
  }

  // Ctrl-C at the terminal reaches the child too; it decides, and this process waits for it.
  platform::IgnoreInterrupt();
  Result<int> status =
      references ? platform::RunProgram(command, resolvedEnv) : platform::RunProgram(command, env);
  wipeEnv(env);
  if (!status) return Fail(status.error());
  if (*status != 0) return Fail(exitSilently(*status));
  return Ok();
}

Status cmdInject(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  const std::string& in = fs.String("i", "", "樣板檔（預設 stdin）");
  const std::string& out = fs.String("o", "", "輸出檔（預設 stdout；檔案權限 600）");
  KS_CHECK(parse(fs, args));  // positional arguments are ignored

  // All of standard input: a template is not a line.
  KS_TRY(tmpl, in.empty() ? ctx.io.in->ReadAll(kMaxTemplate) : ReadNamedFile(in, kMaxTemplate));
  if (tmpl.size() > kMaxTemplate) {
    return Fail(Cat("標準輸入太大（超過 ", ByteSizeText(kMaxTemplate), "）"));
  }
  KS_CHECK(ctx.Open());
  const vaultclient::Resolver resolver(ctx.State(), [&ctx] { return ctx.NowPoint(); });
  // Every reference resolves before the output is opened: a failure leaves it untouched.
  KS_TRY(filled,
         vaultclient::Inject(tmpl, [&](std::string_view ref) { return resolver.Resolve(ref); }));
  if (out.empty()) {
    ctx.Out(filled.view());
    return Ok();
  }
  return platform::WriteOwnerOnly(out, filled.view());
}

}  // namespace ks::cli
