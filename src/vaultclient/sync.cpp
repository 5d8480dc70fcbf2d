// The sync into cache.json and the load of the decrypted state from it.
#include "vaultclient/sync.h"

#include <algorithm>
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

// The server's answers for one sync.
struct Answers {
  Account account;
  syncDTO changes;
  int64_t since = 0;  // the cursor the changes count from; 0 for a full download
};

// Asks the server for the account and the changes since the cached cursor, and for every item
// again when a vault's key version moved. Reads `cached` and nothing else of the state
// directory's memo, so that another thread may read the same cache meanwhile. An account that
// is not set up gives the set-up message and sets notSetUp, before any sync answer is looked at;
// the caller then drops the cache.
Result<Answers> askServer(Client& c, const std::optional<Cache>& cached, Requests requests,
                          bool& notSetUp) {
  Answers a;
  a.since = cached ? cached->Cursor : 0;
  auto checkSetUp = [&]() -> Status {
    if (a.account.SetUp) return Ok();
    notSetUp = true;
    return Fail(std::string(kNotSetUpText));
  };
  if (requests == Requests::AtOnce) {
    KS_CHECK(DoRecordsAtOnce(
        c, "/v1/vault/account",
        [&a](const json::Value& v) {
          a.account = Account{};
          return FromJSON(v, a.account);
        },
        checkSetUp, Cat("/v1/vault/sync?since=", a.since),
        [&a](const json::Value& v) {
          a.changes = syncDTO{};
          return FromJSON(v, a.changes);
        }));
  } else {
    KS_TRY(fetched, FetchAccount(c));
    a.account = std::move(fetched);
    KS_CHECK(checkSetUp());
    KS_CHECK(fetchChanges(c, a.since, a.changes));
  }
  if (a.since > 0 && keyVersionsChanged(cached->Vaults, a.changes.Vaults)) {
    a.changes = syncDTO{};
    KS_CHECK(fetchChanges(c, 0, a.changes));
    a.since = 0;
  }
  return a;
}

// An account that is not set up loses its cache.
void dropCache(const Client& c, CacheMemo& memo) {
  (void)platform::Remove(c.cachePath());
  memo.read = true;
  memo.cache.reset();
}

// The new cache: the answers over the memo's cache, whose items are taken over (not copied);
// from here on the memo no longer holds the file's contents until the new cache is written.
Cache nextCache(const Client& c, CacheMemo& memo, Answers&& a) {
  Cache next;
  next.SyncedAt = platform::Now();
  next.UserID = c.Cfg.UserID;
  next.Cursor = a.changes.Cursor;
  next.Account = std::move(a.account);
  next.Vaults = std::move(a.changes.Vaults);
  if (a.since > 0) next.Items = std::move(memo.cache->Items);
  forget(memo);

  // The answer's vault list is complete: items of vaults not in it are gone for this user.
  std::set<std::string_view> live;
  if (next.Vaults) {
    for (const VaultDTO& v : *next.Vaults) live.insert(v.ID);
  }
  std::erase_if(next.Items, [&](const auto& kv) { return !live.contains(kv.second.VaultID); });

  if (a.changes.Items) {
    for (ItemDTO& item : *a.changes.Items) {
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

// A sync up to the write: the new cache, or the sync's failure.
Result<Cache> syncedCache(Client& c, CacheMemo& memo, Requests requests) {
  const std::optional<Cache>& cached = loadCache(c, memo);
  bool notSetUp = false;
  Result<Answers> a = askServer(c, cached, requests, notSetUp);
  if (notSetUp) dropCache(c, memo);
  if (!a) return Fail(a.error());
  return nextCache(c, memo, std::move(*a));
}

// True when the cache that the answers make of `cached` decrypts exactly as `cached` does:
// the answers are incremental and change no item, the vaults are the same in everything
// Decrypt reads of them, and so is the sealed private key. (The items of vaults that are not
// listed, which the new cache drops, are skipped by Decrypt in both.)
bool decryptsAlike(const Cache& cached, const Answers& a) {
  if (a.since == 0 || (a.changes.Items && !a.changes.Items->empty())) return false;
  if (a.account.EncPrivateKey != cached.Account.EncPrivateKey) return false;
  std::span<const VaultDTO> before, after;
  if (cached.Vaults) before = *cached.Vaults;
  if (a.changes.Vaults) after = *a.changes.Vaults;
  return std::equal(before.begin(), before.end(), after.begin(), after.end(),
                    [](const VaultDTO& x, const VaultDTO& y) {
                      return x.ID == y.ID && x.Kind == y.Kind && x.EncName == y.EncName &&
                             x.WrappedKey == y.WrappedKey && x.Role == y.Role &&
                             x.KeyVersion == y.KeyVersion;
                    });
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
  const std::optional<Cache>& cached = loadCache(c, memo);
  // The cache as read is decrypted while the server is asked. When the server cannot be
  // reached, or its answers change nothing that decrypting reads (the usual case), that is
  // the state; otherwise the new cache is decrypted once it is made.
  std::optional<Result<State>> early;
  Result<Answers> asked = Fail("not asked");
  bool notSetUp = false;
  runBoth(
      [&] {
        if (cached) early.emplace(Decrypt(*cached, userKey));
      },
      [&] { asked = askServer(c, cached, Requests::AtOnce, notSetUp); });
  if (!asked) {
    if (notSetUp) dropCache(c, memo);
    if (asked.error().As<ErrOffline>() == nullptr) return Fail(asked.error());
    if (!cached) return Fail(std::string(kNoCacheText));
    Result<State> st = std::move(*early);
    if (!st) return st;
    st->Offline = true;
    st->SyncAt = cached->SyncedAt;
    return st;
  }
  if (!cached || !decryptsAlike(*cached, *asked)) early.reset();

  // The new cache is written (encoded and flushed to disk) while its items are opened. The
  // state waits for the write, and the write's failure is the result, as when the write came
  // first.
  memo.cache = nextCache(c, memo, std::move(*asked));
  memo.read = true;
  const Cache& cache = *memo.cache;
  Status written = Ok();
  Result<State> st = Fail("not loaded");
  runBoth([&] { written = writeCache(c, cache); },
          [&] { st = early ? std::move(*early) : Decrypt(cache, userKey); });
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

}  // namespace ks::vaultclient
