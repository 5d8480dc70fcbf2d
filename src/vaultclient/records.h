// The ciphertext records that the server sends and cache.json keeps: the account's key
// material, vaults with their wrapped keys and members, sealed items, the sync answer and
// the cache itself. Each record's keys stand once, in the RecordKeys table after it (see
// base/json_record.h); the readers and the writers follow those tables. The server's answers
// are read from a parsed json::Value (unknown keys ignored, a missing key or null leaves the
// field as it is), cache.json by DecodeCache; writers emit the keys in table order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_record.h"
#include "base/shared_text.h"
#include "base/time.h"

namespace ks::vaultclient {

// How the vault password is stretched.
struct KDF {
  std::string Name;  // only "pbkdf2-sha256" is supported
  int64_t Iterations = 0;
  std::string Salt;  // standard Base64
};
constexpr auto RecordKeys(const KDF*) {
  using json::Field;
  return std::tuple{Field("name", &KDF::Name), Field("iterations", &KDF::Iterations),
                    Field("salt", &KDF::Salt)};
}

// The account's key material: the answer of GET /v1/vault/account, kept in the cache.
struct Account {
  bool SetUp = false;
  std::optional<vaultclient::KDF> KDF;
  std::string EncUserKey;     // the user key sealed under the KEK
  std::string RCEncUserKey;   // carried and stored, never opened here
  std::string PublicKey;      // carried and stored
  std::string EncPrivateKey;  // the PKCS#8 private key sealed under the user key
};
constexpr auto RecordKeys(const Account*) {
  using json::Field;
  using enum json::When;
  return std::tuple{Field("set_up", &Account::SetUp),
                    Field("kdf", &Account::KDF, OmitEmpty),
                    Field("enc_user_key", &Account::EncUserKey, OmitEmpty),
                    Field("rc_enc_user_key", &Account::RCEncUserKey, OmitEmpty),
                    Field("public_key", &Account::PublicKey, OmitEmpty),
                    Field("enc_private_key", &Account::EncPrivateKey, OmitEmpty)};
}

// One member of a vault; stored with the vault and never read.
struct MemberDTO {
  std::string ID;
  std::string Name;
  std::string Email;
  std::string Role;
  std::string PublicKey;
};
constexpr auto RecordKeys(const MemberDTO*) {
  using json::Field;
  return std::tuple{Field("id", &MemberDTO::ID), Field("name", &MemberDTO::Name),
                    Field("email", &MemberDTO::Email), Field("role", &MemberDTO::Role),
                    Field("public_key", &MemberDTO::PublicKey)};
}

// One vault as the server and the cache carry it. An absent member list is written as null.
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
constexpr auto RecordKeys(const VaultDTO*) {
  using json::Field;
  return std::tuple{Field("id", &VaultDTO::ID),
                    Field("kind", &VaultDTO::Kind),
                    Field("enc_name", &VaultDTO::EncName),
                    Field("wrapped_key", &VaultDTO::WrappedKey),
                    Field("role", &VaultDTO::Role),
                    Field("key_version", &VaultDTO::KeyVersion),
                    Field("members", &VaultDTO::Members),
                    Field("item_count", &VaultDTO::ItemCount)};
}

// One item as the server and the cache carry it.
struct ItemDTO {
  // The texts are views into the cache file when read from it: a cache holds many items.
  SharedText ID;
  SharedText VaultID;
  SharedText Data;  // the item record as a sealed string
  int64_t Revision = 0;
  int64_t KeyVersion = 0;
  bool Deleted = false;
  ks::Time UpdatedAt;
};
constexpr auto RecordKeys(const ItemDTO*) {
  using json::Field;
  return std::tuple{Field("id", &ItemDTO::ID),
                    Field("vault_id", &ItemDTO::VaultID),
                    Field("data", &ItemDTO::Data),
                    Field("revision", &ItemDTO::Revision),
                    Field("key_version", &ItemDTO::KeyVersion),
                    Field("deleted", &ItemDTO::Deleted),
                    Field("updated_at", &ItemDTO::UpdatedAt)};
}

// The body of an item's PUT: the sealed record and what it was written against.
struct ItemPutDTO {
  int64_t BaseRevision = 0;  // the revision replaced; 0 for a new item
  std::string Data;          // the item record as a sealed string
  int64_t KeyVersion = 0;
};
constexpr auto RecordKeys(const ItemPutDTO*) {
  using json::Field;
  return std::tuple{Field("base_revision", &ItemPutDTO::BaseRevision),
                    Field("data", &ItemPutDTO::Data),
                    Field("key_version", &ItemPutDTO::KeyVersion)};
}

// The cached items by item ID; iteration (and the written object) is in byte order of the IDs.
using ItemMap = std::map<std::string, ItemDTO>;

// The body of the sync answer.
struct syncDTO {
  int64_t Cursor = 0;
  std::optional<std::vector<VaultDTO>> Vaults;
  std::optional<std::vector<ItemDTO>> Items;
};
constexpr auto RecordKeys(const syncDTO*) {
  using json::Field;
  return std::tuple{Field("cursor", &syncDTO::Cursor), Field("vaults", &syncDTO::Vaults),
                    Field("items", &syncDTO::Items)};
}

// The record of cache.json. Items is always written as an object; a null or missing one
// reads as empty.
struct Cache {
  std::string UserID;
  int64_t Cursor = 0;
  vaultclient::Account Account;
  std::optional<std::vector<VaultDTO>> Vaults;
  ItemMap Items;
  ks::Time SyncedAt;  // written with the offset it holds (the machine's local offset)
};
constexpr auto RecordKeys(const Cache*) {
  using json::Field;
  return std::tuple{Field("user_id", &Cache::UserID),  Field("cursor", &Cache::Cursor),
                    Field("account", &Cache::Account), Field("vaults", &Cache::Vaults),
                    Field("items", &Cache::Items),     Field("synced_at", &Cache::SyncedAt)};
}

// Readers. A value of the wrong kind is a decoding error naming the key; null reads as an
// empty record. The rvalue forms of the large records move the texts out of v.
Status FromJSON(const json::Value& v, KDF& out);
Status FromJSON(const json::Value& v, Account& out);
Status FromJSON(const json::Value& v, MemberDTO& out);
Status FromJSON(const json::Value& v, VaultDTO& out);
Status FromJSON(const json::Value& v, ItemDTO& out);
Status FromJSON(const json::Value& v, syncDTO& out);
Status FromJSON(json::Value&& v, syncDTO& out);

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

// Reads the text of cache.json into its record: unknown keys are skipped, a missing key or
// null leaves the field as it is, and of a repeated key the last value counts. Nothing when
// the text is not valid JSON (also invalid UTF-8) or a value has another kind than its field.
// The sealed item texts point into text, which owner keeps alive; capacity bytes from
// text.data() on must be readable (zeros after the text).
std::optional<Cache> DecodeCache(std::string_view text, size_t capacity,
                                 std::shared_ptr<const void> owner);
// The same for a text of any buffer (copied once).
std::optional<Cache> DecodeCache(std::string_view text);

}  // namespace ks::vaultclient
