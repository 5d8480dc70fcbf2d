// The sync into cache.json and the load of the decrypted state from it.
#include "vaultclient/sync.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "platform/fs.h"
#include "platform/parallel.h"
#include "vaultclient/errors.h"
#include "vaultclient/session.h"
#include "vaultclient/transport.h"

namespace ks::vaultclient {

namespace {

// Zero bytes readable after the cache text, for the block parser.
constexpr size_t kCachePadding = 64;
// What is read of cache.json for its cursor before the rest (the user ID and the cursor
// come first and take some tens of bytes).
constexpr size_t kCacheHeadSize = 256;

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

// The cache in the bytes of file, for the user userID; what loadCache gives for them.
std::optional<Cache> decodeCache(const std::shared_ptr<const platform::MappedFile>& file,
                                 std::string_view userID) {
  std::optional<Cache> cache = DecodeCacheQuick(file->text(), file->capacity(), file);
  if (!cache) {
    // Laid out otherwise than this program writes it: the tree reader decides.
    Result<json::Value> v = json::Parse(file->text());
    if (!v) return std::nullopt;
    cache.emplace();
    if (!FromJSON(std::move(*v), *cache)) return std::nullopt;
  }
  if (cache->UserID != userID) return std::nullopt;
  return cache;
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
  return decodeCache(*file, c.Cfg.UserID);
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

// The two answers of a sync.
struct Answers {
  Account account;
  syncDTO changes;
};

// Asks for the account and the changes since cursor. An account that is not set up fails
// with kNotSetUpText, before any changes are looked at, and sets notSetUp.
Status ask(Client& c, int64_t cursor, Requests requests, Answers& out, bool& notSetUp) {
  auto checkSetUp = [&]() -> Status {
    if (out.account.SetUp) return Ok();
    notSetUp = true;
    return Fail(std::string(kNotSetUpText));
  };
  if (requests == Requests::AtOnce) {
    return DoRecordsAtOnce(
        c, "/v1/vault/account",
        [&out](const json::Value& v) {
          out.account = Account{};
          return FromJSON(v, out.account);
        },
        checkSetUp, Cat("/v1/vault/sync?since=", cursor),
        [&out](const json::Value& v) {
          out.changes = syncDTO{};
          return FromJSON(v, out.changes);
        });
  }
  KS_TRY(fetched, FetchAccount(c));
  out.account = std::move(fetched);
  KS_CHECK(checkSetUp());
  return fetchChanges(c, cursor, out.changes);
}

// An account that is not set up loses its cache.
void dropCache(const Client& c, CacheMemo& memo) {
  (void)platform::Remove(c.cachePath());
  memo.read = true;
  memo.cache.reset();
}

// The new cache from the answers to a sync since cursor and the cache the memo holds.
Result<Cache> merged(Client& c, CacheMemo& memo, int64_t cursor, Answers& answers) {
  syncDTO& changes = answers.changes;
  // The cached items are kept only when they are the ones the changes apply to (the cache
  // read is the one whose cursor was sent) and no vault key has changed; otherwise only a
  // full download is sound.
  const std::optional<Cache>& cached = memo.cache;
  if (cursor > 0 && (!cached || cached->Cursor != cursor ||
                     keyVersionsChanged(cached->Vaults, changes.Vaults))) {
    changes = syncDTO{};
    KS_CHECK(fetchChanges(c, 0, changes));
    cursor = 0;
  }

  Cache next;
  next.SyncedAt = c.Now();
  next.UserID = c.Cfg.UserID;
  next.Cursor = changes.Cursor;
  next.Account = std::move(answers.account);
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

// A sync up to the write: the new cache, or the sync's failure.
Result<Cache> syncedCache(Client& c, CacheMemo& memo, Requests requests) {
  const std::optional<Cache>& cached = loadCache(c, memo);
  const int64_t cursor = cached ? cached->Cursor : 0;
  Answers answers;
  bool notSetUp = false;
  if (Status asked = ask(c, cursor, requests, answers, notSetUp); !asked) {
    if (notSetUp) dropCache(c, memo);
    return Fail(asked.error());
  }
  return merged(c, memo, cursor, answers);
}

Status writeCache(const Client& c, const Cache& next) {
  return writePrivateWith(c.cachePath(),
                          [&next](const std::function<Status(std::string_view)>& sink) {
                            return EncodeCache(next, sink);
                          });
}

// The state of a successful sync: the new cache is written (encoded and flushed to disk)
// while its items are opened. The state waits for the write, and the write's failure is the
// result, as when the write came first.
Result<State> writtenState(const Client& c, CacheMemo& memo, Cache next,
                           std::span<const uint8_t> userKey) {
  memo.cache = std::move(next);
  memo.read = true;
  const Cache& cache = *memo.cache;
  Status written = Ok();
  Result<State> st = Fail("not loaded");
  platform::RunBoth([&] { written = writeCache(c, cache); }, [&] { st = Decrypt(cache, userKey); });
  if (!written) {
    forget(memo);  // the file is still the old one
    return Fail(written.error());
  }
  if (!st) return st;
  st->Offline = false;
  st->SyncAt = cache.SyncedAt;
  return st;
}

// The state of the cache as read, when the server cannot be reached.
Result<State> offlineState(const std::optional<Cache>& cache, std::span<const uint8_t> userKey) {
  if (!cache) return Fail(std::string(kNoCacheText));
  KS_TRY(st, Decrypt(*cache, userKey));
  st.Offline = true;
  st.SyncAt = cache->SyncedAt;
  return st;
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
  if (next) return writtenState(c, memo, std::move(*next), userKey);
  if (next.error().As<ErrOffline>() == nullptr) return Fail(next.error());
  return offlineState(loadCache(c, memo), userKey);
}

Result<State> Load(Client& c, const KeyOpener& openKey, CacheMemo& memo) {
  // Only the cursor is needed before the requests go out, and it stands at the head of the
  // file; the whole file is read, and the key opened, while they are answered.
  const std::string path = c.cachePath();
  std::optional<std::string> headText;
  std::optional<CacheHead> head = CacheHead{};  // no file: no cache, cursor 0
  if (!memo.read) {
    if (auto text = platform::ReadFileHead(path, kCacheHeadSize)) {
      headText = std::move(*text);
      head = ReadCacheHead(*headText);
    }
  }
  if (memo.read || !head) {
    // Read already, or laid out otherwise, so that the cursor is known only from the whole
    // file: the key first, then the load as ever.
    KS_TRY(key, openKey());
    return Load(c, key, memo);
  }
  // Another user's cache is no cache for this one.
  const bool ours = headText && head->UserID == c.Cfg.UserID;
  const int64_t cursor = ours ? head->Cursor : 0;
  const std::string userID = c.Cfg.UserID;
  std::optional<Cache> cached;
  Result<SecretBytes> key = Fail("not opened");
  Answers answers;
  bool notSetUp = false;
  Status asked = Ok();
  platform::RunBoth(
      [&] {
        if (ours) {
          // The file may have been replaced since its head was read; the cursor of what is
          // read here is checked against the one sent (see merged).
          if (auto file = platform::MapFile(path, kCachePadding)) cached = decodeCache(*file, userID);
        }
        key = openKey();
      },
      [&] { asked = ask(c, cursor, Requests::AtOnce, answers, notSetUp); });
  memo.read = true;
  memo.cache = std::move(cached);
  // The key's failure is the result, as if the key had been opened before anything was
  // asked, and the cache stays as it was.
  if (!key) return Fail(key.error());
  Result<Cache> next = Fail("not synced");
  if (!asked) {
    if (notSetUp) dropCache(c, memo);
    next = Fail(asked.error());
  } else {
    next = merged(c, memo, cursor, answers);
  }
  if (next) return writtenState(c, memo, std::move(*next), *key);
  if (next.error().As<ErrOffline>() == nullptr) return Fail(next.error());
  return offlineState(memo.cache, *key);
}

}  // namespace ks::vaultclient
