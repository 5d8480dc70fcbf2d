// Filling the service's state from a seed file: accounts, vaults with their members, and
// plain item records, all keyed and sealed as the app would do it.
#pragma once

#include "base/error.h"
#include "base/json.h"
#include "state.h"

namespace ks::lvs {

// The whole seed: {"users":[…], "vaults":[…], "items":[…]}.
Status LoadSeed(State& st, const json::Value& seed);

// One user: {"email", "login_password", "vault_password", "iterations"?, "user_id"?,
// "name"?, "set_up"?, "kdf_name"?}.
Result<User*> AddUserFromJSON(State& st, const json::Value& u);
// One vault: {"id"?, "kind", "name", "key_version"?, "members":[{"email","role"}]}.
Result<Vault*> AddVaultFromJSON(State& st, const json::Value& v);
// One item: {"vault": ID or name, "id"?, "record":{…}, "trashed"?, "deleted"?}.
Result<Item*> AddItemFromJSON(State& st, const json::Value& it);

// Sets "trashed_at" of a record to the current UTC second unless it already has one.
void MarkTrashed(const State& st, json::Value& record);

}  // namespace ks::lvs
