// The cache the micro-benchmarks read: n login items over three vaults, each record about
// 500 bytes of JSON, sealed as the service seals them, with the user key that opens it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "base/strings.h"
#include "vaultclient/records.h"
#include "vaultcrypto/envelope.h"

namespace ks::bench {

// The value of a set-up step that cannot fail in a sound benchmark.
template <class T>
T must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "bench set-up: %s\n", r.error().Text().c_str());
    std::abort();
  }
  return std::move(*r);
}

struct SampleCache {
  vaultclient::Cache cache;
  SecretBytes userKey;
};

// Titles are "Service number K" with K a permutation of 0..n-1, so sorting has work to do.
inline SampleCache MakeSampleCache(int n) {
  using namespace vaultclient;
  SampleCache s;
  auto keys = must(vaultcrypto::GenerateKeyPair());
  s.userKey = must(vaultcrypto::RandomKey());
  s.cache.UserID = "user-1";
  s.cache.Cursor = 1000;
  s.cache.Account.SetUp = true;
  s.cache.Account.EncPrivateKey =
      must(vaultcrypto::Seal(s.userKey, keys.privateDER, vaultcrypto::kPrivateKeyLabel));
  std::vector<VaultDTO> vaults;
  std::vector<SecretBytes> vaultKeys;
  for (int v = 0; v < 3; ++v) {
    VaultDTO d;
    d.ID = Cat("0000000", v, "-aaaa-4bbb-8ccc-dddddddddddd");
    d.Kind = v == 0 ? "personal" : "shared";
    SecretBytes key = must(vaultcrypto::RandomKey());
    d.EncName = must(vaultcrypto::Seal(key, AsBytes(std::string_view("保險箱")),
                                       vaultcrypto::AADVaultName(d.ID)));
    d.WrappedKey = must(vaultcrypto::Wrap(keys.publicDER, key, d.ID));
    d.Role = "owner";
    d.KeyVersion = 1;
    vaults.push_back(std::move(d));
    vaultKeys.push_back(std::move(key));
  }
  for (int i = 0; i < n; ++i) {
    const size_t v = static_cast<size_t>(i % 3);
    ItemDTO it;
    it.ID = Cat(ZeroPad(i, 8), "-1111-4222-8333-444444444444");
    it.VaultID = vaults[v].ID;
    const std::string record = Cat(
        R"({"v":1,"type":"login","title":"Service number )", (i * 7919) % n,
        R"(","username":"someone@example.com","password":"correct horse battery staple 0123456789",)",
        R"("urls":["https://login.example.com/path/to/sign-in","https://example.com"],)",
        R"("notes":"Some notes about this account that take up a little room in the record.",)",
        R"("custom":[{"label":"PIN","value":"123456"},{"label":"Recovery","value":"abcd-efgh-ijkl"}],)",
        R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00Z"})");
    it.Data = must(
        vaultcrypto::Seal(vaultKeys[v], AsBytes(record), vaultcrypto::AADItem(it.VaultID, it.ID)));
    it.Revision = 3;
    it.KeyVersion = 1;
    it.UpdatedAt = ks::Time{1735689600, 0, 0};
    s.cache.Items.emplace(it.ID, std::move(it));
  }
  s.cache.Vaults = std::move(vaults);
  s.cache.SyncedAt = ks::Time{1735689600, 0, 0};
  return s;
}

}  // namespace ks::bench
