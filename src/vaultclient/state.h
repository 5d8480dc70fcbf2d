// The decrypted view of one command: the vaults whose keys could be unwrapped and the items
// that could be opened, each item held as its JSON record. Also the type catalogue shared by
// all commands, the text form of an item value, the trash test and the SSH connection name.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_packed.h"
#include "base/secret.h"
#include "base/time.h"
#include "vaultclient/records.h"

namespace ks::vaultclient {

// One decrypted vault.
struct Vault {
  std::string ID;
  std::string Kind;  // "personal" for the user's own vault
  std::string Name;  // kUnreadableVaultName when the sealed name does not open
  std::string Role;
  int64_t KeyVersion = 0;
  SecretBytes Key;  // the unwrapped vault key
};

// The name shown for a vault whose sealed name cannot be opened.
inline constexpr std::string_view kUnreadableVaultName = "（無法解密的名稱）";

// One decrypted item. The item record is a JSON object with text keys; its "type" selects
// the kind. Vault points into the Vaults of the same State (compared by identity). The record
// is held packed (one wiped block): a state holds many, and only reads them.
struct Entry {
  std::string ID;
  const vaultclient::Vault* Vault = nullptr;
  int64_t Revision = 0;

  Entry() = default;
  Entry(std::string id, const vaultclient::Vault* v, int64_t revision, const json::Value& item);
  Entry(std::string id, const vaultclient::Vault* v, int64_t revision, json::Packed item);

  // The item record (null for an entry made without one), read in place.
  json::Ref Item() const { return item_.Root(); }
  void SetItem(const json::Value& item) { item_ = json::Packed(item); }

  // The text form of the value under key (see the free Str below).
  SecretString Str(std::string_view key) const;
  // The same text as Str(key), as a view into the record or, for a number or a boolean, into
  // scratch.
  std::string_view StrView(std::string_view key, SecretString& scratch) const;
  // Str(key) for a value that is no secret (a host, a port, a user name), as plain text.
  std::string PlainStr(std::string_view key) const { return std::string(Str(key).view()); }
  // The type and the title are shown to people and are no secrets.
  std::string Type() const;
  std::string Title() const;
  // In the trash: Str of "trashed_at" is not empty (so any number or boolean counts too).
  bool Trashed() const;

 private:
  json::Packed item_;
};

// The decrypted view, built by Decrypt and read-only afterwards. Entries and matches refer
// to its vaults and entries by address, so a State is moved, never copied; Vaults is a deque
// so that appending a vault never moves the ones already referred to.
struct State {
  std::deque<vaultclient::Vault> Vaults;  // in the cache's order
  std::vector<Entry> Entries;             // by title, then ID, in byte order
  bool Offline = false;                   // set by Load: the server could not be reached
  ks::Time SyncAt;                        // set by Load: the cache's synced_at

  State() = default;
  State(State&&) = default;
  State& operator=(State&&) = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The entries not in the trash, in Entries order.
  std::vector<const Entry*> Active() const;
  // The first vault whose Name or ID equals name exactly (both tried for one vault before
  // the next), or nullptr.
  const vaultclient::Vault* VaultByName(std::string_view name) const;
  // The one vault whose ID or name is exactly text. The server chooses vault names and IDs,
  // so a text that several vaults bear (as a name or an ID) is refused with status 2 and
  // their IDs ("保險箱「%s」有 %d 個同名，請改用 ID：" + IDs joined by "、"), and one that none
  // bears with "找不到保險箱「%s」".
  Result<const vaultclient::Vault*> OneVault(std::string_view text) const;
  // The first vault of kind "personal", else the first vault, else nullptr.
  const vaultclient::Vault* Personal() const;
};

// Decrypts the cached records into a State. Of the account only EncPrivateKey is used.
// Fails when the user key does not open the private key ("帳戶金鑰解不開…") or the opened key
// does not parse; vaults whose key does not unwrap and items that cannot be opened, were
// sealed under another key version or are not JSON objects are left out without a message.
Result<State> Decrypt(std::span<const VaultDTO> vaults, const ItemMap& items,
                      std::span<const uint8_t> userKey, const Account& account);
// The same for a cache as read from cache.json (a null vault list holds no vaults).
Result<State> Decrypt(const Cache& cache, std::span<const uint8_t> userKey);

// The text form of item[key]: a text as it is; a number in plain decimal with the fewest
// digits that read back to it (never an exponent); a boolean as "true" or "false"; anything
// else (missing, null, list, object) as empty text.
SecretString Str(const json::Value& item, std::string_view key);
SecretString Str(json::Ref item, std::string_view key);
// The plain decimal form used by Str: 22 -> "22", 2.5 -> "2.5", 1e21 -> "1" and 21 zeros.
std::string PlainNumber(double v);

// One row of the type catalogue: the field `get` prints when none is named, and the label
// `list` shows.
struct ItemType {
  std::string_view Type;
  std::string_view Primary;
  std::string_view Label;
};
inline constexpr std::array<ItemType, 10> kItemTypes = {{
    {"login", "password", "網站登入"},
    {"totp", "totp", "驗證碼"},
    {"ssh", "private_key", "SSH 主機"},
    {"sshkey", "private_key", "SSH 金鑰"},
    {"baota", "password", "寶塔面板"},
    {"aws", "secret_access_key", "AWS"},
    {"apikey", "api_key", "API 金鑰"},
    {"wifi", "password", "Wi-Fi"},
    {"card", "number", "卡片"},
    {"note", "notes", "安全筆記"},
}};
// The catalogue row of type, or nullptr for a type outside it.
const ItemType* LookupType(std::string_view type);
// The primary field of type; "password" for a type outside the catalogue.
std::string_view PrimaryField(std::string_view type);
// The display label of type; a type outside the catalogue is shown as its own text.
std::string_view TypeLabel(std::string_view type);

// The item's SSH connection name: the cleaned alias ("host" when it cleans to nothing);
// else the cleaned title when it holds a letter a to z; else the cleaned host; else the
// cleaned title, or "host".
std::string AliasFor(const json::Value& item);
// The same for an entry's record.
std::string AliasFor(const Entry& entry);
// The same into out, for a loop over many entries: out and spare (working room) keep their
// room from one entry to the next.
void AliasInto(json::Ref item, std::string& out, std::string& spare);
// The same from the text forms of the item's alias, title and host.
void AliasInto(std::string_view alias, std::string_view title, std::string_view host,
               std::string& out, std::string& spare);
// Lower-cases s, replaces every run of characters outside a-z 0-9 "." "_" "-" with one "-",
// and trims "-" from both ends.
std::string cleanAlias(std::string_view s);

}  // namespace ks::vaultclient
