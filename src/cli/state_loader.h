// The common preamble of every command that reads or writes secrets: the user key of this
// command (from the unlock session, or a password typed at the console) and the decrypted
// state, synced first and taken from the cache when the server cannot be reached.
#pragma once

#include "base/error.h"
#include "base/secret.h"
#include "cli/io.h"
#include "vaultclient/client.h"
#include "vaultclient/state.h"
#include "vaultclient/sync.h"

namespace ks::cli {

// The status-3 text when no session is given and no console can ask for the password.
inline constexpr std::string_view kLockedText = "保險箱已鎖定：先執行 eval \"$(kestrova unlock)\"";

// The user key for this command. With KESTROVA_SESSION set and not empty: the session's key,
// or its failure with status 3 (no fallback to a prompt). Otherwise, on a console: the
// account's KDF, then "保險箱密碼：" and the stretched password (no session is made).
// Otherwise status 3 with kLockedText. The console is the one of `io`.
Result<SecretBytes> userKey(const IO& io, vaultclient::Client& c);

// The logged-in client and its decrypted state. When the server could not be reached, one
// line "kestrova: 離線中，使用 <YYYY-MM-DD HH:MM> 的快取" (the cache's time in the local zone)
// goes to the standard error of `io` and the command carries on.
struct LoadedState {
  vaultclient::Client client;
  vaultclient::State state;
};
Result<LoadedState> loadState(const IO& io);

// The offline line for a cache synced at `syncAt`, in the machine's local time zone.
std::string offlineLine(const ks::Time& syncAt);

}  // namespace ks::cli
