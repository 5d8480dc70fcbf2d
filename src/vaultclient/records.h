// The ciphertext records that the server sends and cache.json keeps: the account's key
// material, vaults with their wrapped keys and members, sealed items, the sync answer and
// the cache itself. Readers take a parsed json::Value (unknown keys ignored, a missing key or
// null leaves the field as it is); writers emit the keys in the record's own order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/shared_text.h"
#include "base/time.h"

namespace ks::vaultclient {

// How the vault password is stretched. Keys: name, iterations, salt (always written).
struct KDF {
  std::string Name;  // only "pbkdf2-sha256" is supported
  int64_t Iterations = 0;
  std::string Salt;  // standard Base64
};

// The account's key material: the answer of GET /v1/vault/account, kept in the cache.
// Keys: set_up (always), kdf (when present), then enc_user_key, rc_enc_user_key, public_key,
// enc_private_key (each only when not empty).
struct Account {
  bool SetUp = false;
  std::optional<vaultclient::KDF> KDF;
  std::string EncUserKey;     // the user key sealed under the KEK
  std::string RCEncUserKey;   // carried and stored, never opened here
  std::string PublicKey;      // carried and stored
  std::string EncPrivateKey;  // the PKCS#8 private key sealed under the user key
};

// One member of a vault; stored with the vault and never read. Keys: id, name, email, role,
// public_key.
struct MemberDTO {
  std::string ID;
  std::string Name;
  std::string Email;
  std::string Role;
  std::string PublicKey;
};

// One vault as the server and the cache carry it. Keys: id, kind, enc_name, wrapped_key,
// role, key_version, members, item_count. An absent member list is written as null.
struct VaultDTO {
  std::string ID;
  std::string Kind;        // "personal" for the user's own vault
  std::string EncName;     // sealed string
  std::string WrappedKey;  // the vault key wrapped to the account's key pair
  std::string Role;
  int64_t KeyVersion = 0;
  std::optional<std::vector<MemberDTO>> Members;
  int64_t ItemCount = 0;
};

// One item as the server and the cache carry it. Keys: id, vault_id, data, revision,
// key_version, deleted, updated_at.
struct ItemDTO {
  std::string ID;
  std::string VaultID;
  SharedText Data;  // the item record as a sealed string (often a view into the cache file)
  int64_t Revision = 0;
  int64_t KeyVersion = 0;
  bool Deleted = false;
  ks::Time UpdatedAt;
};

// The cached items by item ID; iteration (and the written object) is in byte order of the IDs.
using ItemMap = std::map<std::string, ItemDTO>;

// The body of the sync answer. Keys: cursor, vaults, items.
struct syncDTO {
  int64_t Cursor = 0;
  std::optional<std::vector<VaultDTO>> Vaults;
  std::optional<std::vector<ItemDTO>> Items;
};

// The record of cache.json. Keys: user_id, cursor, account, vaults, items, synced_at.
// Items is always written as an object; a null or missing one reads as empty.
struct Cache {
  std::string UserID;
  int64_t Cursor = 0;
  vaultclient::Account Account;
  std::optional<std::vector<VaultDTO>> Vaults;
  ItemMap Items;
  ks::Time SyncedAt;  // written with the offset it holds (the machine's local offset)
};

// Readers. A value of the wrong kind is a decoding error naming the key; null reads as an
// empty record. The rvalue forms of the large records move the texts out of v.
Status FromJSON(const json::Value& v, KDF& out);
Status FromJSON(const json::Value& v, Account& out);
Status FromJSON(const json::Value& v, MemberDTO& out);
Status FromJSON(const json::Value& v, VaultDTO& out);
Status FromJSON(const json::Value& v, ItemDTO& out);
Status FromJSON(const json::Value& v, syncDTO& out);
Status FromJSON(json::Value&& v, syncDTO& out);
Status FromJSON(const json::Value& v, Cache& out);
Status FromJSON(json::Value&& v, Cache& out);

// Writers: one value each at the writer's current position.
void WriteJSON(json::Writer& w, const KDF& r);
void WriteJSON(json::Writer& w, const Account& r);
void WriteJSON(json::Writer& w, const MemberDTO& r);
void WriteJSON(json::Writer& w, const VaultDTO& r);
void WriteJSON(json::Writer& w, const ItemDTO& r);
void WriteJSON(json::Writer& w, const syncDTO& r);
void WriteJSON(json::Writer& w, const Cache& r);

// The text of cache.json: two-space indented, no final line feed (for writePrivateText).
std::string EncodeCache(const Cache& c);
// The same text handed to sink in pieces of some tens of KiB, so that a large cache is never
// held whole in memory; the first failure of sink ends the writing and is returned.
Status EncodeCache(const Cache& c, const std::function<Status(std::string_view)>& sink);

// Reads the text of cache.json quickly when it has the layout this program writes: the
// sealed item texts point into text, which owner keeps alive, and capacity bytes from
// text.data() on must be readable (zeros after the text). Nothing when the text is laid out
// otherwise (the tree reader, FromJSON, then decides); what it does read, it reads as
// FromJSON would.
std::optional<Cache> DecodeCacheQuick(std::string_view text, size_t capacity, std::shared_ptr<const void> owner);

}  // namespace ks::vaultclient
