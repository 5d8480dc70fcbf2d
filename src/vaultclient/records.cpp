// Reading and writing the ciphertext records. The readers are written once as templates over
// the constness of the input, so the large records (the cache and the sync answer, which
// carry every sealed item) can move their texts out of the parsed tree instead of copying.
#include "vaultclient/records.h"

#include <type_traits>
#include <utility>

namespace ks::vaultclient {

namespace {

// A text field; when the tree may be consumed the text is moved out of it.
template <class V>
Status str(V& obj, std::string_view key, std::string& out) {
  if constexpr (!std::is_const_v<V>) {
    json::Value* m = obj.Find(key);
    if (m != nullptr && m->IsString()) {
      out = m->AsString().view();
      return Ok();
    }
  }
  // A const tree comes here for every member, a mutable one only when the member is missing or not
  // text, so both forms give the same result or error in those cases.
  return json::GetString(obj, key, out);
}

// The member key as an array or object (nullptr when missing or null), with the constness of
// the tree; another kind is a decoding error.
template <class V>
Result<V*> array(V& obj, std::string_view key) {
  KS_TRY(p, json::GetArray(obj, key));
  if (p == nullptr) return static_cast<V*>(nullptr);
  // p only proves the kind. The second lookup returns a pointer with the constness of V, which
  // decides the form of the decoder that the elements are read with.
  return obj.Find(key);
}

template <class V>
Result<V*> object(V& obj, std::string_view key) {
  KS_TRY(p, json::GetObject(obj, key));
  if (p == nullptr) return static_cast<V*>(nullptr);
  return obj.Find(key);
}

template <class V>
Status decodeKDF(V& v, KDF& out) {
  // This decoder and the ones below fill out field by field and stop at the first error, so after
  // a failure out may be half filled and must not be used.
  KS_CHECK(json::RequireObject(v));
  KS_CHECK(str(v, "name", out.Name));
  KS_CHECK(json::GetInt(v, "iterations", out.Iterations));
  KS_CHECK(str(v, "salt", out.Salt));
  return Ok();
}

template <class V>
Status decodeAccount(V& v, Account& out) {
  KS_CHECK(json::RequireObject(v));
  KS_CHECK(json::GetBool(v, "set_up", out.SetUp));
  KS_TRY(kdf, object(v, "kdf"));
  if (kdf != nullptr) {
    // The record is built aside and moved in when complete, so a bad "kdf" leaves out.KDF as it
    // was. A missing or null one leaves it unset, and WriteJSON then omits the key.
    KDF k;
    KS_CHECK(decodeKDF(*kdf, k));
    out.KDF = std::move(k);
  }
  KS_CHECK(str(v, "enc_user_key", out.EncUserKey));
  KS_CHECK(str(v, "rc_enc_user_key", out.RCEncUserKey));
  KS_CHECK(str(v, "public_key", out.PublicKey));
  KS_CHECK(str(v, "enc_private_key", out.EncPrivateKey));
  return Ok();
}

template <class V>
Status decodeMember(V& v, MemberDTO& out) {
  KS_CHECK(json::RequireObject(v));
  KS_CHECK(str(v, "id", out.ID));
  KS_CHECK(str(v, "name", out.Name));
  KS_CHECK(str(v, "email", out.Email));
  KS_CHECK(str(v, "role", out.Role));
  KS_CHECK(str(v, "public_key", out.PublicKey));
  return Ok();
}

template <class V>
Status decodeVault(V& v, VaultDTO& out) {
  KS_CHECK(json::RequireObject(v));
  KS_CHECK(str(v, "id", out.ID));
  KS_CHECK(str(v, "kind", out.Kind));
  KS_CHECK(str(v, "enc_name", out.EncName));
  KS_CHECK(str(v, "wrapped_key", out.WrappedKey));
  KS_CHECK(str(v, "role", out.Role));
  KS_CHECK(json::GetInt(v, "key_version", out.KeyVersion));
  KS_TRY(members, array(v, "members"));
  // An empty array still sets Members, to an empty list, while null or a missing key leaves it
  // unset. WriteJSON keeps the two apart as [] and null.
  if (members != nullptr) {
    std::vector<MemberDTO> list(members->Items().size());
    for (size_t i = 0; i < list.size(); ++i) KS_CHECK(decodeMember(members->Items()[i], list[i]));
    out.Members = std::move(list);
  }
  KS_CHECK(json::GetInt(v, "item_count", out.ItemCount));
  return Ok();
}

// A text kept as a shared text; a missing or null member leaves it as it is.
template <class V>
Status shared(V& obj, std::string_view key, SharedText& out) {
  const json::Value* m = obj.Find(key);
  if (m == nullptr || m->IsNull()) return Ok();
  // The text is read into s first, so a failed read leaves out untouched.
  std::string s;
  KS_CHECK(str(obj, key, s));
  out = SharedText(std::move(s));
  return Ok();
}

template <class V>
Status decodeItem(V& v, ItemDTO& out) {
  KS_CHECK(json::RequireObject(v));
  KS_CHECK(str(v, "id", out.ID));
  KS_CHECK(str(v, "vault_id", out.VaultID));
  KS_CHECK(shared(v, "data", out.Data));
  KS_CHECK(json::GetInt(v, "revision", out.Revision));
  KS_CHECK(json::GetInt(v, "key_version", out.KeyVersion));
  KS_CHECK(json::GetBool(v, "deleted", out.Deleted));
  KS_CHECK(json::GetTime(v, "updated_at", out.UpdatedAt));
  return Ok();
}

template <class V>
Status decodeVaults(V& v, std::optional<std::vector<VaultDTO>>& out) {
  // There is no RequireObject here: decodeSync and decodeCache have both checked v before they
  // call. The list replaces out only after every vault in it has decoded.
  KS_TRY(vaults, array(v, "vaults"));
  if (vaults == nullptr) return Ok();
  std::vector<VaultDTO> list(vaults->Items().size());
  for (size_t i = 0; i < list.size(); ++i) KS_CHECK(decodeVault(vaults->Items()[i], list[i]));
  out = std::move(list);
  return Ok();
}

template <class V>
Status decodeSync(V& v, syncDTO& out) {
  KS_CHECK(json::RequireObject(v));
  // The cursor is stored before the vaults and items are read, so after an error out can hold a
  // new cursor without the changes that belong to it.
  KS_CHECK(json::GetInt(v, "cursor", out.Cursor));
  KS_CHECK(decodeVaults(v, out.Vaults));
  KS_TRY(items, array(v, "items"));
  if (items != nullptr) {
    std::vector<ItemDTO> list(items->Items().size());
    for (size_t i = 0; i < list.size(); ++i) KS_CHECK(decodeItem(items->Items()[i], list[i]));
    out.Items = std::move(list);
  }
  return Ok();
}

template <class V>
Status decodeCache(V& v, Cache& out) {
  KS_CHECK(json::RequireObject(v));
  KS_CHECK(str(v, "user_id", out.UserID));
  KS_CHECK(json::GetInt(v, "cursor", out.Cursor));
  KS_TRY(account, object(v, "account"));
  if (account != nullptr) KS_CHECK(decodeAccount(*account, out.Account));
  KS_CHECK(decodeVaults(v, out.Vaults));
  KS_TRY(items, object(v, "items"));
  if (items != nullptr) {
    // Here the items are an object keyed by ID, while the sync answer has them as an array. auto&
    // keeps the constness of the tree, so decodeItem is chosen to match.
    for (auto& [id, value] : items->Members()) {
      ItemDTO item;
      KS_CHECK(decodeItem(value, item));
      // The entry is filed under the object's key, not under the "id" inside the item. A key
      // already in out.Items is replaced and other entries stay, so start from an empty Cache to
      // get exactly what the text holds.
      out.Items.insert_or_assign(id, std::move(item));
    }
  }
  KS_CHECK(json::GetTime(v, "synced_at", out.SyncedAt));
  return Ok();
}

void writeVaults(json::Writer& w, const std::optional<std::vector<VaultDTO>>& vaults) {
  // Unset and empty are different states: null is read back as unset, [] as an empty list.
  if (!vaults) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const VaultDTO& v : *vaults) WriteJSON(w, v);
  w.EndArray();
}

}  // namespace

Status FromJSON(const json::Value& v, KDF& out) { return decodeKDF(v, out); }
Status FromJSON(const json::Value& v, Account& out) { return decodeAccount(v, out); }
Status FromJSON(const json::Value& v, MemberDTO& out) { return decodeMember(v, out); }
Status FromJSON(const json::Value& v, VaultDTO& out) { return decodeVault(v, out); }
Status FromJSON(const json::Value& v, ItemDTO& out) { return decodeItem(v, out); }
Status FromJSON(const json::Value& v, syncDTO& out) { return decodeSync(v, out); }
// Inside the function v is a named, non-const value, so the template is instantiated with
// json::Value; the overload above uses const json::Value. A caller has to pass a temporary or
// std::move the tree to get this form.
Status FromJSON(json::Value&& v, syncDTO& out) { return decodeSync(v, out); }
Status FromJSON(const json::Value& v, Cache& out) { return decodeCache(v, out); }
Status FromJSON(json::Value&& v, Cache& out) { return decodeCache(v, out); }

void WriteJSON(json::Writer& w, const KDF& r) {
  w.BeginObject();
  w.Key("name");
  w.String(r.Name);
  w.Key("iterations");
  w.Int(r.Iterations);
  w.Key("salt");
  w.String(r.Salt);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const Account& r) {
  w.BeginObject();
  w.Key("set_up");
  w.Bool(r.SetUp);
  if (r.KDF) {
    w.Key("kdf");
    WriteJSON(w, *r.KDF);
  }
  auto text = [&](std::string_view key, const std::string& value) {
    // Empty texts are left out here, whereas the other records write theirs as "". An account with
    // nothing set is just {"set_up": false}.
    if (value.empty()) return;
    w.Key(key);
    w.String(value);
  };
  text("enc_user_key", r.EncUserKey);
  text("rc_enc_user_key", r.RCEncUserKey);
  text("public_key", r.PublicKey);
  text("enc_private_key", r.EncPrivateKey);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const MemberDTO& r) {
  w.BeginObject();
  w.Key("id");
  w.String(r.ID);
  w.Key("name");
  w.String(r.Name);
  w.Key("email");
  w.String(r.Email);
  w.Key("role");
  w.String(r.Role);
  w.Key("public_key");
  w.String(r.PublicKey);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const VaultDTO& r) {
  w.BeginObject();
  w.Key("id");
  w.String(r.ID);
  w.Key("kind");
  w.String(r.Kind);
  w.Key("enc_name");
  w.String(r.EncName);
  w.Key("wrapped_key");
  w.String(r.WrappedKey);
  w.Key("role");
  w.String(r.Role);
  w.Key("key_version");
  w.Int(r.KeyVersion);
  w.Key("members");
  if (r.Members) {
    w.BeginArray();
    for (const MemberDTO& m : *r.Members) WriteJSON(w, m);
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("item_count");
  w.Int(r.ItemCount);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const ItemDTO& r) {
  w.BeginObject();
  w.Key("id");
  w.String(r.ID);
  w.Key("vault_id");
  w.String(r.VaultID);
  w.Key("data");
  w.String(r.Data);
  w.Key("revision");
  w.Int(r.Revision);
  w.Key("key_version");
  w.Int(r.KeyVersion);
  w.Key("deleted");
  w.Bool(r.Deleted);
  w.Key("updated_at");
  w.Time(r.UpdatedAt);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const syncDTO& r) {
  w.BeginObject();
  w.Key("cursor");
  w.Int(r.Cursor);
  w.Key("vaults");
  writeVaults(w, r.Vaults);
  w.Key("items");
  if (r.Items) {
    w.BeginArray();
    for (const ItemDTO& i : *r.Items) WriteJSON(w, i);
    w.EndArray();
  } else {
    w.Null();
  }
  w.EndObject();
}

namespace {

// Writes the cache with w, calling flush after each item (the item map is where the size is).
template <class Flush>
void writeCache(json::Writer& w, const Cache& r, Flush&& flush) {
  w.BeginObject();
  w.Key("user_id");
  w.String(r.UserID);
  w.Key("cursor");
  w.Int(r.Cursor);
  w.Key("account");
  WriteJSON(w, r.Account);
  w.Key("vaults");
  writeVaults(w, r.Vaults);
  w.Key("items");
  w.BeginObject();
  for (const auto& [id, item] : r.Items) {
    w.Key(id);
    WriteJSON(w, item);
    // The enclosing objects are still open at this point, so a piece handed on here is not valid
    // JSON by itself; only all pieces joined in order are.
    flush();
  }
  w.EndObject();
  w.Key("synced_at");
  w.Time(r.SyncedAt);
  w.EndObject();
}

// Small enough that the buffer stays in a few pages (every fresh page costs a fault), large
// enough that the writes stay few.
constexpr size_t kPieceSize = 64 * 1024;

}  // namespace

void WriteJSON(json::Writer& w, const Cache& r) {
  // Nothing is flushed, so the whole text stays with the caller's writer.
  writeCache(w, r, [] {});
}

std::string EncodeCache(const Cache& c) {
  std::string out;
  size_t estimate = 512;
  // The 256 covers an item's keys, numbers, time and indentation. Two items with 36-byte IDs and
  // 1000 bytes of data give 512 + 2 * (36 + 1000 + 256) = 3096. Vaults and members are not
  // counted; if the guess is too low, the string just grows.
  for (const auto& [id, item] : c.Items) estimate += id.size() + item.Data.size() + 256;
  out.reserve(estimate);
  json::Writer w(out, /*indent=*/true);
  WriteJSON(w, c);
  return out;
}

Status EncodeCache(const Cache& c, const std::function<Status(std::string_view)>& sink) {
  std::string piece;
  // The size is tested only after a whole item, so a piece can run past 64 KiB by almost that
  // item's length. The extra 16 KiB takes up the usual overshoot; a larger item makes the buffer
  // grow.
  piece.reserve(kPieceSize + 16 * 1024);
  json::Writer w(piece, /*indent=*/true);
  Status failed = Ok();
  // The writer only appends to piece, so handing the text over and emptying it between
  // items leaves the writer's own state (depth, commas) as it was.
  writeCache(w, c, [&] {
    // At 65535 bytes the text waits for the next item, at 65536 it goes out. writeCache cannot be
    // stopped midway, so after a failure it runs on to the end, but the sink is not called again.
    if (!failed || piece.size() < kPieceSize) return;
    failed = sink(piece);
    piece.clear();
  });
  // The first failure is returned before the last piece is offered, so a sink that failed never
  // gets a later part of the text.
  if (!failed) return failed;
  // The rest is never empty, since "synced_at" and the closing braces come after the last flush. A
  // cache without items therefore reaches the sink as one single piece.
  return sink(piece);
}

}  // namespace ks::vaultclient
