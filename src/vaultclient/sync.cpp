// The sync into cache.json and the load of the decrypted state from it.
#include "vaultclient/sync.h"

#include <exception>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "vaultclient/errors.h"
#include "vaultclient/session.h"
#include "vaultclient/transport.h"

namespace ks::vaultclient {

namespace {

// Zero bytes readable after the cache text, for the block parser.
constexpr size_t kCachePadding = 64;

Status fetchChanges(Client& c, int64_t since, syncDTO& out) {
  return DoRecord(c, "GET", Cat("/v1/vault/sync?since=", since), nullptr,
                  [&out](const json::Value& v) { return FromJSON(v, out); });
}

// True when some vault of the answer has another key version than the cache knows for it
// (a vault the cache does not know counts as version 0): the cached items may then be sealed
// under keys that no longer apply, and only a full download is sound.
bool keyVersionsChanged(const std::optional<std::vector<VaultDTO>>& cached,
                        const std::optional<std::vector<VaultDTO>>& fresh) {
  if (!fresh) return false;
  std::map<std::string_view, int64_t> known;
  if (cached) {
    for (const VaultDTO& v : *cached) known.insert_or_assign(v.ID, v.KeyVersion);
  }
  for (const VaultDTO& v : *fresh) {
    auto it = known.find(v.ID);
    if ((it == known.end() ? 0 : it->second) != v.KeyVersion) return true;
  }
  return false;
}

// Forgets what the memo holds, so the next reader reads the file again.
void forget(CacheMemo& memo) {
  memo.read = false;
  memo.cache.reset();
}

}  // namespace

std::optional<Cache> loadCache(const Client& c) {
  // The file is read once into pages of its own (never mapped: a file shortened in place by
  // another process would fault); the sealed items of the cache point into those pages,
  // which live as long as any of them.
  auto file = platform::MapFile(c.cachePath(), kCachePadding);
  if (!file) return std::nullopt;
  const std::shared_ptr<const platform::MappedFile>& mapped = *file;
  std::optional<Cache> cache = DecodeCacheQuick(mapped->text(), mapped->capacity(), mapped);
  if (!cache) {
    // Laid out otherwise than this program writes it: the tree reader decides.
    Result<json::Value> v = json::Parse(mapped->text());
    if (!v) return std::nullopt;
    cache.emplace();
    if (!FromJSON(std::move(*v), *cache)) return std::nullopt;
  }
  if (cache->UserID != c.Cfg.UserID) return std::nullopt;
  return cache;
}

const std::optional<Cache>& loadCache(const Client& c, CacheMemo& memo) {
  if (!memo.read) {
    memo.cache = loadCache(c);
    memo.read = true;
  }
  return memo.cache;
}

Status Sync(Client& c) {
  CacheMemo memo;
  return Sync(c, memo);
}

Status Sync(Client& c, CacheMemo& memo) { return Sync(c, memo, Requests::InTurn); }

namespace {

// A sync up to the write: the new cache, or the sync's failure.
Result<Cache> syncedCache(Client& c, CacheMemo& memo, Requests requests) {
  const std::optional<Cache>& cached = loadCache(c, memo);
  int64_t cursor = cached ? cached->Cursor : 0;

  Account account;
  syncDTO changes;
  // An account that is not set up loses its cache, before any sync answer is looked at.
  auto checkSetUp = [&]() -> Status {
    if (account.SetUp) return Ok();
    (void)platform::Remove(c.cachePath());
    memo.read = true;
    memo.cache.reset();
    return Fail(std::string(kNotSetUpText));
  };
  if (requests == Requests::AtOnce) {
    KS_CHECK(DoRecordsAtOnce(
        c, "/v1/vault/account",
        [&account](const json::Value& v) {
          account = Account{};
          return FromJSON(v, account);
        },
        checkSetUp, Cat("/v1/vault/sync?since=", cursor),
        [&changes](const json::Value& v) {
          changes = syncDTO{};
          return FromJSON(v, changes);
        }));
  } else {
    KS_TRY(fetched, FetchAccount(c));
    account = std::move(fetched);
    KS_CHECK(checkSetUp());
    KS_CHECK(fetchChanges(c, cursor, changes));
  }
  if (cursor > 0 && keyVersionsChanged(cached->Vaults, changes.Vaults)) {
    changes = syncDTO{};
    KS_CHECK(fetchChanges(c, 0, changes));
    cursor = 0;
  }

  Cache next;
  next.SyncedAt = platform::Now();
  next.UserID = c.Cfg.UserID;
  next.Cursor = changes.Cursor;
  next.Account = std::move(account);
  next.Vaults = std::move(changes.Vaults);
  // The cached items are taken over (not copied); from here on the memo no longer holds
  // the file's contents until the new cache is written.
  if (cursor > 0) next.Items = std::move(memo.cache->Items);
  forget(memo);

  // The answer's vault list is complete: items of vaults not in it are gone for this user.
  std::set<std::string_view> live;
  if (next.Vaults) {
    for (const VaultDTO& v : *next.Vaults) live.insert(v.ID);
  }
  std::erase_if(next.Items, [&](const auto& kv) { return !live.contains(kv.second.VaultID); });

  if (changes.Items) {
    for (ItemDTO& item : *changes.Items) {
      if (item.Deleted) {
        next.Items.erase(item.ID);
        continue;
      }
      std::string id = item.ID;
      next.Items.insert_or_assign(std::move(id), std::move(item));
    }
  }

  return next;
}

Status writeCache(const Client& c, const Cache& next) {
  return writePrivateWith(c.cachePath(),
                          [&next](const std::function<Status(std::string_view)>& sink) {
                            return EncodeCache(next, sink);
                          });
}

// Runs first on a thread of its own and second on this one, and returns when both are done;
// when no thread can be started, one after the other. What first throws (memory running out)
// is thrown here, after both are done, as if first had run on this thread.
void runBoth(const std::function<void()>& first, const std::function<void()>& second) {
  std::exception_ptr thrown;
  auto guarded = [&first, &thrown] {
    try {
      first();
    } catch (...) {
      thrown = std::current_exception();
    }
  };
  std::thread t;
  try {
    t = std::thread(guarded);
  } catch (const std::system_error&) {
    guarded();
  }
  // A thread that ran is waited for even when second throws.
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{t};
  second();
  t.join();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace

Status Sync(Client& c, CacheMemo& memo, Requests requests) {
  KS_TRY(next, syncedCache(c, memo, requests));
  KS_CHECK(writeCache(c, next));
  memo.cache = std::move(next);
  memo.read = true;
  return Ok();
}

Result<State> Load(Client& c, std::span<const uint8_t> userKey) {
  CacheMemo memo;
  return Load(c, userKey, memo);
}

Result<State> Load(Client& c, std::span<const uint8_t> userKey, CacheMemo& memo) {
  Result<Cache> next = syncedCache(c, memo, Requests::AtOnce);
  if (next) {
    // The new cache is written (encoded and flushed to disk) while its items are opened. The
    // state waits for the write, and the write's failure is the result, as when the write
    // came first.
    memo.cache = std::move(*next);
    memo.read = true;
    const Cache& cache = *memo.cache;
    Status written = Ok();
    Result<State> st = Fail("not loaded");
    runBoth([&] { written = writeCache(c, cache); }, [&] { st = Decrypt(cache, userKey); });
    if (!written) {
      st = Fail(written.error());
      forget(memo);  // the file is still the old one
      return st;
    }
    if (!st) return st;
    st->Offline = false;
    st->SyncAt = cache.SyncedAt;
    return st;
  }
  if (next.error().As<ErrOffline>() == nullptr) return Fail(next.error());
  const std::optional<Cache>& cache = loadCache(c, memo);
  if (!cache) return Fail(std::string(kNoCacheText));
  KS_TRY(st, Decrypt(*cache, userKey));
  st.Offline = true;
  st.SyncAt = cache->SyncedAt;
  return st;
}

}  // namespace ks::vaultclient
