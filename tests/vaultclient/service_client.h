// Test fixture: the local vault service with the default accounts, and a Client of this
// process logged in as alice in a temporary state directory, for the sync, load, session
// and save operations run in-process against a real server.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/secret.h"
#include "platform/fs.h"
#include "support/process.h"
#include "support/service.h"
#include "vaultclient/client.h"
#include "vaultclient/login.h"
#include "vaultclient/records.h"
#include "vaultclient/session.h"
#include "vaultclient/sync.h"

namespace ks::test {

inline json::Value Str(std::string_view s) { return json::Value::String(std::string(s)); }

// A record {"title": title} with more keys when given.
inline json::Value Record(std::string_view title, std::vector<json::Value::Member> more = {}) {
  json::Value r = json::Value::Object({{"title", Str(title)}});
  for (auto& m : more) r.Set(std::move(m.first), std::move(m.second));
  return r;
}

class ServiceClient : public ::testing::Test {
 protected:
  explicit ServiceClient(json::Value seed = DefaultSeed()) : svc(seed) {}

  void SetUp() override {
    c.Dir = home / "state";
    Status s = vaultclient::Login(c, svc.BaseURL(), kAliceEmail,
                                  SecretString(std::string_view(kAliceLoginPassword)));
    ASSERT_TRUE(s) << s.error().Text();
    svc.ClearLog();
  }

  // Alice's user key, from her vault password and the server's account record.
  SecretBytes UserKey() {
    auto account = vaultclient::GetAccount(c);
    if (!account) throw std::runtime_error("account: " + account.error().Text());
    auto key = vaultclient::UserKeyFromPassword(kAliceVaultPassword, *account);
    if (!key) throw std::runtime_error("user key: " + key.error().Text());
    return std::move(*key);
  }

  // Stores an item on the service (as another client would); returns the stored ItemDTO.
  json::Value PutItem(std::string_view vault, std::string_view id, json::Value record,
                      bool trashed = false) {
    json::Value body = json::Value::Object(
        {{"vault", Str(vault)}, {"id", Str(id)}, {"record", std::move(record)}});
    if (trashed) body.Set("trashed", json::Value::Bool(true));
    return svc.Control("put_item", body);
  }
  void DeleteItem(std::string_view vault, std::string_view id) {
    svc.Control("delete_item", json::Value::Object({{"vault", Str(vault)}, {"item", Str(id)}}));
  }
  int64_t RotateKey(std::string_view vault) {
    return svc.Control("rotate_key", json::Value::Object({{"vault", Str(vault)}}))
        .Find("key_version")
        ->AsInt();
  }
  // Makes the next `count` requests whose path starts with prefix answer with status/body.
  void Inject(std::string_view prefix, int status, std::string_view body = "{}", int count = 1) {
    svc.Control("inject", json::Value::Object({{"status", json::Value::Int(status)},
                                               {"body", Str(body)},
                                               {"path_prefix", Str(prefix)},
                                               {"count", json::Value::Int(count)}}));
  }

  // The query texts of the sync requests the service saw, in order.
  std::vector<std::string> SyncQueries() {
    std::vector<std::string> out;
    for (const json::Value& e : svc.Log()) {
      if (e.Find("path")->AsString() == "/v1/vault/sync")
        out.emplace_back(e.Find("query")->AsString());
    }
    return out;
  }
  // The log entries of one method.
  std::vector<json::Value> Requests(std::string_view method) {
    std::vector<json::Value> out;
    for (json::Value& e : svc.Log()) {
      if (e.Find("method")->AsString() == method) out.push_back(std::move(e));
    }
    return out;
  }

  vaultclient::Cache ReadCache() {
    std::optional<vaultclient::Cache> cache = vaultclient::loadCache(c);
    if (!cache) throw std::runtime_error("no usable cache.json");
    return std::move(*cache);
  }
  void WriteCache(const vaultclient::Cache& cache) {
    Status s = vaultclient::writePrivateText(c.cachePath(), vaultclient::EncodeCache(cache));
    if (!s) throw std::runtime_error(s.error().Text());
  }
  std::vector<std::string> CachedIDs() {
    std::vector<std::string> out;
    for (const auto& [id, item] : ReadCache().Items) out.push_back(id);
    return out;
  }
  std::string CacheBytes() { return ReadFile(c.cachePath()); }

  TempDir home;
  VaultService svc;
  vaultclient::Client c;
};

}  // namespace ks::test
