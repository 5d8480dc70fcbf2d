// Saving items, in-process against the local vault service: the stamped record and the
// request sent, a new revision of an existing item, read-only vaults, the cache after a
// save or a batch of saves; and the choice of the target vault.
#include "vaultclient/save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/fs.h"
#include "vaultclient/errors.h"
#include "vaultclient/service_client.h"
#include "vaultclient/sync.h"
#include "vaultclient/transport.h"

namespace ks::vaultclient {
namespace {

using test::Record;
using test::Str;

const std::string kPersonal(test::kPersonalVaultID);
const std::string kWork(test::kWorkVaultID);

// 2025-03-04T05:06:07.5+08:00, which is 21:06:07 UTC the day before.
constexpr ks::Time kNow{1741035967, 500000000, 8 * 3600};
constexpr std::string_view kNowText = "2025-03-03T21:06:07Z";

class Save_ : public test::ServiceClient {
 protected:
  void SetUp() override {
    ServiceClient::SetUp();
    key = UserKey();
    c.Clock = [] { return kNow; };
  }
  State load() {
    auto st = Load(c, key);
    if (!st) throw std::runtime_error(st.error().Text());
    return std::move(*st);
  }
  // The record the service holds for an item (opened with the vault key on its side).
  json::Value stored(std::string_view id) {
    for (json::Value& item : svc.Items()) {
      if (item.Find("id")->AsString() == id) return std::move(*item.Find("record"));
    }
    throw std::runtime_error(Cat("no item ", id));
  }
  SecretBytes key;
};

TEST_F(Save_, ANewItemIsStampedSealedAndSent) {
  State st = load();
  const Vault* vault = st.VaultByName(test::kWorkVaultName);
  ASSERT_NE(vault, nullptr);
  json::Value item = Record("新項目", {{"type", Str("login")}, {"password", Str("p<&>")}});
  svc.ClearLog();

  auto saved = Save(c, *vault, item);
  ASSERT_TRUE(saved) << saved.error().Text();

  EXPECT_TRUE(std::regex_match(
      saved->ID, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << saved->ID;
  EXPECT_EQ(saved->Vault, vault);
  EXPECT_EQ(saved->Revision, 1);
  EXPECT_EQ(json::Encode(item), Cat(R"({"created_at":")", kNowText,
                                    R"(","password":"p\u003c\u0026\u003e","title":"新項目",)",
                                    R"("type":"login","updated_at":")", kNowText, R"(","v":1})"));
  EXPECT_EQ(json::Encode(saved->Item().Unpack()), json::Encode(item));

  std::vector<json::Value> puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].Find("path")->AsString(), Cat("/v1/vaults/", kWork, "/items/", saved->ID));
  auto body = json::Parse(puts[0].Find("body")->AsString());
  ASSERT_TRUE(body);
  ASSERT_EQ(body->Members().size(), 3u);
  EXPECT_EQ(body->Members()[0].first, "base_revision");
  EXPECT_EQ(body->Find("base_revision")->AsInt(), 0);
  EXPECT_EQ(body->Find("key_version")->AsInt(), 1);
  EXPECT_TRUE(body->Find("data")->IsString());
  EXPECT_EQ(json::Encode(stored(saved->ID)), json::Encode(item));
}

TEST_F(Save_, AnExistingItemKeepsItsIDAndCreationTime) {
  PutItem(kPersonal, "i1", Record("舊", {{"created_at", Str("2020-01-01T00:00:00Z")}}));
  PutItem(kPersonal, "i2", Record("null", {{"created_at", json::Value()}}));
  State st = load();
  for (const Entry& e : st.Entries) {
    SCOPED_TRACE(e.ID);
    json::Value item = e.Item().Unpack();
    item.Set("password", Str("new"));
    const json::Value record = e.Item().Unpack();
    const json::Value* before = record.Find("created_at");
    svc.ClearLog();
    auto saved = Save(c, *e.Vault, item, &e);
    ASSERT_TRUE(saved) << saved.error().Text();
    EXPECT_EQ(saved->ID, e.ID);
    EXPECT_EQ(saved->Revision, e.Revision + 1);
    EXPECT_EQ(json::Encode(*item.Find("created_at")), json::Encode(*before));
    EXPECT_EQ(item.Find("updated_at")->AsString(), kNowText);
    std::vector<json::Value> puts = Requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].Find("path")->AsString(), Cat("/v1/vaults/", kPersonal, "/items/", e.ID));
    EXPECT_EQ(json::Parse(puts[0].Find("body")->AsString())->Find("base_revision")->AsInt(),
              e.Revision);
  }
}

TEST_F(Save_, AReadOnlyVaultSendsNothing) {
  svc.Control("add_vault", json::Value::Object({{"name", Str("唯讀")},
                                                {"members", json::Value::Array({json::Value::Object(
                                                                {{"email", Str(test::kAliceEmail)},
                                                                 {"role", Str("viewer")}})})}}));
  State st = load();
  const Vault* vault = st.VaultByName("唯讀");
  ASSERT_NE(vault, nullptr);
  const std::string before = CacheBytes();
  svc.ClearLog();
  json::Value item = Record("x");
  auto saved = Save(c, *vault, item);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Text(), "你在「唯讀」只能檢視");
  EXPECT_TRUE(svc.Log().empty());
  EXPECT_EQ(CacheBytes(), before);
}

TEST_F(Save_, TheCacheHoldsTheSavedItemForALaterOfflineLoad) {
  State st = load();
  const Cache before = ReadCache();
  json::Value item = Record("離線也看得到");
  auto saved = Save(c, *st.Personal(), item);
  ASSERT_TRUE(saved);
  const Cache after = ReadCache();
  EXPECT_EQ(after.Cursor, before.Cursor);
  ASSERT_TRUE(after.Items.contains(saved->ID));
  EXPECT_EQ(after.Items.at(saved->ID).Revision, saved->Revision);

  svc.Stop();
  auto offline = Load(c, key);
  ASSERT_TRUE(offline) << offline.error().Text();
  EXPECT_TRUE(offline->Offline);
  ASSERT_EQ(offline->Entries.size(), 1u);
  EXPECT_EQ(offline->Entries[0].ID, saved->ID);
  EXPECT_EQ(offline->Entries[0].Title(), "離線也看得到");
}

TEST_F(Save_, NoCacheIsCreatedWhenThereWasNone) {
  State st = load();
  ASSERT_TRUE(platform::Remove(c.cachePath()));
  json::Value item = Record("x");
  auto saved = Save(c, *st.Personal(), item);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_FALSE(platform::Exists(c.cachePath()));
}

TEST_F(Save_, ARefusedWriteChangesNothingLocally) {
  State st = load();
  const std::string before = CacheBytes();
  RotateKey(kWork);  // the loaded state still has the old key version
  json::Value item = Record("x");
  auto saved = Save(c, *st.VaultByName(test::kWorkVaultName), item);
  ASSERT_FALSE(saved);
  ASSERT_NE(saved.error().As<APIError>(), nullptr);
  EXPECT_EQ(saved.error().As<APIError>()->Status, 409);
  EXPECT_EQ(CacheBytes(), before);

  svc.Stop();
  saved = Save(c, *st.Personal(), item);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().As<ErrOffline>(), nullptr);
  EXPECT_EQ(CacheBytes(), before);
}

// The cache.json that saves made one by one leave behind: each reads the cache, adds the
// server's answer under the item's ID and writes it back, so the result is the cache before
// them with the server's copy of every saved item added and everything else unchanged. The
// server's copies are fetched here by a sync request from the old cursor.
std::string cacheAfterSaves(Client& c, Cache before, const std::vector<std::string>& ids) {
  syncDTO changes;
  Status got = Do(c, "GET", Cat("/v1/vault/sync?since=", before.Cursor), nullptr,
                  [&changes](const json::Value& v) { return FromJSON(v, changes); });
  if (!got) throw std::runtime_error(got.error().Text());
  for (const std::string& id : ids) {
    bool found = false;
    for (const ItemDTO& item : changes.Items.value_or(std::vector<ItemDTO>{})) {
      if (item.ID == id) {
        before.Items.insert_or_assign(id, item);
        found = true;
      }
    }
    if (!found) throw std::runtime_error(Cat("the server has no item ", id));
  }
  return EncodeCache(before);
}

TEST_F(Save_, ABatchLeavesTheCacheAsTheSavesOneByOneDo) {
  PutItem(kPersonal, "i1", Record("舊"));

  // One by one, then the same kinds of saves (new items in two vaults and a new revision of
  // an existing item) in one batch, each from a fresh load and the cache as it stands.
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batch" : "one by one");
    const State st = load();
    const Vault* personal = st.Personal();
    const Vault* work = st.VaultByName(test::kWorkVaultName);
    ASSERT_NE(work, nullptr);
    ASSERT_EQ(st.Entries.size(), batched ? 3u : 1u);
    const Entry& old = *std::find_if(st.Entries.begin(), st.Entries.end(),
                                     [](const Entry& e) { return e.ID == "i1"; });
    ASSERT_EQ(old.Revision, batched ? 2 : 1);

    const Cache before = ReadCache();
    std::vector<std::string> ids;
    std::vector<json::Value> items = {Record("a"), Record("b"), old.Item().Unpack()};
    const std::vector<const Vault*> vaults = {personal, work, personal};
    const std::vector<const Entry*> existing = {nullptr, nullptr, &old};
    svc.ClearLog();
    {
      SaveBatch batch(c);
      for (size_t i = 0; i < items.size(); ++i) {
        auto saved = batched ? batch.Save(*vaults[i], items[i], existing[i])
                             : Save(c, *vaults[i], items[i], existing[i]);
        ASSERT_TRUE(saved) << saved.error().Text();
        ids.push_back(saved->ID);
        // A batch leaves the file alone until it finishes.
        if (batched) {
          EXPECT_EQ(EncodeCache(ReadCache()), EncodeCache(before));
        }
      }
    }
    EXPECT_EQ(Requests("PUT").size(), 3u);
    EXPECT_EQ(ids[2], "i1");
    EXPECT_EQ(CacheBytes(), cacheAfterSaves(c, before, ids));
  }
}

TEST_F(Save_, ABatchThatFailsKeepsTheItemsSavedBeforeTheFailureInTheCache) {
  State st = load();
  const Cache before = ReadCache();
  RotateKey(kWork);  // the loaded state still has the old key version: the server refuses
  std::vector<std::string> ids;
  {
    SaveBatch batch(c);
    for (std::string_view title : {"一", "二"}) {
      json::Value item = Record(title);
      auto saved = batch.Save(*st.Personal(), item);
      ASSERT_TRUE(saved) << saved.error().Text();
      ids.push_back(saved->ID);
    }
    json::Value item = Record("三");
    auto refused = batch.Save(*st.VaultByName(test::kWorkVaultName), item);
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().As<APIError>(), nullptr);
    EXPECT_EQ(refused.error().As<APIError>()->Status, 409);
    // No Finish: a caller that returns with the error still leaves the first two cached.
  }
  EXPECT_EQ(CacheBytes(), cacheAfterSaves(c, before, ids));

  // Finish writes once, and only what was saved since the last Finish.
  SaveBatch batch(c);
  batch.Finish();
  EXPECT_EQ(CacheBytes(), cacheAfterSaves(c, before, ids));
}

TEST_F(Save_, ABatchCreatesNoCacheWhenThereWasNone) {
  State st = load();
  ASSERT_TRUE(platform::Remove(c.cachePath()));
  SaveBatch batch(c);
  for (std::string_view title : {"x", "y"}) {
    json::Value item = Record(title);
    ASSERT_TRUE(batch.Save(*st.Personal(), item));
  }
  batch.Finish();
  EXPECT_FALSE(platform::Exists(c.cachePath()));
  EXPECT_EQ(svc.Items(kPersonal).size(), 2u);
}

// A State with vaults (ID, name, kind) in this order, for the choice of the target vault.
State withVaults(std::initializer_list<std::array<std::string_view, 3>> vaults) {
  State st;
  for (const auto& [id, name, kind] : vaults) {
    Vault& v = st.Vaults.emplace_back();
    v.ID = id;
    v.Name = name;
    v.Kind = kind;
  }
  return st;
}

TEST(TargetVault, ChoosesTheOneVaultOfThatIDOrName) {
  const State st = withVaults({{"v1", "工作", "shared"},
                               {"v2", "個人", "personal"},
                               {"v3", "工作", "shared"},
                               {"v4", "v1", "shared"},
                               {"v5", "家", "shared"}});
  struct Case {
    std::string_view name;
    std::string_view id;
  };
  for (const Case& k :
       {Case{"", "v2"}, Case{"v3", "v3"}, Case{"家", "v5"}, Case{"v4", "v4"}, Case{"個人", "v2"}}) {
    auto v = targetVault(st, k.name);
    ASSERT_TRUE(v) << k.name << ": " << v.error().Text();
    EXPECT_EQ((*v)->ID, k.id) << k.name;
  }

  auto dup = targetVault(st, "工作");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(), "保險箱「工作」有 2 個同名，請改用 ID：v1、v3");
  ASSERT_NE(dup.error().As<exitError>(), nullptr);
  EXPECT_EQ(dup.error().As<exitError>()->code, 2);

  // The server names vaults and chooses their IDs: a vault named with another's ID makes
  // that text name two vaults.
  auto shadowed = targetVault(st, "v1");
  ASSERT_FALSE(shadowed);
  EXPECT_EQ(shadowed.error().Text(), "保險箱「v1」有 2 個同名，請改用 ID：v1、v4");
  ASSERT_NE(shadowed.error().As<exitError>(), nullptr);
  EXPECT_EQ(shadowed.error().As<exitError>()->code, 2);

  auto none = targetVault(st, "沒有");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "找不到保險箱「沒有」");
  EXPECT_EQ(none.error().As<exitError>(), nullptr);
}

TEST(TargetVault, WithoutANameNoneOfSeveralPersonalVaults) {
  const State st = withVaults(
      {{"v1", "工作", "shared"}, {"v2", "個人", "personal"}, {"v3", "個人", "personal"}});
  auto v = targetVault(st, "");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "有 2 個個人保險箱，請用 --vault 指定 ID：v2、v3");
  ASSERT_NE(v.error().As<exitError>(), nullptr);
  EXPECT_EQ(v.error().As<exitError>()->code, 2);
}

TEST(TargetVault, WithoutANameThePersonalVaultElseTheFirst) {
  const State st = withVaults({{"v1", "a", "shared"}, {"v2", "b", "shared"}});
  auto first = targetVault(st, "");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->ID, "v1");
  const State empty;
  auto none = targetVault(empty, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "找不到保險箱");
}

}  // namespace
}  // namespace ks::vaultclient
