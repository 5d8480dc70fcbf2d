// The service's state and the operations on it: account and vault key set-up as the app
// does it, sealing records, the change counter, and the login tokens.
#include "state.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "base/codec.h"
#include "base/strings.h"
#include "vaultcrypto/envelope.h"

namespace ks::lvs {

namespace vc = ks::vaultcrypto;

namespace {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  // Only A to Z change. Bytes outside ASCII stay as they are, and the result does not depend on
  // the locale.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

ks::Time plusSeconds(const ks::Time& t, int64_t seconds) {
  return ks::Time{t.sec + seconds, t.nsec, 0};
}

// PutRecord and RotateKey both encode through here, so a rotation seals the same form of text as a
// normal write.
std::string recordText(const json::Value& record) { return json::Encode(record, false); }

}  // namespace

std::string NewToken() {
  // 32 bytes from the random source; this test service stops if the source fails.
  SecretBytes b(32);
  if (!vc::RandomBytes(b)) std::abort();
  // 32 bytes become 43 characters, as the padding is left off.
  return codec::B64URLEncodeRaw(b);
}

ks::Time State::Now() const {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  int64_t sec = ns / 1000000000;
  int64_t nsec = ns % 1000000000;
  // Division rounds towards zero, so a clock before 1970 gives a negative remainder. For -1 ns,
  // sec is 0 and nsec is -1, which becomes sec -1 and nsec 999999999.
  if (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  return ks::Time{sec, static_cast<int32_t>(nsec), 0};
}

User* State::UserByID(std::string_view id) {
  for (auto& u : users) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

User* State::UserByEmail(std::string_view email) {
  std::string want = asciiLower(email);
  for (auto& u : users) {
    // Both sides are folded for the comparison only; the stored email keeps its spelling.
    if (asciiLower(u.email) == want) return &u;
  }
  return nullptr;
}

Vault* State::VaultByID(std::string_view id) {
  for (auto& v : vaults) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

Vault* State::FindVault(std::string_view idOrName) {
  // An ID match wins even when an earlier vault has the same text as its name.
  if (Vault* v = VaultByID(idOrName)) return v;
  for (auto& v : vaults) {
    if (v.name == idOrName) return &v;
  }
  return nullptr;
}

const Member* State::MemberOf(const Vault& v, std::string_view userID) const {
  for (const auto& m : v.members) {
    if (m.userID == userID) return &m;
  }
  return nullptr;
}

Item* State::FindItem(const Vault& v, std::string_view idOrTitle) {
  auto vit = items.find(v.id);
  if (vit == items.end()) return nullptr;
  auto& byID = vit->second;
  // A match by ID also returns a deleted item, unlike the search by title below, so callers must
  // check the deleted flag.
  if (auto it = byID.find(std::string(idOrTitle)); it != byID.end()) return &it->second;
  for (auto& [id, item] : byID) {
    if (item.deleted) continue;
    // The title exists only inside the sealed record, so live items are opened one by one until
    // one matches. Those that do not open are passed over. The map is sorted by ID, so of two
    // equal titles the one with the lower item ID is found.
    auto rec = OpenRecord(v, item);
    if (!rec) continue;
    const json::Value* title = rec->Find("title");
    if (title != nullptr && title->IsString() && title->AsString() == idOrTitle) return &item;
  }
  return nullptr;
}

Result<User*> State::CreateUser(std::string id, std::string email, std::string name,
                                std::string loginPassword, std::string_view vaultPassword,
                                int64_t iterations, std::string kdfName, bool setUp) {
  if (UserByEmail(email) != nullptr) return Fail(Cat("duplicate user ", email));
  if (UserByID(id) != nullptr) return Fail(Cat("duplicate user id ", id));
  User u;
  u.id = std::move(id);
  u.email = std::move(email);
  u.name = std::move(name);
  u.loginPassword = std::move(loginPassword);
  u.setUp = setUp;
  u.kdfName = std::move(kdfName);
  u.iterations = iterations;

  Bytes salt(16);
  if (!vc::RandomBytes(salt)) return Fail("random source failed");
  u.salt = vc::B64(salt);
  // The keys form a chain: vault password and salt give the master key, that gives the KEK, the
  // KEK seals the random user key, and the user key seals the private key. The vault password
  // itself is not kept in the User.
  KS_TRY(master, vc::MasterKey(vaultPassword, salt, iterations));
  SecretBytes kek = vc::KEK(master);
  KS_TRY(userKey, vc::RandomKey());
  KS_TRY(encUserKey, vc::Seal(kek, userKey, vc::kUserKeyLabel));
  u.encUserKey = std::move(encUserKey);
  KS_TRY(pair, vc::GenerateKeyPair());
  KS_TRY(encPrivateKey, vc::Seal(userKey, pair.privateDER, vc::kPrivateKeyLabel));
  u.encPrivateKey = std::move(encPrivateKey);
  u.publicDER = pair.publicDER;
  u.publicKey = vc::B64(pair.publicDER);
  // The recovery copy of the user key: sealed under a key nobody here keeps.
  KS_TRY(recoveryKey, vc::RandomKey());
  KS_TRY(rc, vc::Seal(recoveryKey, userKey, vc::kUserKeyLabel));
  u.rcEncUserKey = std::move(rc);
  // The account is added only after each key step has succeeded, so a failure leaves no half-made
  // user. Adding at the end of a deque leaves pointers to the other users valid.
  users.push_back(std::move(u));
  return &users.back();
}

Status State::AddMember(Vault& v, const std::string& userID, const std::string& role) {
  User* u = UserByID(userID);
  if (u == nullptr) return Fail(Cat("unknown user ", userID));
  // Wrapping comes before any change to the member list, so a failure leaves an existing member's
  // role and key as they were.
  KS_TRY(wrapped, vc::Wrap(u->publicDER, v.key, v.id));
  for (auto& m : v.members) {
    // A user who is already a member gets the new role and wrap in place, which keeps one entry
    // per user.
    if (m.userID == userID) {
      m.role = role;
      m.wrappedKey = std::move(wrapped);
      return Ok();
    }
  }
  v.members.push_back(Member{userID, role, std::move(wrapped)});
  return Ok();
}

Result<Vault*> State::CreateVault(std::string id, std::string kind, std::string name,
                                  int64_t keyVersion,
                                  const std::vector<std::pair<std::string, std::string>>& members) {
  if (VaultByID(id) != nullptr) return Fail(Cat("duplicate vault id ", id));
  Vault v;
  v.id = std::move(id);
  v.kind = std::move(kind);
  v.name = std::move(name);
  v.keyVersion = keyVersion;
  KS_TRY(key, vc::RandomKey());
  v.key = std::move(key);
  // The sealed name is bound to the vault ID through the associated data, so v.id must be set
  // before this and must not change afterwards.
  KS_TRY(encName, vc::Seal(v.key, AsBytes(v.name), vc::AADVaultName(v.id)));
  v.encName = std::move(encName);
  // Members are added to the local vault, so an unknown user fails the call before the state has
  // changed. A user listed twice ends up with the last role given.
  for (const auto& [userID, role] : members) KS_CHECK(AddMember(v, userID, role));
  // The vector may move its elements here, so Vault pointers taken earlier must be looked up again
  // after a vault is created.
  vaults.push_back(std::move(v));
  return &vaults.back();
}

void State::RemoveVault(std::string_view id) {
  // Items live in their own map under the vault ID. Left behind, they would turn up in a later
  // vault created with the same ID.
  items.erase(std::string(id));
  std::erase_if(vaults, [&](const Vault& v) { return v.id == id; });
}

Item* State::PutRaw(Vault& v, std::string itemID, std::string data, int64_t keyVersion) {
  // The lookup creates a blank item when there is none, and its empty ID shows that it is new.
  // itemID serves as the map key first and is moved only afterwards.
  Item& it = items[v.id][itemID];
  bool fresh = it.id.empty();
  it.id = std::move(itemID);
  it.vaultID = v.id;
  it.data = std::move(data);
  // The count goes on across deletion: an item created at 1 and deleted at 2 comes back at 3.
  // Clearing the deleted flag below is what revives it.
  it.revision = fresh ? 1 : it.revision + 1;
  it.keyVersion = keyVersion;
  it.deleted = false;
  it.seq = NextChange();
  it.updatedAt = Now();
  return &it;
}

Result<Item*> State::PutRecord(Vault& v, std::string itemID, const json::Value& record) {
  if (!record.IsObject()) return Fail("record must be a JSON object");
  std::string text = recordText(record);
  // The associated data holds the vault ID and the item ID, so sealed data copied to another item
  // or vault does not open there.
  KS_TRY(sealed, vc::Seal(v.key, AsBytes(text), vc::AADItem(v.id, itemID)));
  return PutRaw(v, std::move(itemID), std::move(sealed), v.keyVersion);
}

Result<json::Value> State::OpenRecord(const Vault& v, const Item& it) const {
  // Tested before decryption, so an item left on an older key version fails with a clear reason.
  if (it.keyVersion != v.keyVersion) return Fail("item sealed under another key version");
  KS_TRY(plain, vc::Open(v.key, it.data, vc::AADItem(v.id, it.id)));
  KS_TRY(rec, json::Parse(AsText(plain)));
  if (!rec.IsObject()) return Fail("record is not a JSON object");
  return rec;
}

void State::DeleteItem(Item& it) {
  // The sealed data stays in the item, and ItemJSON leaves it out of the answer. The new change
  // number is what lets an incremental sync notice the deletion.
  it.deleted = true;
  it.revision += 1;
  it.seq = NextChange();
  it.updatedAt = Now();
}

Status State::RotateKey(Vault& v) {
  KS_TRY(newKey, vc::RandomKey());
  int64_t newVersion = v.keyVersion + 1;
  // Everything is made first and swapped in at the end, so a failure changes nothing.
  std::vector<std::string> wraps;
  // wraps gets exactly one entry per member in member order, since a missing user ends the call.
  // The swap below pairs the two lists by index.
  for (const auto& m : v.members) {
    User* u = UserByID(m.userID);
    if (u == nullptr) return Fail(Cat("unknown member ", m.userID));
    KS_TRY(w, vc::Wrap(u->publicDER, newKey, v.id));
    wraps.push_back(std::move(w));
  }
  KS_TRY(encName, vc::Seal(newKey, AsBytes(v.name), vc::AADVaultName(v.id)));
  std::vector<std::pair<Item*, std::string>> resealed;
  for (auto& [id, it] : items[v.id]) {
    // Tombstones keep their old data and key version, as nobody needs to open them again.
    if (it.deleted) continue;
    auto rec = OpenRecord(v, it);
    if (!rec) continue;  // raw data a test stored stays as it is
    std::string text = recordText(*rec);
    KS_TRY(sealed, vc::Seal(newKey, AsBytes(text), vc::AADItem(v.id, it.id)));
    // The map is not changed before the swap, so these item pointers stay valid until then.
    resealed.emplace_back(&it, std::move(sealed));
  }
  // From here on no step can return an error, so the wraps, name, key, version and items change
  // together.
  for (size_t i = 0; i < v.members.size(); ++i) v.members[i].wrappedKey = std::move(wraps[i]);
  v.encName = std::move(encName);
  v.key = std::move(newKey);
  v.keyVersion = newVersion;
  for (auto& [it, sealed] : resealed) {
    it->data = std::move(sealed);
    it->keyVersion = newVersion;
    // Each resealed item gets a new change number so that syncs deliver it again. Its revision and
    // update time stay, because the record itself is the same.
    it->seq = NextChange();
  }
  return Ok();
}

Session State::Issue(const User& u, const std::string& family) {
  ks::Time now = Now();
  // Expired tokens are swept only once more than 1000 are held, so the map may contain dead ones.
  // Authenticate therefore checks the expiry itself.
  if (accessTokens.size() > 1000) {
    std::erase_if(accessTokens, [&](const auto& kv) { return !(now < kv.second.expiresAt); });
  }
  Session s;
  s.userID = u.id;
  s.email = u.email;
  s.accessToken = NewToken();
  s.refreshToken = NewToken();
  s.expiresAt = plusSeconds(now, tokenTTL);
  accessTokens[s.accessToken] = AccessToken{u.id, family, s.expiresAt};
  // A new refresh token has no end time; it gets one when it is first used in Refresh.
  refreshTokens[s.refreshToken] = RefreshToken{u.id, family, std::nullopt};
  return s;
}

User* State::Authenticate(std::string_view accessToken) {
  auto it = accessTokens.find(std::string(accessToken));
  if (it == accessTokens.end()) return nullptr;
  // The moment of expiry already counts as expired. ExpireAccess depends on this when it sets the
  // expiry to the current time.
  if (!(Now() < it->second.expiresAt)) return nullptr;
  return UserByID(it->second.userID);
}

std::optional<Session> State::Refresh(std::string_view refreshToken) {
  ks::Time now = Now();
  // Replaced tokens past their grace are dropped first, so a token found below is either unused or
  // still within its grace.
  std::erase_if(refreshTokens, [&](const auto& kv) {
    return kv.second.graceUntil.has_value() && !(now < *kv.second.graceUntil);
  });
  auto it = refreshTokens.find(std::string(refreshToken));
  if (it == refreshTokens.end()) return std::nullopt;
  User* u = UserByID(it->second.userID);
  // A refused refresh returns before the grace is set, so the token is not used up and works again
  // once refuseRefresh is cleared.
  if (u == nullptr || u->refuseRefresh) return std::nullopt;
  // Only the first use starts the grace, and later uses do not extend it. With 30 seconds, a token
  // first used at 100 and again at 110 still ends at 130.
  if (!it->second.graceUntil) it->second.graceUntil = plusSeconds(now, refreshGrace);
  std::string family = it->second.family;
  // The new pair keeps the family, so a later Logout with any refresh token still held from this
  // login ends them all.
  return Issue(*u, family);
}

void State::Logout(std::string_view refreshToken) {
  auto it = refreshTokens.find(std::string(refreshToken));
  if (it == refreshTokens.end()) return;
  // This has to be a copy, because the first erase below destroys the entry it comes from.
  std::string family = it->second.family;
  std::erase_if(refreshTokens, [&](const auto& kv) { return kv.second.family == family; });
  std::erase_if(accessTokens, [&](const auto& kv) { return kv.second.family == family; });
}

void State::ExpireAccess(std::string_view userID) {
  ks::Time now = Now();
  for (auto& [token, at] : accessTokens) {
    // The tokens stay in the map but Authenticate now refuses them. Refresh tokens are untouched,
    // so the client can get a new pair without logging in.
    if (at.userID == userID) at.expiresAt = now;
  }
}

json::Value State::AccountJSON(const User& u) const {
  if (!u.setUp) return json::Value::Object({{"set_up", json::Value::Bool(false)}});
  return json::Value::Object({
      {"set_up", json::Value::Bool(true)},
      {"kdf", json::Value::Object({{"name", json::Value::String(u.kdfName)},
                                   {"iterations", json::Value::Int(u.iterations)},
                                   {"salt", json::Value::String(u.salt)}})},
      {"enc_user_key", json::Value::String(u.encUserKey)},
      {"rc_enc_user_key", json::Value::String(u.rcEncUserKey)},
      {"public_key", json::Value::String(u.publicKey)},
      {"enc_private_key", json::Value::String(u.encPrivateKey)},
  });
}

json::Value State::ItemJSON(const Item& it) const {
  return json::Value::Object({
      {"id", json::Value::String(it.id)},
      {"vault_id", json::Value::String(it.vaultID)},
      {"data", json::Value::String(it.deleted ? std::string() : it.data)},
      {"revision", json::Value::Int(it.revision)},
      {"key_version", json::Value::Int(it.keyVersion)},
      {"deleted", json::Value::Bool(it.deleted)},
      {"updated_at", json::Value::String(FormatRFC3339(it.updatedAt))},
  });
}

json::Value State::VaultJSON(const Vault& v, const User& forUser) const {
  std::vector<json::Value> members;
  std::string role;
  std::string wrapped;
  for (const auto& m : v.members) {
    const User* u = nullptr;
    for (const auto& cand : users) {
      if (cand.id == m.userID) u = &cand;
    }
    if (u == nullptr) continue;
    // The role and wrapped key in the answer are those of forUser alone. Both stay empty when that
    // user is not a member.
    if (m.userID == forUser.id) {
      role = m.role;
      wrapped = m.wrappedKey;
    }
    members.push_back(json::Value::Object({
        {"id", json::Value::String(u->id)},
        {"name", json::Value::String(u->name)},
        {"email", json::Value::String(u->email)},
        {"role", json::Value::String(m.role)},
        {"public_key", json::Value::String(u->publicKey)},
    }));
  }
  int64_t count = 0;
  if (auto it = items.find(v.id); it != items.end()) {
    for (const auto& [id, item] : it->second) {
      // Tombstones stay in the map but are not counted.
      if (!item.deleted) ++count;
    }
  }
  return json::Value::Object({
      {"id", json::Value::String(v.id)},
      {"kind", json::Value::String(v.kind)},
      {"enc_name", json::Value::String(v.encName)},
      {"wrapped_key", json::Value::String(wrapped)},
      {"role", json::Value::String(role)},
      {"key_version", json::Value::Int(v.keyVersion)},
      {"members", json::Value::Array(std::move(members))},
      {"item_count", json::Value::Int(count)},
  });
}

json::Value State::SessionJSON(const Session& s) const {
  return json::Value::Object({
      {"user", json::Value::Object({{"id", json::Value::String(s.userID)},
                                    {"email", json::Value::String(s.email)}})},
      {"access_token", json::Value::String(s.accessToken)},
      {"refresh_token", json::Value::String(s.refreshToken)},
      {"expires_at", json::Value::String(FormatRFC3339(s.expiresAt))},
  });
}

void State::AppendLog(json::Value entry) {
  // The oldest entry goes before the new one is added, so a full log keeps its size. The empty
  // test guards the erase when the limit is 0.
  if (log.size() >= logLimit && !log.empty()) log.erase(log.begin());
  log.push_back(std::move(entry));
}

}  // namespace ks::lvs
