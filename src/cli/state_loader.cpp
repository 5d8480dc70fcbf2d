// The user key of one command and the decrypted state every secret-reading command starts
// from.
#include "cli/state_loader.h"

#include <optional>
#include <string>
#include <utility>

#include "base/strings.h"
#include "cli/context.h"
#include "cli/terminal.h"
#include "platform/env.h"
#include "platform/localzone.h"
#include "vaultclient/session.h"
#include "vaultclient/transport.h"

namespace ks::cli {

Result<SecretBytes> userKey(const IO& io, vaultclient::Client& c) {
  if (const SecretString value = platform::GetenvSecret("KESTROVA_SESSION"); !value.empty()) {
    Result<SecretBytes> key = vaultclient::SessionUserKey(c, value.view());
    if (!key) return Fail(fail(3, key.error().Text()));
    return key;
  }
  if (!stdinTTY(io)) return Fail(fail(3, std::string(kLockedText)));
  KS_TRY(account, vaultclient::GetAccount(c));
  KS_TRY(password, readSecret(io, "保險箱密碼：", false));
  return vaultclient::UserKeyFromPassword(password.view(), account);
}

std::string offlineLine(const ks::Time& syncAt) {
  return Cat("kestrova: 離線中，使用 ", FormatMinute(platform::InLocalZone(syncAt)), " 的快取\n");
}

Result<LoadedState> loadState(const IO& io) {
  KS_TRY(c, loggedIn());
  // The command's clock judges the token's expiry and stamps the cache.
  c.Clock = io.now;
  Result<vaultclient::State> st = [&]() -> Result<vaultclient::State> {
    KS_TRY(key, userKey(io, c));
    return vaultclient::Load(c, key);
  }();  // the user key is wiped here: the state holds the vault keys it opened
  if (!st) return Fail(st.error());
  if (st->Offline) io.err(offlineLine(st->SyncAt));
  return LoadedState{std::move(c), std::move(*st)};
}

}  // namespace ks::cli
