// The one write path for items: choosing the vault to write to, and sealing a stamped item
// record under the vault key and storing it on the server (then in the local cache, so the
// next command sees it before the next sync).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "vaultclient/client.h"
#include "vaultclient/records.h"
#include "vaultclient/state.h"

namespace ks::vaultclient {

// The vault a new item goes to. With a name: State::OneVault of it (the one vault whose ID or
// name is exactly that text). Without a name: State::Personal(), or "找不到保險箱" when there
// is no vault; when several vaults are of kind "personal", none is chosen ("有 %d 個個人保險箱，
// 請用 --vault 指定 ID：" + their IDs joined by "、", status 2). The role is not checked here
// (Save does).
Result<const Vault*> targetVault(const State& state, std::string_view name);

// Stores an item record in a vault: a new item (fresh UUID, base revision 0) when existing is
// null, else a new revision of that entry. The record is stamped in place: "v" 1,
// "updated_at" now in UTC (whole seconds, "Z"), "created_at" the same text when the key is
// absent. A vault the user may only view ("你在「%s」只能檢視") is refused before anything is
// sent. After the server's answer the cache (when this user has one) gets the stored item;
// a failure of that rewrite is ignored. The result is the saved entry; the State the vault
// belongs to is not changed.
Result<Entry> Save(Client& c, const Vault& vault, json::Value& item,
                   const Entry* existing = nullptr);

// Several saves with one rewrite of cache.json: each Save is the Save above except that the
// server's answers are kept and stored into the cache together by Finish, which the
// destructor calls when the caller has not. The cache then ends exactly as after the same
// saves made one by one (each of which reads the cache, adds its item and writes it back),
// also when a save fails part way: the items saved before the failure are in the cache.
class SaveBatch {
 public:
  explicit SaveBatch(Client& c) : c_(c) {}
  ~SaveBatch() { Finish(); }
  SaveBatch(const SaveBatch&) = delete;
  SaveBatch& operator=(const SaveBatch&) = delete;

  Result<Entry> Save(const Vault& vault, json::Value& item, const Entry* existing = nullptr);
  // Stores every item saved since the last Finish into the cache (when this user has one)
  // and writes it once; a failure of that write is ignored, as for a single save.
  void Finish();

 private:
  Client& c_;
  // The server's answers under the IDs they were saved with, in the order of the saves.
  std::vector<std::pair<std::string, ItemDTO>> saved_;
};

}  // namespace ks::vaultclient
