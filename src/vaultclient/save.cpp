// Choosing the target vault and saving an item record.
#include "vaultclient/save.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/codec.h"
#include "base/secret.h"
#include "base/strings.h"
#include "base/text.h"
#include "vaultclient/records.h"
#include "vaultclient/sync.h"
#include "vaultclient/transport.h"
#include "vaultcrypto/envelope.h"

namespace ks::vaultclient {

namespace {

// An upper bound of the compact JSON text of v: every text escaped at its longest (six
// bytes per input byte), numbers at their longest form, plus the punctuation.
size_t encodedBound(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Null:
    case json::Value::Type::Bool:
      return 5;
    case json::Value::Type::Number:
      return 32;
    case json::Value::Type::String:
      return 2 + 6 * v.AsString().size();
    case json::Value::Type::Array: {
      size_t n = 2;
      for (const json::Value& item : v.Items()) n += encodedBound(item) + 1;
      return n;
    }
    case json::Value::Type::Object: {
      size_t n = 2;
      for (const auto& [key, value] : v.Members())
        n += 2 + 6 * key.size() + 1 + encodedBound(value) + 1;
      return n;
    }
  }
  return 0;
}

// The record as compact JSON with its keys in byte order, written into wiped memory that is
// reserved in advance, so no copy of a secret is left behind by a growing buffer.
SecretString encodeRecord(const json::Value& item) {
  SecretString out;
  out.reserve(encodedBound(item));
  json::SecretWriter w(out, /*indent=*/false);
  w.Write(item, /*sortKeys=*/true);
  return out;
}

bool canWrite(std::string_view role) { return role == "owner" || role == "editor"; }

}  // namespace

Result<const Vault*> targetVault(const State& state, std::string_view name) {
  if (!name.empty()) return state.OneVault(name);
  // The server lists the vaults and their kinds: of two "personal" vaults one may be its own,
  // and a new secret must not be sealed under a key the server holds.
  std::vector<const Vault*> personal;
  for (const Vault& v : state.Vaults) {
    if (v.Kind == "personal") personal.push_back(&v);
  }
  if (personal.size() > 1) {
    std::vector<std::string> ids;
    ids.reserve(personal.size());
    for (const Vault* v : personal) ids.push_back(text::Escape(v->ID));
    return Fail(fail(
        2, Cat("有 ", personal.size(), " 個個人保險箱，請用 --vault 指定 ID：", Join(ids, "、"))));
  }
  const Vault* v = state.Personal();
  if (v == nullptr) return Fail("找不到保險箱");
  return v;
}

Result<Entry> Save(Client& c, const Vault& vault, json::Value& item, const Entry* existing) {
  SaveBatch batch(c);
  Result<Entry> saved = batch.Save(vault, item, existing);
  batch.Finish();
  return saved;
}

Result<Entry> SaveBatch::Save(const Vault& vault, json::Value& item, const Entry* existing) {
  if (!canWrite(vault.Role)) return Fail(Cat("你在「", text::Escape(vault.Name), "」只能檢視"));

  std::string itemID;
  if (existing != nullptr) {
    itemID = existing->ID;
  } else {
    KS_TRY(fresh, vaultcrypto::NewUUID());
    itemID = std::move(fresh);
  }
  const int64_t baseRevision = existing != nullptr ? existing->Revision : 0;

  if (item.IsNull()) item = json::Value::Object();
  if (!item.IsObject()) return Fail("項目必須是 JSON 物件");
  const std::string now = FormatUTCSeconds(c_.Now());
  item.Set("v", json::Value::Int(1));
  item.Set("updated_at", json::Value::String(now));
  if (item.Find("created_at") == nullptr) item.Set("created_at", json::Value::String(now));

  ItemPutDTO put{.BaseRevision = baseRevision, .Data = {}, .KeyVersion = vault.KeyVersion};
  {
    const SecretString plain = encodeRecord(item);
    KS_TRY(s, vaultcrypto::Seal(vault.Key, AsBytes(plain.view()),
                                vaultcrypto::AADItem(vault.ID, itemID)));
    put.Data = std::move(s);
  }

  const json::Value body = json::ToValue(put);
  ItemDTO stored;
  KS_CHECK(Do(c_, "PUT",
              Cat("/v1/vaults/", codec::PathEscape(vault.ID), "/items/", codec::PathEscape(itemID)),
              &body, [&stored](const json::Value& v) { return FromJSON(v, stored); }));
  const int64_t revision = stored.Revision;
  saved_.emplace_back(itemID, std::move(stored));

  return Entry{std::move(itemID), &vault, revision, item};
}

void SaveBatch::Finish() {
  if (saved_.empty()) return;
  std::vector<std::pair<std::string, ItemDTO>> saved = std::move(saved_);
  saved_.clear();
  // The next command sees the items even before the next sync; the cursor stays, so that
  // sync fetches the server's copies over these. The items are already stored on the
  // server, so a cache that cannot be rewritten is no failure of the saves.
  std::optional<Cache> cache = loadCache(c_);
  if (!cache) return;
  for (auto& [id, item] : saved) cache->Items.insert_or_assign(std::move(id), std::move(item));
  (void)writePrivateWith(c_.cachePath(),
                         [&cache](const std::function<Status(std::string_view)>& sink) {
                           return EncodeCache(*cache, sink);
                         });
}

}  // namespace ks::vaultclient
