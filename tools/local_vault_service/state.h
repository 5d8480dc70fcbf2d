// The in-memory state of the local vault service: accounts with their keys, vaults with
// their keys and members, sealed items with a global change counter, login tokens, and the
// test controls (injected answers, delays, the request log). Every operation here expects
// the caller to hold State::mu.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "base/time.h"

namespace ks::lvs {

inline constexpr std::string_view kDefaultKDF = "pbkdf2-sha256";

struct User {
  std::string id;
  std::string email;
  std::string name;
  std::string loginPassword;
  bool setUp = true;
  bool refuseRefresh = false;
  // The account record as the app creates it.
  std::string kdfName;
  int64_t iterations = 0;
  std::string salt;  // standard Base64
  std::string encUserKey;
  std::string rcEncUserKey;
  std::string publicKey;  // standard Base64 of the SubjectPublicKeyInfo DER
  std::string encPrivateKey;
  Bytes publicDER;
};

struct Member {
  std::string userID;
  std::string role;
  std::string wrappedKey;  // the vault key wrapped to this member's public key
};

struct Vault {
  std::string id;
  std::string kind;
  std::string name;
  int64_t keyVersion = 1;
  SecretBytes key;
  std::string encName;
  std::vector<Member> members;
};

struct Item {
  std::string id;
  std::string vaultID;
  std::string data;  // sealed record, or whatever a test stored raw
  int64_t revision = 0;
  int64_t keyVersion = 0;
  int64_t seq = 0;  // the change counter value of its last change
  bool deleted = false;
  ks::Time updatedAt;
};

struct AccessToken {
  std::string userID;
  std::string family;  // one login and the refreshes that follow it
  ks::Time expiresAt;
};

struct RefreshToken {
  std::string userID;
  std::string family;
  // Set once the token has been replaced by a refresh: it keeps working until then.
  std::optional<ks::Time> graceUntil;
};

// A canned answer that replaces the next `count` answers whose path starts with `pathPrefix`.
struct Injection {
  int64_t count = 0;
  int status = 500;
  std::string body;
  std::string contentType;
  std::string location;  // a Location header, for redirects; empty: none
  std::string pathPrefix;
};

struct Delay {
  int64_t count = 0;
  int64_t ms = 0;
  std::string pathPrefix;
};

// What goes wrong with a request besides its answer.
enum class FaultKind {
  None,
  Truncate,   // the answer announces its whole length but breaks off halfway
  Die,        // the service kills itself (SIGKILL) when the request arrives
  RotateKey,  // the vault's key is rotated before the request is served
};

// A fault for the next `count` requests whose path starts with `pathPrefix`.
struct Fault {
  int64_t count = 0;
  FaultKind kind = FaultKind::None;
  std::string pathPrefix;
  std::string vault;  // RotateKey: the vault's ID or name
};

// The new login or refresh: what the session answer carries.
struct Session {
  std::string userID;
  std::string email;
  std::string accessToken;
  std::string refreshToken;
  ks::Time expiresAt;
};

struct State {
  std::mutex mu;

  int64_t tokenTTL = 3600;    // seconds an access token lives
  int64_t refreshGrace = 30;  // seconds a replaced refresh token keeps working

  std::deque<User> users;     // never removed, so pointers to them stay valid
  std::vector<Vault> vaults;  // in creation order, which is the order sync lists them in
  std::map<std::string, std::map<std::string, Item>> items;  // vault ID -> item ID -> item
  int64_t counter = 0;  // the global change counter; the sync cursor

  std::map<std::string, AccessToken> accessTokens;
  std::map<std::string, RefreshToken> refreshTokens;

  std::deque<Injection> injections;
  std::deque<Delay> delays;
  std::deque<Fault> faults;
  std::vector<json::Value> log;
  size_t logLimit = 10000;  // oldest entries go first beyond this

  // Lookups; nullptr when there is none.
  User* UserByID(std::string_view id);
  User* UserByEmail(std::string_view email);  // ASCII case-insensitive
  Vault* VaultByID(std::string_view id);
  // By ID first, then by the first vault whose plain name matches.
  Vault* FindVault(std::string_view idOrName);
  const Member* MemberOf(const Vault& v, std::string_view userID) const;
  // By ID first, then by the first live item whose record's "title" matches.
  Item* FindItem(const Vault& v, std::string_view idOrTitle);

  // Creates an account with fresh keys as the service's app does on set-up.
  Result<User*> CreateUser(std::string id, std::string email, std::string name,
                           std::string loginPassword, std::string_view vaultPassword,
                           int64_t iterations, std::string kdfName, bool setUp);
  // Creates a vault with a fresh key. Members are (user ID, role) pairs.
  Result<Vault*> CreateVault(std::string id, std::string kind, std::string name, int64_t keyVersion,
                             const std::vector<std::pair<std::string, std::string>>& members);
  // Adds a member (or changes the role of one), wrapping the vault key to them.
  Status AddMember(Vault& v, const std::string& userID, const std::string& role);
  // Removes the vault and its items.
  void RemoveVault(std::string_view id);

  // Seals a plain record into the vault as the app would: a new revision, a new change.
  Result<Item*> PutRecord(Vault& v, std::string itemID, const json::Value& record);
  // Stores data as given, for tests of unreadable items.
  Item* PutRaw(Vault& v, std::string itemID, std::string data, int64_t keyVersion);
  // The plain record of an item, when it opens under the vault's current key.
  Result<json::Value> OpenRecord(const Vault& v, const Item& it) const;
  // Marks an item deleted (a tombstone that incremental syncs report).
  void DeleteItem(Item& it);
  // A new vault key: key_version + 1, re-wrapped to every member, name and items re-sealed.
  Status RotateKey(Vault& v);

  int64_t NextChange() { return ++counter; }
  ks::Time Now() const;

  // Tokens.
  Session Issue(const User& u, const std::string& family);
  // The user of a valid access token, or nullptr.
  User* Authenticate(std::string_view accessToken);
  // Rotates both tokens; nullopt when the refresh token is unknown, revoked or past its grace.
  std::optional<Session> Refresh(std::string_view refreshToken);
  // Ends the login that the refresh token belongs to.
  void Logout(std::string_view refreshToken);
  void ExpireAccess(std::string_view userID);

  // Records.
  json::Value AccountJSON(const User& u) const;
  json::Value ItemJSON(const Item& it) const;
  json::Value VaultJSON(const Vault& v, const User& forUser) const;
  json::Value SessionJSON(const Session& s) const;

  void AppendLog(json::Value entry);
};

// A random token text (URL-safe, no padding).
std::string NewToken();

}  // namespace ks::lvs
