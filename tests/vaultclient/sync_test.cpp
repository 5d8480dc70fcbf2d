// The sync into cache.json and the load of the decrypted state, in-process against the local
// vault service: full and incremental syncs, the switch to a full sync when a vault key
// changes, removed vaults and deleted items, an account that is not set up, a cache of
// another user, failures that must leave the cache untouched, and the offline load.
#include "vaultclient/sync.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/fs.h"
#include "vaultclient/errors.h"
#include "vaultclient/fixture.h"
#include "vaultclient/service_client.h"
#include "vaultclient/session.h"
#include "vaultcrypto/envelope.h"

namespace ks::vaultclient {
namespace {

using test::Record;
using test::ServiceClient;
using test::Str;
using Strings = std::vector<std::string>;

// Drives Sync and Load against a running service and judges them by the queries the service
// logged, by the cache as ReadCache() decodes it, and by the raw bytes of the file. The usual path
// is to seed items, sync once, clear the log so that the first query no longer counts, change
// something on the service, and sync or load again. An item planted in the cache file alone tells
// an incremental sync from a full one. Load_ adds the user key for decryption, and LoadAtOnce
// starts from a synced cache and an empty log.
const std::string kPersonal(test::kPersonalVaultID);
const std::string kWork(test::kWorkVaultID);

// A cached item that the server does not have: it survives an incremental sync and is gone
// after a full one.
void addStaleItem(Cache& cache, const std::string& vault) {
  ItemDTO stale;
  stale.ID = "stale-item";
  stale.VaultID = vault;
  stale.Data = "AQ==";
  stale.Revision = 1;
  stale.KeyVersion = 1;
  cache.Items["stale-item"] = stale;
}

std::vector<std::string> titles(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.Title());
  return out;
}

using Sync_ = ServiceClient;

TEST_F(Sync_, FirstSyncIsFullAndStoresTheWholeCache) {
  PutItem(kPersonal, "i1", Record("一"));
  PutItem(kWork, "i2", Record("二"));
  PutItem(kWork, "i3", Record("三"));
  DeleteItem(kWork, "i3");
  // 1735787045 is 03:04:05 UTC; the offset of 8 * 3600 seconds makes it 11:04:05 local time, and
  // the 500000000 nanoseconds become the .5 in the text expected below.
  c.Clock = [] { return ks::Time{1735787045, 500000000, 8 * 3600}; };

  ASSERT_FALSE(platform::Exists(c.cachePath()));
  Status s = Sync(c);
  ASSERT_TRUE(s) << s.error().Text();

  EXPECT_EQ(SyncQueries(), Strings{"since=0"});
  Cache cache = ReadCache();
  EXPECT_EQ(cache.UserID, test::kAliceID);
  EXPECT_GT(cache.Cursor, 0);
  EXPECT_TRUE(cache.Account.SetUp);
  EXPECT_FALSE(cache.Account.EncPrivateKey.empty());
  ASSERT_TRUE(cache.Vaults.has_value());
  ASSERT_EQ(cache.Vaults->size(), 2u);
  // The personal vault comes before the work vault; other tests rely on this order when they read
  // index 1 as the work vault.
  EXPECT_EQ((*cache.Vaults)[0].ID, kPersonal);
  EXPECT_EQ((*cache.Vaults)[1].ID, kWork);
  EXPECT_EQ(CachedIDs(), (Strings{"i1", "i2"}));
  EXPECT_EQ(cache.Items.at("i2").VaultID, kWork);
  EXPECT_EQ(FormatRFC3339(cache.SyncedAt), "2025-01-02T11:04:05.5+08:00");
  EXPECT_EQ(test::FileMode(c.cachePath()), 0600);
  EXPECT_TRUE(CacheBytes().starts_with("{\n  \"user_id\": \""));
}

TEST_F(Sync_, IncrementalSyncAsksForTheChangesSinceTheCursor) {
  PutItem(kPersonal, "i1", Record("old"));
  PutItem(kWork, "i2", Record("untouched"));
  ASSERT_TRUE(Sync(c));
  Cache first = ReadCache();
  addStaleItem(first, kWork);
  WriteCache(first);

  PutItem(kPersonal, "i1", Record("new"));
  PutItem(kWork, "i4", Record("added"));
  svc.ClearLog();
  ASSERT_TRUE(Sync(c));

  EXPECT_EQ(SyncQueries(), Strings{Cat("since=", first.Cursor)});
  Cache next = ReadCache();
  EXPECT_GT(next.Cursor, first.Cursor);
  EXPECT_EQ(CachedIDs(), (Strings{"i1", "i2", "i4", "stale-item"}));
  EXPECT_EQ(next.Items.at("i2").Data, first.Items.at("i2").Data);
  EXPECT_NE(next.Items.at("i1").Data, first.Items.at("i1").Data);
  EXPECT_EQ(next.Items.at("i1").Revision, first.Items.at("i1").Revision + 1);
}

TEST_F(Sync_, ChangedKeyVersionTurnsTheSyncIntoAFullOne) {
  PutItem(kWork, "i2", Record("w"));
  ASSERT_TRUE(Sync(c));
  Cache first = ReadCache();
  // Planted in the personal vault, whose key does not change, so its loss shows that the whole
  // cache was rebuilt and not just the rotated vault.
  addStaleItem(first, kPersonal);
  WriteCache(first);

  EXPECT_EQ(RotateKey(kWork), 2);
  svc.ClearLog();
  ASSERT_TRUE(Sync(c));

  // The answer to the incremental request is what reveals the new key version, so that request
  // goes out first with the old cursor. The cached items belong to the old key, and a second
  // request from 0 replaces them.
  EXPECT_EQ(SyncQueries(), (Strings{Cat("since=", first.Cursor), "since=0"}));
  Cache next = ReadCache();
  EXPECT_EQ(CachedIDs(), Strings{"i2"});
  EXPECT_EQ(next.Items.at("i2").KeyVersion, 2);
  EXPECT_EQ((*next.Vaults)[1].KeyVersion, 2);
}

TEST_F(Sync_, ANewVaultForcesAFullSyncUnlessItsKeyVersionIsZero) {
  struct Case {
    int64_t keyVersion;
    size_t requests;
    bool staleKept;
  };
  // With the cursor still at 0 the ordinary request would already be a full download, and the two
  // cases could not be told apart.
  PutItem(kPersonal, "i1", Record("moves the cursor past 0"));
  // The outcomes are those of counting a vault the cache lacks as version 0: 0 against 0 is no
  // change, so one request is enough and the stale item stays; 1 against 0 is a change, so a
  // second request from 0 drops it.
  for (const Case& k : {Case{0, 1, true}, Case{1, 2, false}}) {
    SCOPED_TRACE(k.keyVersion);
    ASSERT_TRUE(Sync(c));
    Cache first = ReadCache();
    addStaleItem(first, kPersonal);
    WriteCache(first);
    const std::string name = Cat("新的", k.keyVersion);
    svc.Control(
        "add_vault",
        json::Value::Object(
            {{"name", Str(name)},
             {"key_version", json::Value::Int(k.keyVersion)},
             {"members", json::Value::Array({json::Value::Object(
                             {{"email", Str(test::kAliceEmail)}, {"role", Str("owner")}})})}}));
    svc.ClearLog();
    ASSERT_TRUE(Sync(c));
    EXPECT_EQ(SyncQueries().size(), k.requests);
    EXPECT_EQ(ReadCache().Items.contains("stale-item"), k.staleKept);
  }
}

// Items go when their vault drops out of the list, and this needs no full sync: one query is
// expected, i2 leaves with the work vault and i1 stays in the personal one.
TEST_F(Sync_, AVaultNoLongerListedLosesItsItems) {
  PutItem(kPersonal, "i1", Record("p"));
  PutItem(kWork, "i2", Record("w"));
  ASSERT_TRUE(Sync(c));
  svc.Control("remove_vault",
              json::Value::Object({{"vault", Str(kWork)}, {"email", Str(test::kAliceEmail)}}));
  svc.ClearLog();
  ASSERT_TRUE(Sync(c));
  ASSERT_EQ(SyncQueries().size(), 1u);
  EXPECT_EQ(CachedIDs(), Strings{"i1"});
  ASSERT_EQ(ReadCache().Vaults->size(), 1u);
}

TEST_F(Sync_, DeletedItemsLeaveTheCacheAndUnknownDeletionsChangeNothing) {
  PutItem(kPersonal, "i1", Record("gone"));
  PutItem(kPersonal, "i2", Record("kept"));
  ASSERT_TRUE(Sync(c));
  DeleteItem(kPersonal, "i1");
  // Created and deleted between two syncs, so the next answer may name a deletion for an ID the
  // cache has never held. That must neither fail the sync nor add an entry.
  PutItem(kPersonal, "i9", Record("never seen"));
  DeleteItem(kPersonal, "i9");
  ASSERT_TRUE(Sync(c));
  EXPECT_EQ(CachedIDs(), Strings{"i2"});
}

// Sync asks for the account before the changes and stops when it is not set up: it removes the
// cache file, returns the error, and sends no sync query.
TEST_F(Sync_, AnAccountNotSetUpLosesItsCache) {
  ASSERT_TRUE(Sync(c));
  ASSERT_TRUE(platform::Exists(c.cachePath()));
  svc.ClearLog();
  svc.Control("set_up", json::Value::Object(
                            {{"email", Str(test::kAliceEmail)}, {"on", json::Value::Bool(false)}}));
  Status s = Sync(c);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "這個帳號還沒啟用保險箱，請先在 App 裡啟用");
  EXPECT_FALSE(platform::Exists(c.cachePath()));
  EXPECT_TRUE(SyncQueries().empty());
}

TEST_F(Sync_, ACacheOfAnotherUserIsIgnoredAndReplaced) {
  PutItem(kPersonal, "i1", Record("mine"));
  ASSERT_TRUE(Sync(c));
  Cache foreign = ReadCache();
  foreign.UserID = std::string(test::kBobID);
  // A cursor far from the real one makes a mix-up visible: if the foreign cache were used, the
  // query would be since=999999 and the planted item would remain.
  foreign.Cursor = 999999;
  addStaleItem(foreign, kPersonal);
  WriteCache(foreign);
  EXPECT_FALSE(loadCache(c).has_value());

  svc.ClearLog();
  ASSERT_TRUE(Sync(c));
  EXPECT_EQ(SyncQueries(), Strings{"since=0"});
  EXPECT_EQ(ReadCache().UserID, test::kAliceID);
  EXPECT_EQ(CachedIDs(), Strings{"i1"});
}

TEST_F(Sync_, UnusableCacheFilesCountAsNoCache) {
  for (const std::string text : {"", "not json", "[]", R"({"user_id": 5})", R"({"items": []})"}) {
    test::WriteFile(c.cachePath(), text);
    EXPECT_FALSE(loadCache(c).has_value()) << text;
  }
  test::WriteFile(c.cachePath(), Cat(R"({"user_id":")", test::kAliceID, R"(","items":null})"));
  auto cache = loadCache(c);
  ASSERT_TRUE(cache.has_value());
  EXPECT_TRUE(cache->Items.empty());
}

// A cache.json laid out otherwise than this program writes it (another writer, a hand edit)
// still reads, through the tree reader, and the next sync continues from its cursor.
TEST_F(Sync_, ACacheInAnotherLayoutStillReads) {
  PutItem(kPersonal, "i1", Record("mine"));
  ASSERT_TRUE(Sync(c));
  const std::string written = test::ReadFile(c.cachePath());
  auto parsed = json::Parse(written);
  ASSERT_TRUE(parsed.has_value());
  parsed->Set("written_by", json::Value::String("another tool"));
  test::WriteFile(c.cachePath(), json::Encode(*parsed));  // compact, keys sorted, one more key
  auto cache = loadCache(c);
  ASSERT_TRUE(cache.has_value());
  // Equal bytes show that no field was lost on the way through the other layout and that the
  // unknown key written_by was dropped.
  EXPECT_EQ(EncodeCache(*cache), written);

  svc.ClearLog();
  ASSERT_TRUE(Sync(c));
  EXPECT_EQ(SyncQueries(), Strings{Cat("since=", cache->Cursor)});
  EXPECT_EQ(CachedIDs(), Strings{"i1"});
}

TEST_F(Sync_, AFailedSyncLeavesTheCacheByteForByte) {
  PutItem(kPersonal, "i1", Record("x"));
  ASSERT_TRUE(Sync(c));
  // Waits on the service but is not yet cached, so a sync that stored even part of its result
  // would change the bytes compared below.
  PutItem(kPersonal, "i2", Record("y"));
  const std::string before = CacheBytes();

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<bool(const Error&)> expect;
  };
  // Builds a predicate for one status. The inner lambda copies status because it runs after this
  // call has returned.
  auto apiStatus = [](int status) {
    return [status](const Error& e) {
      return e.As<APIError>() != nullptr && e.As<APIError>()->Status == status;
    };
  };
  // The cases share one service and run in this order. An injected answer serves one request and
  // so does not reach the next case, but a refused login and a stopped service persist, so they
  // have to come at the end.
  const std::vector<Case> cases = {
      {"account refused", [&] { Inject("/v1/vault/account", 500); }, apiStatus(500)},
      {"sync refused", [&] { Inject("/v1/vault/sync", 503); }, apiStatus(503)},
      {"sync answer not JSON", [&] { Inject("/v1/vault/sync", 200, "<html>"); },
       [](const Error& e) { return e.Text().starts_with("伺服器回應格式錯誤: "); }},
      {"sync answer of the wrong shape", [&] { Inject("/v1/vault/sync", 200, R"({"items":{}})"); },
       [](const Error& e) { return e.Text().starts_with("伺服器回應格式錯誤: "); }},
      {"login refused",
       [&] {
         // Both controls are needed: the expired access token makes the client try a refresh, and
         // the refusal of that refresh becomes ErrNotLoggedIn. With the first alone the sync would
         // recover.
         svc.Control("expire_access", json::Value::Object({{"email", Str(test::kAliceEmail)}}));
         svc.Control("refuse_refresh", json::Value::Object({{"email", Str(test::kAliceEmail)}}));
       },
       [](const Error& e) { return e.Is(ErrNotLoggedIn); }},
      {"server down", [&] { svc.Stop(); },
       [](const Error& e) { return e.As<ErrOffline>() != nullptr; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.arrange();
    Status s = Sync(c);
    ASSERT_FALSE(s);
    EXPECT_TRUE(k.expect(s.error())) << s.error().Text();
    EXPECT_EQ(CacheBytes(), before);
    auto names = platform::ListDir(c.Dir);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (Strings{"cache.json", "cli.json"}));
  }
}

// Adds the user key that Load needs to open the account's private key. Rotating a vault key does
// not affect it, so tests can rotate and load again with the same key.
class Load_ : public ServiceClient {
 protected:
  void SetUp() override {
    ServiceClient::SetUp();
    key = UserKey();
  }
  Result<State> load(std::span<const uint8_t> k) { return Load(c, k); }
  Result<State> load() { return load(key); }
  SecretBytes key;
};

// Titles compare by byte value, so B comes before a, and equal titles fall back to the ID: id-a1
// precedes id-a2 although it was put later and sits in another vault. Entries holds trashed items
// too. A trashed_at of null counts as not trashed, which is why id-n stays in Active() and id-t
// does not.
TEST_F(Load_, SortsByTitleThenIDAndKeepsTrashedEntriesOutOfActive) {
  PutItem(kPersonal, "id-b", Record("b"));
  PutItem(kWork, "id-a2", Record("a"));
  PutItem(kPersonal, "id-a1", Record("a"));
  PutItem(kPersonal, "id-B", Record("B"));
  PutItem(kWork, "id-t", Record("c", {{"trashed_at", Str("2025-01-01T00:00:00Z")}}));
  PutItem(kWork, "id-n", Record("d", {{"trashed_at", json::Value()}}));

  auto st = load();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_FALSE(st->Offline);
  EXPECT_EQ(titles(st->Entries), (Strings{"B", "a", "a", "b", "c", "d"}));
  EXPECT_EQ(test::IDs(st->Entries), (Strings{"id-B", "id-a1", "id-a2", "id-b", "id-t", "id-n"}));
  EXPECT_EQ(test::IDs(st->Active()), (Strings{"id-B", "id-a1", "id-a2", "id-b", "id-n"}));
  ASSERT_EQ(st->Vaults.size(), 2u);
  EXPECT_EQ(st->Vaults[0].Name, test::kPersonalVaultName);
  // Entries point into the Vaults of their own State, so an entry's Vault must not be used after
  // that State is gone.
  EXPECT_EQ(st->Entries[2].Vault, &st->Vaults[1]);
  EXPECT_EQ(st->SyncAt, ReadCache().SyncedAt);
}

TEST_F(Load_, LeavesOutItemsSealedUnderAnotherKeyVersion) {
  EXPECT_EQ(RotateKey(kWork), 2);
  EXPECT_EQ(RotateKey(kWork), 3);
  auto st = load();
  ASSERT_TRUE(st);
  const Vault* work = st->VaultByName(test::kWorkVaultName);
  ASSERT_NE(work, nullptr);
  ASSERT_EQ(work->KeyVersion, 3);
  // Both records open with the current key; only the stated key version differs.
  for (const auto& [id, version] : {std::pair{"old", 2}, std::pair{"current", 3}}) {
    // The associated data names the vault and the item's ID, and the item is stored under the same
    // two. A mismatch would make opening fail and hide the effect of the key version.
    auto sealed = vaultcrypto::Seal(work->Key, AsBytes(Cat(R"({"title":")", id, R"("})")),
                                    vaultcrypto::AADItem(kWork, id));
    ASSERT_TRUE(sealed);
    svc.Control("tamper_item", json::Value::Object({{"vault", Str(kWork)},
                                                    {"item", Str(id)},
                                                    {"data", Str(*sealed)},
                                                    {"key_version", json::Value::Int(version)}}));
  }
  // Replaces the State that work points into, so work must not be used from here on.
  st = load();
  ASSERT_TRUE(st);
  EXPECT_EQ(test::IDs(st->Entries), Strings{"current"});
  EXPECT_EQ(CachedIDs(), (Strings{"current", "old"}));
}

TEST_F(Load_, OfflineUsesTheCacheAndTellsItsTime) {
  PutItem(kPersonal, "i1", Record("cached"));
  c.Clock = [] { return ks::Time{1735787045, 0, 3600}; };
  ASSERT_TRUE(Sync(c));
  const std::string before = CacheBytes();
  svc.Stop();

  auto st = load();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(st->Offline);
  EXPECT_EQ(FormatRFC3339(st->SyncAt), "2025-01-02T04:04:05+01:00");
  EXPECT_EQ(titles(st->Entries), Strings{"cached"});
  EXPECT_EQ(CacheBytes(), before);

  ASSERT_TRUE(platform::Remove(c.cachePath()));
  st = load();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "沒有快取可用，請連線後再試");
}

// The cache is usable here, yet Load falls back to it only when the service cannot be reached. An
// answer with an error status is passed on, with the message from its body as the error text.
TEST_F(Load_, AServerRefusalIsNotOffline) {
  ASSERT_TRUE(Sync(c));
  Inject("/v1/vault/sync", 500, R"({"code":"boom","message":"壞了"})");
  auto st = load();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "壞了");
}

// The private key sealed anew under another user key (the vault password changed on another
// device): the key at hand no longer opens the account, whatever the cache still holds.
TEST_F(Load_, APrivateKeySealedAnewElsewhereDoesNotOpen) {
  PutItem(kPersonal, "i1", Record("x"));
  ASSERT_TRUE(Sync(c));
  // Recovers the plain private key so it can be sealed again under a fresh random key with the
  // same label; the user key is then the one thing that no longer fits.
  auto privateKey =
      vaultcrypto::Open(key, ReadCache().Account.EncPrivateKey, vaultcrypto::kPrivateKeyLabel);
  ASSERT_TRUE(privateKey);
  auto resealed = vaultcrypto::Seal(vaultcrypto::RandomKey().value(), *privateKey,
                                    vaultcrypto::kPrivateKeyLabel);
  ASSERT_TRUE(resealed);
  svc.Control("set_private_key", json::Value::Object({{"email", Str(test::kAliceEmail)},
                                                      {"enc_private_key", Str(*resealed)}}));
  // The cached copy would still open with this key, so the failure shows that Load goes by the
  // account the service sends.
  auto st = load();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "帳戶金鑰解不開（保險箱密碼可能在別台改過，請重新 kestrova unlock）");
}

TEST_F(Load_, AWrongUserKeyDoesNotOpenTheAccount) {
  SecretBytes wrong = vaultcrypto::RandomKey().value();
  auto st = load(wrong);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "帳戶金鑰解不開（保險箱密碼可能在別台改過，請重新 kestrova unlock）");
}

// A write of the new cache that fails is the result, and no state comes out of it.
TEST_F(Load_, AFailedCacheWriteIsTheResult) {
  PutItem(kPersonal, "i1", Record("x"));
  // A directory where the cache goes: the write's rename fails.
  ASSERT_TRUE(platform::MakeDirs(c.cachePath() + "/in-the-way", platform::Access::OwnerOnly));
  auto st = load(key);
  ASSERT_FALSE(st);
  const auto* fe = st.error().As<platform::FileError>();
  ASSERT_NE(fe, nullptr) << st.error().Text();
  // The new content has been written to a temporary file by then; the step that fails is putting
  // it in place of the non-empty directory.
  EXPECT_EQ(fe->op, "rename");
  auto names = platform::ListDir(c.Dir);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (Strings{"cache.json", "cli.json"}));  // no temporary file left
}

// After each change below the state is the one the written cache gives.
TEST_F(Load_, TheStateIsTheWrittenCachesAfterEveryKindOfChange) {
  // Puts the vault name and the revision next to the ID and title, so a renamed vault shows up
  // even though the titles stay the same.
  const auto summary = [](const State& st) {
    Strings out;
    for (const Entry& e : st.Entries)
      out.push_back(Cat(e.Vault->Name, "/", e.ID, "/", e.Title(), "/", e.Revision));
    return out;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    Strings titles;
  };
  // The changes are cumulative, so their order matters: the deletion removes the i3 added one step
  // earlier, d is put after the rotation, and removing the work vault takes both b and d, leaving
  // a2.
  const std::vector<Case> cases = {
      {"nothing", [] {}, {"a", "b"}},
      {"an item edited", [&] { PutItem(kPersonal, "i1", Record("a2")); }, {"a2", "b"}},
      {"an item added", [&] { PutItem(kWork, "i3", Record("c")); }, {"a2", "b", "c"}},
      {"an item deleted", [&] { DeleteItem(kWork, "i3"); }, {"a2", "b"}},
      {"a vault key rotated", [&] { RotateKey(kWork); }, {"a2", "b"}},
      {"a vault renamed",
       [&] {
         svc.Control("rename_vault",
                     json::Value::Object({{"vault", Str(kWork)}, {"name", Str("改過的名字")}}));
       },
       {"a2", "b"}},
      {"an item under the new key", [&] { PutItem(kWork, "i4", Record("d")); }, {"a2", "b", "d"}},
      {"a vault removed",
       [&] {
         svc.Control("remove_vault", json::Value::Object({{"vault", Str(kWork)},
                                                          {"email", Str(test::kAliceEmail)}}));
       },
       {"a2"}},
  };
  PutItem(kPersonal, "i1", Record("a"));
  PutItem(kWork, "i2", Record("b"));
  ASSERT_TRUE(Sync(c));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.change();
    auto st = load();
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_FALSE(st->Offline);
    EXPECT_EQ(titles(st->Entries), k.titles);
    auto fromFile = Decrypt(ReadCache(), key);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(summary(*st), summary(*fromFile));
    EXPECT_EQ(st->SyncAt, ReadCache().SyncedAt);
    EXPECT_EQ(CacheBytes(), EncodeCache(ReadCache()));  // however it was put together
  }
}

// Load asks for the account and the changes at once; the answers are still handled in the
// account's order.
class LoadAtOnce : public Load_ {
 protected:
  // Syncs first, so the loads below have a cursor to send, then clears the log, so the counts
  // cover the load alone.
  void SetUp() override {
    Load_::SetUp();
    PutItem(kPersonal, "i1", Record("x"));
    ASSERT_TRUE(Sync(c));
    svc.ClearLog();
  }
  size_t Refreshes() {
    size_t n = 0;
    for (const json::Value& e : Requests("POST"))
      n += e.Find("path")->AsString() == "/v1/auth/refresh";
    return n;
  }
};

TEST_F(LoadAtOnce, A401OnBothRefreshesOnceAndAsksBothAgain) {
  svc.Control("expire_access", json::Value::Object({{"email", Str(test::kAliceEmail)}}));
  auto st = load();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_FALSE(st->Offline);
  EXPECT_EQ(test::IDs(st->Entries), Strings{"i1"});
  // Both requests get a 401, but a refresh replaces the refresh token, so the two have to share
  // one refresh instead of each starting its own.
  EXPECT_EQ(Refreshes(), 1u);
  EXPECT_EQ(SyncQueries().size(), 2u);
}

TEST_F(LoadAtOnce, A401OnTheSyncAloneRefreshesAndAsksItAgain) {
  const std::string cursor = Cat("since=", ReadCache().Cursor);
  // The access token itself is still good, so the account request succeeds while the sync gets
  // this one 401. The repeat must carry the same cursor.
  Inject("/v1/vault/sync", 401, R"({"code":"unauthorized","message":"過期"})");
  auto st = load();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(test::IDs(st->Entries), Strings{"i1"});
  EXPECT_EQ(Refreshes(), 1u);
  EXPECT_EQ(SyncQueries(), (Strings{cursor, cursor}));
}

TEST_F(LoadAtOnce, TheAccountsFailureIsTheResult) {
  const std::string before = CacheBytes();
  // Different texts show which failure was reported. Both requests are under way at once, so the
  // account's must win whichever answer arrives first.
  Inject("/v1/vault/account", 503, R"({"code":"down","message":"帳戶服務維護中"})");
  Inject("/v1/vault/sync", 500, R"({"code":"boom","message":"壞了"})");
  auto st = load();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "帳戶服務維護中");
  EXPECT_EQ(CacheBytes(), before);
}

// Unlike in Sync, the sync request may already be out when the account turns out not to be set up.
// Its failure is then ignored, and the cache file is removed just the same.
TEST_F(LoadAtOnce, AnAccountNotSetUpWinsOverTheSyncAnswer) {
  svc.Control("set_up", json::Value::Object(
                            {{"email", Str(test::kAliceEmail)}, {"on", json::Value::Bool(false)}}));
  Inject("/v1/vault/sync", 500, R"({"code":"boom","message":"壞了"})");
  auto st = load();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "這個帳號還沒啟用保險箱，請先在 App 裡啟用");
  EXPECT_FALSE(platform::Exists(c.cachePath()));
}

// The cursor sent is the one of the whole cache file, whatever its layout; a file that is no
// cache of this user's sends a full download.
TEST_F(Sync_, TheCursorSentIsTheCacheFilesOwn) {
  PutItem(kPersonal, "i1", Record("x"));
  ASSERT_TRUE(Sync(c));
  const SecretBytes key = UserKey();
  const Cache synced = ReadCache();
  const std::string cursor = Cat("since=", synced.Cursor);
  const std::string written = CacheBytes();
  // Apart from the user ID and the planted item this equals the good cache, cursor included, so
  // the expected since=0 can come from nothing but the check of the user.
  Cache foreign = synced;
  foreign.UserID = std::string(test::kBobID);
  addStaleItem(foreign, kPersonal);
  Cache stale = synced;
  addStaleItem(stale, kPersonal);
  auto parsed = json::Parse(EncodeCache(stale));
  ASSERT_TRUE(parsed.has_value());

  struct Case {
    std::string name;
    std::string file;
    Strings queries;
    Strings ids;
  };
  // The broken file keeps the text before the account key, and that text starts with a valid
  // user_id, so a sound beginning must not be enough for its cursor to be used.
  const std::vector<Case> cases = {
      {"body broken", written.substr(0, written.find("\"account\"")) + "!", {"since=0"}, {"i1"}},
      {"another user's cache", EncodeCache(foreign), {"since=0"}, {"i1"}},
      // Another layout (compact); the stale item shows that the cached items were kept.
      {"another layout", json::Encode(*parsed), {cursor}, {"i1", "stale-item"}},
      {"this program's layout", EncodeCache(stale), {cursor}, {"i1", "stale-item"}},
  };
  for (const Case& tc : cases) {
    test::WriteFile(c.cachePath(), tc.file);
    svc.ClearLog();
    auto st = Load(c, key);
    ASSERT_TRUE(st) << tc.name << ": " << st.error().Text();
    EXPECT_EQ(SyncQueries(), tc.queries) << tc.name;
    EXPECT_EQ(CachedIDs(), tc.ids) << tc.name;
    EXPECT_EQ(ReadCache().UserID, test::kAliceID) << tc.name;
  }
}

}  // namespace
}  // namespace ks::vaultclient
