// The ciphertext cache (cache.json) and how it is kept up to date: the incremental sync by
// the server's cursor, with a full download when a vault key has changed, and the load that
// turns the cache into the decrypted State of one command.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "vaultclient/client.h"
#include "vaultclient/records.h"
#include "vaultclient/state.h"

namespace ks::vaultclient {

inline constexpr std::string_view kNoCacheText = "沒有快取可用，請連線後再試";

// This user's cache: none when cache.json is missing, unreadable, not valid JSON, not a
// cache record, or written for another user ID than the logged-in one.
std::optional<Cache> loadCache(const Client& c);

// Brings cache.json up to date from the server: the account, and once it is known to be set
// up, the changes since the cached cursor. Fails with the server's or the transport's error
// (ErrOffline, APIError, ErrNotLoggedIn) or the write's, in which case cache.json is left exactly
// as it was; an account that is not set up has its cache deleted and fails with the set-up message.
Status Sync(Client& c);

// Syncs as Sync does, but with the account and the changes asked for at once (one round trip
// less; the server then sees the second request also for an account that is not set up);
// falls back to the cache when the server cannot be reached (State::Offline), and decrypts
// the cache with the user key: the one being written (see write_beside.h; the write's
// failure is the result), or offline the one read. Offline without a cache: kNoCacheText.
Result<State> Load(Client& c, std::span<const uint8_t> userKey);

}  // namespace ks::vaultclient
