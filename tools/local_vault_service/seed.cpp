// Seed loading: the account keys, vault keys and sealed items of a seed file.
#include "seed.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "vaultcrypto/envelope.h"

namespace ks::lvs {

namespace {

// A required text member.
Status needString(const json::Value& obj, std::string_view key, std::string& out) {
  const json::Value* v = obj.Find(key);
  // A missing key and a value of another type give the same error. An empty string passes, so
  // callers that need text must test for it themselves.
  if (v == nullptr || !v->IsString()) return Fail(Cat("\"", key, "\" must be a string"));
  out = v->AsString();
  return Ok();
}

Status needObject(const json::Value& v, std::string_view what) {
  if (!v.IsObject()) return Fail(Cat(what, " must be an object"));
  return Ok();
}

// Runs fn over the elements in order and stops at the first failure. What earlier elements added
// to the state stays there.
Status eachOf(const json::Value& seed, std::string_view key,
              const std::function<Status(const json::Value&)>& fn) {
  KS_TRY(list, json::GetArray(seed, key));
  if (list == nullptr) return Ok();
  for (size_t i = 0; i < list->Items().size(); ++i) {
    if (auto s = fn(list->Items()[i]); !s) {
      // The position goes in front of the message, counted from zero: a failure in the third user
      // starts with "users[2]: ".
      return Wrapf(Cat(key, "[", static_cast<int64_t>(i), "]: "), s.error());
    }
  }
  return Ok();
}

}  // namespace

void MarkTrashed(const State& st, json::Value& record) {
  const json::Value* t = record.Find("trashed_at");
  // A time already given in the record wins. An empty text or a value that is no string counts as
  // missing and is overwritten.
  if (t != nullptr && t->IsString() && !t->AsString().empty()) return;
  record.Set("trashed_at", json::Value::String(FormatUTCSeconds(st.Now())));
}

Result<User*> AddUserFromJSON(State& st, const json::Value& u) {
  KS_CHECK(needObject(u, "a user"));
  std::string email, loginPassword, vaultPassword;
  KS_CHECK(needString(u, "email", email));
  KS_CHECK(needString(u, "login_password", loginPassword));
  KS_CHECK(needString(u, "vault_password", vaultPassword));
  // Optional members start with their default, and the getter puts the seed's value over it when
  // there is one.
  int64_t iterations = 100000;
  KS_CHECK(json::GetInt(u, "iterations", iterations));
  if (iterations < 1) return Fail("\"iterations\" must be positive");
  KS_TRY(id, vaultcrypto::NewUUID());
  KS_CHECK(json::GetString(u, "user_id", id));
  std::string name = email.substr(0, email.find('@'));
  KS_CHECK(json::GetString(u, "name", name));
  bool setUp = true;
  KS_CHECK(json::GetBool(u, "set_up", setUp));
  std::string kdf(kDefaultKDF);
  KS_CHECK(json::GetString(u, "kdf_name", kdf));
  return st.CreateUser(std::move(id), std::move(email), std::move(name), std::move(loginPassword),
                       vaultPassword, iterations, std::move(kdf), setUp);
}

Result<Vault*> AddVaultFromJSON(State& st, const json::Value& v) {
  KS_CHECK(needObject(v, "a vault"));
  KS_TRY(id, vaultcrypto::NewUUID());
  KS_CHECK(json::GetString(v, "id", id));
  if (id.empty()) return Fail("\"id\" must not be empty");
  std::string kind = "shared";
  KS_CHECK(json::GetString(v, "kind", kind));
  std::string name;
  KS_CHECK(needString(v, "name", name));
  int64_t keyVersion = 1;
  KS_CHECK(json::GetInt(v, "key_version", keyVersion));
  // Zero is accepted here, while a vault without the member starts at 1.
  if (keyVersion < 0) return Fail("\"key_version\" must not be negative");
  std::vector<std::pair<std::string, std::string>> members;
  KS_TRY(list, json::GetArray(v, "members"));
  if (list != nullptr) {
    for (const auto& m : list->Items()) {
      KS_CHECK(needObject(m, "a member"));
      std::string email;
      KS_CHECK(needString(m, "email", email));
      std::string role = "owner";
      KS_CHECK(json::GetString(m, "role", role));
      // The seed names members by email but the vault stores user IDs, so the users must already
      // be in the state. One unknown email fails the whole vault.
      User* u = st.UserByEmail(email);
      if (u == nullptr) return Fail(Cat("unknown member ", email));
      members.emplace_back(u->id, role);
    }
  }
  return st.CreateVault(std::move(id), std::move(kind), std::move(name), keyVersion, members);
}

Result<Item*> AddItemFromJSON(State& st, const json::Value& it) {
  KS_CHECK(needObject(it, "an item"));
  std::string vaultRef;
  KS_CHECK(needString(it, "vault", vaultRef));
  Vault* v = st.FindVault(vaultRef);
  if (v == nullptr) return Fail(Cat("unknown vault ", vaultRef));
  KS_TRY(id, vaultcrypto::NewUUID());
  KS_CHECK(json::GetString(it, "id", id));
  // PutRaw recognises a new item by its empty ID field, so an item stored under an empty ID would
  // look new on each write.
  if (id.empty()) return Fail("\"id\" must not be empty");
  const json::Value* rec = it.Find("record");
  if (rec == nullptr || !rec->IsObject()) return Fail("\"record\" must be an object");
  // A copy, because the seed is const and the trash mark may have to be added.
  json::Value record = *rec;
  bool trashed = false;
  KS_CHECK(json::GetBool(it, "trashed", trashed));
  // The mark has to be set before PutRecord seals the record; a later change to this copy would
  // not reach the stored item.
  if (trashed) MarkTrashed(st, record);
  KS_TRY(item, st.PutRecord(*v, id, record));
  bool deleted = false;
  KS_CHECK(json::GetBool(it, "deleted", deleted));
  // A deleted item is stored first and then turned into a tombstone, so a new one ends at revision
  // 2 and uses two change numbers.
  if (deleted) st.DeleteItem(*item);
  return item;
}

Status LoadSeed(State& st, const json::Value& seed) {
  KS_CHECK(needObject(seed, "the seed"));
  // The order of the three sections matters: vaults look up their members among the users, and
  // items look up their vault. Nothing is rolled back when a later section fails.
  KS_CHECK(eachOf(seed, "users", [&](const json::Value& u) -> Status {
    KS_CHECK(AddUserFromJSON(st, u));
    return Ok();
  }));
  KS_CHECK(eachOf(seed, "vaults", [&](const json::Value& v) -> Status {
    KS_CHECK(AddVaultFromJSON(st, v));
    return Ok();
  }));
  KS_CHECK(eachOf(seed, "items", [&](const json::Value& i) -> Status {
    KS_CHECK(AddItemFromJSON(st, i));
    return Ok();
  }));
  return Ok();
}

}  // namespace ks::lvs
