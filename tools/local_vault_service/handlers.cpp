// The vault API and the test controls. Every request takes the state's one mutex for the
// whole of its work; only the optional delay is waited outside it.
#include "handlers.h"

#include <algorithm>
#include <mutex>

#include "base/codec.h"
#include "base/strings.h"
#include "seed.h"
#include "vaultcrypto/envelope.h"

namespace ks::lvs {

namespace {

// Paths under this prefix go to the control table. TakeDelay and TakeFault pass them over, so a
// test can still steer the service while a delay or fault with an empty prefix is queued for every
// API path.
constexpr std::string_view kControlPrefix = "/_control/";
// controlDelay accepts 60000 and refuses 60001.
constexpr int64_t kMaxDelayMs = 60000;

// The last member is the redirect location. It stays empty here; in this file only a queued
// injection fills it.
Answer jsonAnswer(int status, const json::Value& v) {
  return Answer{status, json::Encode(v, false), "application/json", ""};
}

Answer errorAnswer(int status, std::string_view code, std::string_view message) {
  return jsonAnswer(status,
                    json::Value::Object({{"code", json::Value::String(std::string(code))},
                                         {"message", json::Value::String(std::string(message))}}));
}

Answer badRequest() { return errorAnswer(400, "bad_request", "請求格式錯誤"); }
Answer unauthorized() { return errorAnswer(401, "unauthorized", "登入已失效，請重新登入"); }
Answer notFound() { return errorAnswer(404, "not_found", "找不到"); }
// Given both for a vault that does not exist and for one the user is not a member of, so the
// answer does not tell the two apart.
Answer vaultNotFound() { return errorAnswer(404, "not_found", "找不到保險箱"); }

// Control errors are for test authors: English, with the detail.
Answer controlError(int status, std::string_view message) {
  // Only 404 maps to "not_found"; every other status, 409 and 500 included, carries the code
  // "bad_request".
  return errorAnswer(status, status == 404 ? "not_found" : "bad_request", message);
}

Answer emptyObject() { return jsonAnswer(200, json::Value::Object()); }

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The request body as a JSON object; an empty body counts as {}.
Result<json::Value> bodyObject(const Request& r) {
  // Lets commands that need no fields, such as clear_log and stop, be posted without a body. Where
  // fields are needed, the later field checks refuse the {}.
  if (r.body.empty()) return json::Value::Object();
  KS_TRY(v, json::Parse(r.body));
  if (!v.IsObject()) return Fail("the body must be a JSON object");
  return v;
}

// Names match without regard to ASCII case, as HTTP header names do. The first match wins, and a
// missing header gives the same "" as an empty one.
std::string headerValue(const Request& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    // The sizes must be equal before std::equal runs, because it walks the whole of k and would
    // read past the end of a shorter name.
    if (k.size() != name.size()) continue;
    bool same = std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      return lower(a) == lower(b);
    });
    if (same) return v;
  }
  return "";
}

// A text member that must be there.
bool stringField(const json::Value& obj, std::string_view key, std::string& out) {
  // out is written only on success, so after a missing member or one of another type it still
  // holds what the caller put there.
  const json::Value* v = obj.Find(key);
  if (v == nullptr || !v->IsString()) return false;
  out = v->AsString();
  return true;
}

// An integer member that must be there.
bool intField(const json::Value& obj, std::string_view key, int64_t& out) {
  const json::Value* v = obj.Find(key);
  if (v == nullptr || !v->IsNumber() || !v->IsInt()) return false;
  out = v->AsInt();
  return true;
}

// A header that comes twice becomes one member with its values joined: "a" and then "b" are logged
// as "a, b". Names are compared exactly as received here, unlike in headerValue.
json::Value logEntry(const Request& r) {
  std::vector<json::Value::Member> headers;
  for (const auto& [k, v] : r.headers) {
    auto it = std::find_if(headers.begin(), headers.end(),
                           [&](const json::Value::Member& m) { return m.first == k; });
    if (it != headers.end()) {
      it->second.AsString() += ", " + v;
    } else {
      headers.emplace_back(k, json::Value::String(v));
    }
  }
  return json::Value::Object({
      {"method", json::Value::String(r.method)},
      {"path", json::Value::String(r.path)},
      {"query", json::Value::String(r.query)},
      {"headers", json::Value::Object(std::move(headers))},
      {"body", json::Value::String(r.body)},
  });
}

// Any other role can still read through sync, but its PUT is answered with 403.
bool canWrite(std::string_view role) { return role == "owner" || role == "editor"; }

}  // namespace

bool IsLoopback(std::string_view addr) {
  if (startsWith(addr, "::ffff:")) addr.remove_prefix(7);
  return startsWith(addr, "127.") || addr == "::1";
}

// Gives the milliseconds to wait and uses up one count of the first matching entry, in the order
// they were queued. The lock ends with this call, so the caller can wait without blocking other
// requests. With count 2, the first request leaves 1 and the second brings it to 0 and removes the
// entry.
int64_t Handlers::TakeDelay(const Request& r) {
  if (startsWith(r.path, kControlPrefix)) return 0;
  std::lock_guard lock(st_.mu);
  for (auto it = st_.delays.begin(); it != st_.delays.end(); ++it) {
    if (!startsWith(r.path, it->pathPrefix)) continue;
    // Copied first, because the erase below ends the life of the entry.
    int64_t ms = it->ms;
    if (--it->count <= 0) st_.delays.erase(it);
    return ms;
  }
  return 0;
}

// Picks an entry as TakeDelay does. Truncate and Die are returned for the caller to act out;
// RotateKey is carried out here and reported as None, so the request itself goes on normally.
FaultKind Handlers::TakeFault(const Request& r) {
  if (startsWith(r.path, kControlPrefix)) return FaultKind::None;
  std::lock_guard lock(st_.mu);
  for (auto it = st_.faults.begin(); it != st_.faults.end(); ++it) {
    if (!startsWith(r.path, it->pathPrefix)) continue;
    const FaultKind kind = it->kind;
    // A copy, because the id is still needed after the entry may have been erased.
    const std::string vault = it->vault;
    if (--it->count <= 0) st_.faults.erase(it);
    if (kind == FaultKind::RotateKey) {
      // The vault is looked up now and not when the fault was queued, since it may have been
      // removed in between; in that case nothing is rotated.
      if (Vault* v = st_.FindVault(vault)) (void)st_.RotateKey(*v);
      return FaultKind::None;
    }
    return kind;
  }
  return FaultKind::None;
}

// Control paths are tested before controlOnly, so they are answered in both modes. The lock is not
// taken here, because api and control each take it themselves.
Answer Handlers::Serve(const Request& r, bool controlOnly) {
  if (startsWith(r.path, kControlPrefix)) {
    if (!IsLoopback(r.remoteAddr)) {
      return errorAnswer(403, "forbidden", "control requests are answered on loopback only");
    }
    return control(r);
  }
  if (controlOnly) return notFound();
  return api(r);
}

Answer Handlers::api(const Request& r) {
  std::lock_guard lock(st_.mu);
  // Logged before anything can answer, so injected and refused requests appear in the log as well.
  // Control requests do not pass through here and are not logged.
  st_.AppendLog(logEntry(r));

  // An injection replaces the real route entirely: no token is checked and no session or item
  // changes, even for a login. The first matching entry in queue order is used, and an empty
  // prefix matches every API path.
  for (auto it = st_.injections.begin(); it != st_.injections.end(); ++it) {
    if (!startsWith(r.path, it->pathPrefix)) continue;
    Answer a{it->status, it->body, it->contentType, it->location};
    if (--it->count <= 0) st_.injections.erase(it);
    return a;
  }

  // Authentication.
  if (r.path == "/v1/auth/login" || r.path == "/v1/auth/refresh" || r.path == "/v1/auth/logout") {
    // A known path with the wrong method gets 404 here and on the routes below, not 405.
    if (r.method != "POST") return notFound();
    auto body = bodyObject(r);
    if (!body) return badRequest();
    if (r.path == "/v1/auth/login") {
      std::string device, email, password;
      if (!stringField(*body, "email", email) || !stringField(*body, "password", password)) {
        return badRequest();
      }
      // The device may be left out, but if present it must be a string. Its value plays no part in
      // the login.
      if (const json::Value* d = body->Find("device"); d != nullptr && !d->IsString()) {
        return badRequest();
      }
      User* u = st_.UserByEmail(email);
      // An unknown e-mail and a wrong password give the same answer.
      if (u == nullptr || u->loginPassword != password) {
        return errorAnswer(401, "invalid_credentials", "帳號或密碼錯誤");
      }
      return jsonAnswer(200, st_.SessionJSON(st_.Issue(*u, NewToken())));
    }
    std::string token;
    if (!stringField(*body, "refresh_token", token)) return badRequest();
    if (r.path == "/v1/auth/logout") {
      // The answer is 204 whatever becomes of the token; no result is looked at.
      st_.Logout(token);
      return Answer{204, "", "", ""};
    }
    auto s = st_.Refresh(token);
    if (!s) return errorAnswer(401, "invalid_refresh_token", "登入已失效，請重新登入");
    return jsonAnswer(200, st_.SessionJSON(*s));
  }

  // The prefix has no closing slash so that it covers both /v1/vault/... and /v1/vaults/.... An
  // unknown path under it therefore gets 401 without a valid token, and 404 only with one.
  if (!startsWith(r.path, "/v1/vault")) return notFound();

  // Everything under /v1/vault… needs a valid access token.
  std::string auth = headerValue(r, "Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // A missing header arrives as "" and fails here. The scheme is matched exactly, so "bearer" in
  // lower case is refused too.
  if (!startsWith(auth, kBearer)) return unauthorized();
  User* user = st_.Authenticate(std::string_view(auth).substr(kBearer.size()));
  if (user == nullptr) return unauthorized();

  if (r.path == "/v1/vault/account") {
    if (r.method != "GET") return notFound();
    return jsonAnswer(200, st_.AccountJSON(*user));
  }

  if (r.path == "/v1/vault/sync") {
    if (r.method != "GET") return notFound();
    codec::Query q = codec::ParseQuery(r.query);
    if (!q.firstError.empty()) return badRequest();
    // 0, also the value when the parameter is absent, asks for a full listing.
    int64_t since = 0;
    if (q.Has("since")) {
      auto n = ParseInt(q.Get("since"));
      if (!n || *n < 0) return badRequest();
      since = *n;
    }
    std::vector<json::Value> vaults;
    std::vector<const Item*> changed;
    for (const auto& v : st_.vaults) {
      // The vault list is complete on every sync, whatever since says. A client learns that it
      // lost a vault by its absence from this list.
      if (st_.MemberOf(v, user->id) == nullptr) continue;
      vaults.push_back(st_.VaultJSON(v, *user));
      auto it = st_.items.find(v.id);
      // The vault was added to the list above, so one without any items is still reported.
      if (it == st_.items.end()) continue;
      for (const auto& [id, item] : it->second) {
        // A full listing leaves out deleted items, as the client has nothing to remove. Otherwise
        // deletions are sent along: with since 5, an item with seq 6 is included even if deleted,
        // and one with seq 5 is not.
        if (since == 0 ? !item.deleted : item.seq > since) changed.push_back(&item);
      }
    }
    // Items were gathered vault by vault; sorting by seq puts them in one order across vaults. The
    // pointers stay good because the lock is held and nothing changes the items meanwhile.
    std::sort(changed.begin(), changed.end(),
              [](const Item* a, const Item* b) { return a->seq < b->seq; });
    std::vector<json::Value> items;
    items.reserve(changed.size());
    for (const Item* it : changed) items.push_back(st_.ItemJSON(*it));
    // The cursor is read under the same lock as the items, so no change can fall between the two.
    return jsonAnswer(200, json::Value::Object({
                               {"cursor", json::Value::Int(st_.counter)},
                               {"vaults", json::Value::Array(std::move(vaults))},
                               {"items", json::Value::Array(std::move(items))},
                           }));
  }

  // PUT /v1/vaults/{vault}/items/{item}
  constexpr std::string_view kVaults = "/v1/vaults/";
  if (startsWith(r.path, kVaults)) {
    // "abc/items/xyz" gives exactly the three parts needed: vault id, the word "items" and item
    // id.
    auto parts = Split(std::string_view(r.path).substr(kVaults.size()), "/");
    if (parts.size() != 3 || parts[1] != "items" || parts[0].empty() || parts[2].empty()) {
      return notFound();
    }
    if (r.method != "PUT") return notFound();
    Vault* v = st_.VaultByID(parts[0]);
    // Membership is settled before the body is read, so an outsider gets the same 404 however good
    // or bad the body is.
    const Member* m = v == nullptr ? nullptr : st_.MemberOf(*v, user->id);
    if (m == nullptr) return vaultNotFound();
    auto body = bodyObject(r);
    if (!body) return badRequest();
    int64_t base = 0, keyVersion = 0;
    std::string data;
    if (!intField(*body, "base_revision", base) || !intField(*body, "key_version", keyVersion) ||
        !stringField(*body, "data", data) || base < 0 || data.empty()) {
      return badRequest();
    }
    // Comes after the body check: a reader who sends a malformed body gets 400, and 403 only for a
    // well-formed one.
    if (!canWrite(m->role)) return errorAnswer(403, "forbidden", "沒有寫入權限");
    std::string itemID(parts[2]);
    Item* existing = nullptr;
    if (auto vit = st_.items.find(v->id); vit != st_.items.end()) {
      if (auto iit = vit->second.find(itemID); iit != vit->second.end()) existing = &iit->second;
    }
    // A missing or deleted item counts as revision 0, so base_revision 0 means "create" and also
    // works over a deleted item. If the stored revision is 3, only base 3 passes; 0 and 2 are
    // conflicts.
    int64_t current = existing == nullptr || existing->deleted ? 0 : existing->revision;
    if (base != current) return errorAnswer(409, "conflict", "項目已被修改");
    // Checked after the revision, so a write that is stale in both ways is told "conflict" and not
    // about the key.
    if (keyVersion != v->keyVersion) {
      return errorAnswer(409, "key_version_mismatch", "保險箱金鑰已更新，請重新同步");
    }
    Item* stored = st_.PutRaw(*v, itemID, std::move(data), keyVersion);
    return jsonAnswer(200, st_.ItemJSON(*stored));
  }

  return notFound();
}

namespace {

// One control request: the state (its mutex held by the caller), the request and its body
// ({} for a GET).
struct ControlCall {
  // The members are references into the frame of Handlers::control and into the handler object, so
  // a ControlCall must not outlive the one request.
  State& st;
  const Request& r;
  const json::Value& body;
  // May hold no function; controlStop checks before calling it.
  const std::function<void()>& onStop;
};

// Each finder below sets out, or returns the answer that says why it cannot.
std::optional<Answer> userOf(ControlCall& c, User*& out) {
  std::string email;
  if (!stringField(c.body, "email", email)) return controlError(400, "\"email\" is required");
  out = c.st.UserByEmail(email);
  if (out == nullptr) return controlError(404, Cat("unknown user ", email));
  return std::nullopt;
}

// The pointer leads into the state's vault list. Adding, removing or moving vaults can make it
// stale, so use it before such a change.
std::optional<Answer> vaultOf(ControlCall& c, Vault*& out) {
  std::string ref;
  if (!stringField(c.body, "vault", ref)) return controlError(400, "\"vault\" is required");
  out = c.st.FindVault(ref);
  if (out == nullptr) return controlError(404, Cat("unknown vault ", ref));
  return std::nullopt;
}

std::optional<Answer> itemOf(ControlCall& c, const Vault& v, Item*& out) {
  std::string ref;
  if (!stringField(c.body, "item", ref)) return controlError(400, "\"item\" is required");
  // This finds deleted items too; liveItemOf adds the check for commands that need a live one.
  out = c.st.FindItem(v, ref);
  if (out == nullptr) return controlError(404, Cat("unknown item ", ref));
  return std::nullopt;
}

// The vault and the item of the body, which must not be deleted.
std::optional<Answer> liveItemOf(ControlCall& c, Vault*& v, Item*& it) {
  // The vault has to come first, because the item is looked up within it.
  if (auto e = vaultOf(c, v)) return e;
  if (auto e = itemOf(c, *v, it)) return e;
  if (it->deleted) return controlError(404, "the item is deleted");
  return std::nullopt;
}

// "on", true when it is left out.
std::optional<Answer> flagOf(ControlCall& c, bool& out) {
  // Callers pass the user's stored flag itself. For refuse_refresh, {"email"} alone turns it on,
  // and "on": false turns it off again.
  out = true;
  if (auto s = json::GetBool(c.body, "on", out); !s) return controlError(400, s.error().Text());
  return std::nullopt;
}

// "count", 1 when it is left out.
std::optional<Answer> countOf(ControlCall& c, int64_t& out) {
  out = 1;
  // Zero is refused because an entry's count is tested only after it has been used: a count of 0
  // would still fire once.
  if (auto s = json::GetInt(c.body, "count", out); !s || out < 1) {
    return controlError(400, "\"count\" must be a positive integer");
  }
  return std::nullopt;
}

Answer fromError(const Error& e) { return controlError(400, e.Text()); }

Answer controlLog(ControlCall& c) { return jsonAnswer(200, json::Value::Array(c.st.log)); }

// Every stored item with its record as the service opens it (null when it does not).
Answer controlItems(ControlCall& c) {
  codec::Query q = codec::ParseQuery(c.r.query);
  // Matches a vault's id or its name. An unknown vault gives an empty array, not a 404.
  std::string only = q.Get("vault");
  std::vector<json::Value> out;
  for (const auto& v : c.st.vaults) {
    if (!only.empty() && v.id != only && v.name != only) continue;
    auto it = c.st.items.find(v.id);
    if (it == c.st.items.end()) continue;
    for (const auto& [id, item] : it->second) {
      json::Value e = c.st.ItemJSON(item);
      e.Set("vault_name", json::Value::String(v.name));
      // Stays null for a deleted item, which is listed all the same, and for one whose data does
      // not open, such as after tamper_item.
      json::Value record;
      if (!item.deleted) {
        if (auto rec = c.st.OpenRecord(v, item)) record = std::move(*rec);
      }
      e.Set("record", std::move(record));
      out.push_back(std::move(e));
    }
  }
  return jsonAnswer(200, json::Value::Array(std::move(out)));
}

// Only "status" is required. Without "path_prefix" the entry matches every API request, and
// without "body" the answer is empty. Nothing is queued until all fields have passed their checks.
Answer controlInject(ControlCall& c) {
  const json::Value& b = c.body;
  Injection in;
  if (auto e = countOf(c, in.count)) return *e;
  int64_t status = 0;
  if (!intField(b, "status", status) || status < 100 || status > 599) {
    return controlError(400, "\"status\" must be an HTTP status");
  }
  // The range check above keeps this cast from losing anything.
  in.status = static_cast<int>(status);
  in.contentType = "application/json";
  if (auto s = json::GetString(b, "body", in.body); !s) return fromError(s.error());
  if (auto s = json::GetString(b, "content_type", in.contentType); !s) return fromError(s.error());
  if (auto s = json::GetString(b, "location", in.location); !s) return fromError(s.error());
  if (auto s = json::GetString(b, "path_prefix", in.pathPrefix); !s) return fromError(s.error());
  c.st.injections.push_back(std::move(in));
  return emptyObject();
}

Answer controlDelay(ControlCall& c) {
  Delay d;
  if (auto e = countOf(c, d.count)) return *e;
  if (!intField(c.body, "ms", d.ms) || d.ms < 0 || d.ms > kMaxDelayMs) {
    return controlError(400, Cat("\"ms\" must be from 0 to ", kMaxDelayMs));
  }
  if (auto s = json::GetString(c.body, "path_prefix", d.pathPrefix); !s) {
    return fromError(s.error());
  }
  // Added at the end, so earlier entries that match the same path are used up first.
  c.st.delays.push_back(std::move(d));
  return emptyObject();
}

// {"kind": "truncate" | "die" | "rotate_key", "path_prefix"?, "count"?, "vault"?}
Answer controlFault(ControlCall& c) {
  Fault f;
  if (auto e = countOf(c, f.count)) return *e;
  std::string kind;
  if (!stringField(c.body, "kind", kind)) return controlError(400, "\"kind\" is required");
  if (kind == "truncate") {
    f.kind = FaultKind::Truncate;
  } else if (kind == "die") {
    f.kind = FaultKind::Die;
  } else if (kind == "rotate_key") {
    f.kind = FaultKind::RotateKey;
    Vault* v = nullptr;
    if (auto e = vaultOf(c, v)) return *e;
    // The id is kept and not the name as given, since rename_vault may change the name before the
    // fault fires. Resolving it now also reports an unknown vault to the test at once.
    f.vault = v->id;
  } else {
    return controlError(400, Cat("unknown fault kind ", kind));
  }
  if (auto s = json::GetString(c.body, "path_prefix", f.pathPrefix); !s) {
    return fromError(s.error());
  }
  c.st.faults.push_back(std::move(f));
  return emptyObject();
}

Answer controlExpireAccess(ControlCall& c) {
  User* u = nullptr;
  if (auto e = userOf(c, u)) return *e;
  c.st.ExpireAccess(u->id);
  return emptyObject();
}

Answer controlRefuseRefresh(ControlCall& c) {
  User* u = nullptr;
  if (auto e = userOf(c, u)) return *e;
  if (auto e = flagOf(c, u->refuseRefresh)) return *e;
  return emptyObject();
}

Answer controlSetUp(ControlCall& c) {
  User* u = nullptr;
  if (auto e = userOf(c, u)) return *e;
  if (auto e = flagOf(c, u->setUp)) return *e;
  return emptyObject();
}

// {"seconds"} into one of the service's durations.
Answer setSeconds(ControlCall& c, int64_t& out) {
  // out is a live setting of the state, so it is written only once the value has passed. Zero is
  // accepted.
  int64_t seconds = 0;
  if (!intField(c.body, "seconds", seconds) || seconds < 0) {
    return controlError(400, "\"seconds\" must be a non-negative integer");
  }
  out = seconds;
  return emptyObject();
}

Answer controlTokenTTL(ControlCall& c) { return setSeconds(c, c.st.tokenTTL); }

Answer controlRefreshGrace(ControlCall& c) { return setSeconds(c, c.st.refreshGrace); }

Answer controlRotateKey(ControlCall& c) {
  Vault* v = nullptr;
  if (auto e = vaultOf(c, v)) return *e;
  if (auto s = c.st.RotateKey(*v); !s) return controlError(500, s.error().Text());
  // Read after the rotation, so the answer carries the version now in force.
  return jsonAnswer(200, json::Value::Object({{"key_version", json::Value::Int(v->keyVersion)}}));
}

Answer controlDeleteItem(ControlCall& c) {
  Vault* v = nullptr;
  Item* it = nullptr;
  if (auto e = liveItemOf(c, v, it)) return *e;
  // The item stays in the store marked as deleted: it is still read for the answer below, and sync
  // needs it to pass the deletion on. A second delete_item gets 404 from liveItemOf.
  c.st.DeleteItem(*it);
  return jsonAnswer(200, c.st.ItemJSON(*it));
}

// Trashing changes the record inside the sealed data, so the item is opened, marked and stored
// again. Deleting, by contrast, never opens it.
Answer controlTrashItem(ControlCall& c) {
  Vault* v = nullptr;
  Item* it = nullptr;
  if (auto e = liveItemOf(c, v, it)) return *e;
  // An item whose data was replaced by tamper_item may not open; that is a conflict with its
  // present state, hence 409.
  auto rec = c.st.OpenRecord(*v, *it);
  if (!rec) return controlError(409, Cat("the item does not open: ", rec.error().Text()));
  MarkTrashed(c.st, *rec);
  auto stored = c.st.PutRecord(*v, it->id, *rec);
  if (!stored) return controlError(500, stored.error().Text());
  return jsonAnswer(200, c.st.ItemJSON(**stored));
}

// The body is shaped like a seed item: {"vault", "id"?, "record", "trashed"?}.
Answer controlPutItem(ControlCall& c) {
  auto stored = AddItemFromJSON(c.st, c.body);
  if (!stored) return fromError(stored.error());
  return jsonAnswer(200, c.st.ItemJSON(**stored));
}

Answer controlTamperItem(ControlCall& c) {
  const json::Value& b = c.body;
  Vault* v = nullptr;
  if (auto e = vaultOf(c, v)) return *e;
  std::string ref, data;
  if (!stringField(b, "item", ref)) return controlError(400, "\"item\" is required");
  if (!stringField(b, "data", data)) return controlError(400, "\"data\" is required");
  // The vault's current version unless the body gives another. Neither this nor the data is
  // checked against the key, so a test can store data that does not open or a version that does
  // not match.
  int64_t keyVersion = v->keyVersion;
  if (auto s = json::GetInt(b, "key_version", keyVersion); !s) return fromError(s.error());
  Item* existing = c.st.FindItem(*v, ref);
  // An unknown item is no error here, which is why itemOf is not used: the text given becomes the
  // id of a new item.
  std::string id = existing != nullptr ? existing->id : ref;
  Item* stored = c.st.PutRaw(*v, std::move(id), std::move(data), keyVersion);
  return jsonAnswer(200, c.st.ItemJSON(*stored));
}

// {"vault", "name"}: the name sealed anew under the vault's key, as the app renames one.
Answer controlRenameVault(ControlCall& c) {
  Vault* v = nullptr;
  if (auto e = vaultOf(c, v)) return *e;
  std::string newName;
  if (!stringField(c.body, "name", newName)) return controlError(400, "\"name\" is required");
  // The label is made from the vault's id, so the sealed name opens only for this vault. Sealing
  // comes before either member is changed; if it fails, name and encName still belong together.
  auto sealed = vaultcrypto::Seal(v->key, AsBytes(newName), vaultcrypto::AADVaultName(v->id));
  if (!sealed) return controlError(500, sealed.error().Text());
  v->name = std::move(newName);
  v->encName = std::move(*sealed);
  return emptyObject();
}

// {"email", "enc_private_key"}: the account's sealed private key replaced as given (as when
// the vault password changed on another device).
Answer controlSetPrivateKey(ControlCall& c) {
  User* u = nullptr;
  if (auto e = userOf(c, u)) return *e;
  // Writes straight into the user, but only when the member is a string, so a refused request
  // leaves the old key in place.
  if (!stringField(c.body, "enc_private_key", u->encPrivateKey)) {
    return controlError(400, "\"enc_private_key\" is required");
  }
  return emptyObject();
}

Answer controlAddUser(ControlCall& c) {
  auto u = AddUserFromJSON(c.st, c.body);
  if (!u) return fromError(u.error());
  return jsonAnswer(200, json::Value::Object({{"id", json::Value::String((*u)->id)}}));
}

Answer controlAddVault(ControlCall& c) {
  auto v = AddVaultFromJSON(c.st, c.body);
  if (!v) return fromError(v.error());
  return jsonAnswer(200, json::Value::Object({{"id", json::Value::String((*v)->id)}}));
}

// {"vault", "email"?}: with an e-mail only that member leaves, without it the vault goes.
Answer controlRemoveVault(ControlCall& c) {
  Vault* v = nullptr;
  if (auto e = vaultOf(c, v)) return *e;
  // The mere presence of "email" decides. A value that is not a string gets 400 from userOf and
  // does not fall through to removing the whole vault.
  if (c.body.Find("email") != nullptr) {
    User* u = nullptr;
    if (auto e = userOf(c, u)) return *e;
    // If the user is not a member, nothing is removed and the answer is still 200.
    std::erase_if(v->members, [&](const Member& m) { return m.userID == u->id; });
  } else {
    c.st.RemoveVault(v->id);
  }
  return emptyObject();
}

Answer controlAddMember(ControlCall& c) {
  Vault* v = nullptr;
  User* u = nullptr;
  if (auto e = vaultOf(c, v)) return *e;
  if (auto e = userOf(c, u)) return *e;
  // The default role may write, as canWrite has it; a role other than owner or editor gives a
  // member who can only read.
  std::string role = "editor";
  if (auto s = json::GetString(c.body, "role", role); !s) return fromError(s.error());
  if (auto s = c.st.AddMember(*v, u->id, role); !s) return controlError(500, s.error().Text());
  return emptyObject();
}

// {"vault", "index"}: the vault moved to that place of the list that sync answers with (0
// first), as a server that chooses the order would list it.
Answer controlMoveVault(ControlCall& c) {
  Vault* v = nullptr;
  if (auto e = vaultOf(c, v)) return *e;
  int64_t index = 0;
  if (!intField(c.body, "index", index) || index < 0 ||
      index >= static_cast<int64_t>(c.st.vaults.size())) {
    return controlError(400, "\"index\" must be a place in the vault list");
  }
  // v points into the vector's own storage, so the subtraction gives its present index.
  auto from = c.st.vaults.begin() + (v - c.st.vaults.data());
  auto to = c.st.vaults.begin() + index;
  // Each rotation moves one vault and keeps the order of the rest. In A B C D, moving D to 1 gives
  // A D B C, and moving A to 2 gives B C A D. Moving a vault to its own place takes the second
  // branch and changes nothing.
  if (to < from) {
    std::rotate(to, from, from + 1);
  } else {
    std::rotate(from, from + 1, to + 1);
  }
  return emptyObject();
}

Answer controlClearLog(ControlCall& c) {
  c.st.log.clear();
  return emptyObject();
}

Answer controlStop(ControlCall& c) {
  // Runs with the state's mutex held and before the answer is returned, so the callback must
  // neither take that mutex nor wait for this request to finish.
  if (c.onStop) c.onStop();
  return emptyObject();
}

struct ControlRow {
  std::string_view method;
  std::string_view name;  // after /_control/
  Answer (*handler)(ControlCall& c);
};

// A new command needs a row here and a handler that relies on the mutex being held already and
// does not lock it again.
constexpr ControlRow kControls[] = {
    {"GET", "log", controlLog},
    {"GET", "items", controlItems},
    {"POST", "inject", controlInject},
    {"POST", "delay", controlDelay},
    {"POST", "fault", controlFault},
    {"POST", "expire_access", controlExpireAccess},
    {"POST", "refuse_refresh", controlRefuseRefresh},
    {"POST", "set_up", controlSetUp},
    {"POST", "token_ttl", controlTokenTTL},
    {"POST", "refresh_grace", controlRefreshGrace},
    {"POST", "rotate_key", controlRotateKey},
    {"POST", "delete_item", controlDeleteItem},
    {"POST", "trash_item", controlTrashItem},
    {"POST", "put_item", controlPutItem},
    {"POST", "tamper_item", controlTamperItem},
    {"POST", "rename_vault", controlRenameVault},
    {"POST", "set_private_key", controlSetPrivateKey},
    {"POST", "add_user", controlAddUser},
    {"POST", "add_vault", controlAddVault},
    {"POST", "remove_vault", controlRemoveVault},
    {"POST", "add_member", controlAddMember},
    {"POST", "move_vault", controlMoveVault},
    {"POST", "clear_log", controlClearLog},
    {"POST", "stop", controlStop},
};

// Method and name must both match, so a GET of "inject" finds nothing and ends as 404, just like
// an unknown name.
const ControlRow* findControl(std::string_view method, std::string_view name) {
  for (const ControlRow& row : kControls) {
    if (row.method == method && row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace

Answer Handlers::control(const Request& r) {
  // Serve calls this only for paths that start with the prefix, so the substr is in range. The
  // bare prefix gives an empty name, which matches no row.
  std::string_view name = std::string_view(r.path).substr(kControlPrefix.size());
  const ControlRow* row = findControl(r.method, name);
  std::lock_guard lock(st_.mu);

  // A POST body is read before the name is looked at: a bad body is reported for any name.
  json::Value body = json::Value::Object();
  // The body of any other method is ignored, and the handler sees {}.
  if (r.method == "POST") {
    auto parsed = bodyObject(r);
    if (!parsed) return controlError(400, Cat("bad body: ", parsed.error().Text()));
    body = std::move(*parsed);
  }
  if (row == nullptr) return notFound();
  // The lock taken above is held until the handler has returned, so each command changes the state
  // in one step as seen by API requests.
  ControlCall call{st_, r, body, onStop_};
  return row->handler(call);
}

}  // namespace ks::lvs
