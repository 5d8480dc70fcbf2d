// The ciphertext cache (cache.json) and how it is kept up to date: the incremental sync by
// the server's cursor, with a full download when a vault key has changed, and the load that
// turns the cache into the decrypted State of one command.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "vaultclient/client.h"
#include "vaultclient/records.h"
#include "vaultclient/state.h"

namespace ks::vaultclient {

inline constexpr std::string_view kNoCacheText = "沒有快取可用，請連線後再試";

// What one command has seen of cache.json, so that the file is read at most once per
// command: filled by the first reader, and after a successful sync it holds the cache just
// written. Another command may replace the file in between; this command then keeps
// working from what it read or wrote itself, which is one whole cache either way.
struct CacheMemo {
  bool read = false;           // cache.json has been read (or written) by this command
  std::optional<Cache> cache;  // the usable cache, or none
};

// This user's cache: none when cache.json is missing, unreadable, not valid JSON, not a
// cache record, or written for another user ID than the logged-in one.
std::optional<Cache> loadCache(const Client& c);
// The same through the memo: reads the file only when the memo has not read it yet.
const std::optional<Cache>& loadCache(const Client& c, CacheMemo& memo);

// Brings cache.json up to date from the server. Fails with the server's or the transport's
// error (ErrOffline, APIError, ErrNotLoggedIn) or the write's, in which case cache.json is
// left exactly as it was; an account that is not set up has its cache deleted and fails with
// the set-up message.
Status Sync(Client& c);
Status Sync(Client& c, CacheMemo& memo);

// How Sync asks for the account and the changes. InTurn: the changes only after the account
// answered and is set up. AtOnce: both requests sent together, which saves a round trip; the
// answers are still handled in the same order with the same outcome, but the server sees the
// sync request even when the account turns out not to be set up.
enum class Requests { InTurn, AtOnce };
Status Sync(Client& c, CacheMemo& memo, Requests requests);

// Syncs (both requests at once), falls back to the cache when the server cannot be reached
// (State::Offline), and decrypts the cache with the user key. Offline without a cache:
// kNoCacheText. After a successful sync the state is decrypted from the cache as this command wrote
// it, not from a second read of the file.
Result<State> Load(Client& c, std::span<const uint8_t> userKey);
Result<State> Load(Client& c, std::span<const uint8_t> userKey, CacheMemo& memo);

// Gives the user key. It runs on a thread of its own, beside the sync's requests, so it must
// not use the Client the load is given.
using KeyOpener = std::function<Result<SecretBytes>()>;
// The same with a key still to be opened: the requests go out first, and the key is opened
// (and the cache read) while the server answers. The outcome is the one of opening the key
// first and then loading with it: the key's failure is the result, and the cache is then
// left as it was.
Result<State> Load(Client& c, const KeyOpener& openKey, CacheMemo& memo);

}  // namespace ks::vaultclient
