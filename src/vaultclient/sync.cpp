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
#include "vaultclient/errors.h"
#include "vaultclient/session.h"
#include "vaultclient/transport.h"
#include "vaultclient/write_beside.h"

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

}  // namespace

std::optional<Cache> loadCache(const Client& c) {
  // The file is read once into pages of its own (never mapped: a file shortened in place by
  // another process would fault); the sealed items of the cache point into those pages,
  // which live as long as any of them.
  auto file = platform::MapFile(c.cachePath(), kCachePadding);
  if (!file) return std::nullopt;
  std::optional<Cache> cache = DecodeCache((*file)->text(), (*file)->capacity(), *file);
  if (!cache || cache->UserID != c.Cfg.UserID) return std::nullopt;
  return cache;
}

namespace {

// The two answers of a sync.
struct Answers {
  Account account;
  syncDTO changes;
};

// Asks for the account and then, once it is known to be set up, for the changes since
// cursor; atOnce sends both requests together instead (one round trip less), handling the
// answers in the same order with the same outcome, though the server then sees the second
// request also for an account that is not set up. That account fails with kNotSetUpText,
// before any changes are looked at, and sets notSetUp.
Status ask(Client& c, int64_t cursor, bool atOnce, Answers& out, bool& notSetUp) {
  auto checkSetUp = [&]() -> Status {
    if (out.account.SetUp) return Ok();
    notSetUp = true;
    return Fail(std::string(kNotSetUpText));
  };
  if (!atOnce) {
    KS_TRY(account, FetchAccount(c));
    out.account = std::move(account);
    KS_CHECK(checkSetUp());
    return fetchChanges(c, cursor, out.changes);
  }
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

// The new cache from the answers to a sync since the cursor of cached.
Result<Cache> merged(Client& c, std::optional<Cache> cached, Answers& answers) {
  int64_t cursor = cached ? cached->Cursor : 0;
  syncDTO& changes = answers.changes;
  // A changed vault key makes the cached items unsound: only a full download will do.
  if (cursor > 0 && keyVersionsChanged(cached->Vaults, changes.Vaults)) {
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
  if (cursor > 0) next.Items = std::move(cached->Items);

  // The answer's vault list is complete: items of vaults not in it are gone for this user.
  std::set<std::string_view> live;
  if (next.Vaults) {
    for (const VaultDTO& v : *next.Vaults) live.insert(v.ID);
  }
  std::erase_if(next.Items, [&](const auto& kv) { return !live.contains(kv.second.VaultID); });

  if (changes.Items) {
    for (ItemDTO& item : *changes.Items) {
      if (item.Deleted) {
        next.Items.erase(item.ID.str());
        continue;
      }
      std::string id = item.ID.str();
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

// A sync up to the write: the new cache, or the sync's failure.
Result<Cache> synced(Client& c, bool atOnce) {
  std::optional<Cache> cached = loadCache(c);
  const int64_t cursor = cached ? cached->Cursor : 0;
  Answers answers;
  bool notSetUp = false;
  if (Status asked = ask(c, cursor, atOnce, answers, notSetUp); !asked) {
    if (notSetUp) (void)platform::Remove(c.cachePath());
    return Fail(asked.error());
  }
  return merged(c, std::move(cached), answers);
}

}  // namespace

Status Sync(Client& c) {
  KS_TRY(next, synced(c, false));
  return writeCache(c, next);
}

Result<State> Load(Client& c, std::span<const uint8_t> userKey) {
  // A reading command waits for the server before anything else: both requests go at once.
  Result<Cache> next = synced(c, true);
  if (!next) {
    if (next.error().As<ErrOffline>() == nullptr) return Fail(next.error());
    const std::optional<Cache> cache = loadCache(c);
    if (!cache) return Fail(std::string(kNoCacheText));
    KS_TRY(st, Decrypt(*cache, userKey));
    st.Offline = true;
    st.SyncAt = cache->SyncedAt;
    return st;
  }
  // The new cache is decrypted as written, not read back, while it is being written; the
  // write's failure is the result, as when it came first.
  const Cache& cache = *next;
  Result<State> st = Fail("not decrypted");
  KS_CHECK(
      WriteBeside([&] { return writeCache(c, cache); }, [&] { st = Decrypt(cache, userKey); }));
  if (!st) return st;
  st->Offline = false;
  st->SyncAt = cache.SyncedAt;
  return st;
}

}  // namespace ks::vaultclient
