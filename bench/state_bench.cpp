// The reading path every secret-reading command runs: cache.json text to records, records to
// the decrypted State, and one search, on caches of 1,000 and 10,000 items (about 0.8 and
// 8 MB of cache text).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "base/strings.h"
#include "vaultclient/records.h"
#include "vaultclient/search.h"
#include "vaultclient/state.h"
#include "vaultcrypto/envelope.h"
#include "vaultcrypto/opener.h"

namespace {

using namespace ks;
using namespace ks::vaultclient;

template <class T>
T must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "bench set-up: %s\n", r.error().Text().c_str());
    std::abort();
  }
  return std::move(*r);
}

struct Sample {
  Cache cache;
  SecretBytes userKey;
  std::string text;  // the cache as written to cache.json
};

// A cache of n login items spread over three vaults, each record about 500 bytes of JSON.
Sample makeSample(int n) {
  Sample s;
  auto keys = must(vaultcrypto::GenerateKeyPair());
  s.userKey = vaultcrypto::RandomKey();
  s.cache.UserID = "user-1";
  s.cache.Cursor = 1000;
  s.cache.Account.SetUp = true;
  s.cache.Account.EncPrivateKey = must(vaultcrypto::Seal(s.userKey, keys.privateDER, vaultcrypto::kPrivateKeyLabel));
  std::vector<VaultDTO> vaults;
  std::vector<SecretBytes> vaultKeys;
  for (int v = 0; v < 3; ++v) {
    VaultDTO d;
    d.ID = Cat("0000000", v, "-aaaa-4bbb-8ccc-dddddddddddd");
    d.Kind = v == 0 ? "personal" : "shared";
    SecretBytes key = vaultcrypto::RandomKey();
    d.EncName = must(vaultcrypto::Seal(key, AsBytes(std::string_view("保險箱")), vaultcrypto::AADVaultName(d.ID)));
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
    const std::string record =
        Cat(R"({"v":1,"type":"login","title":"Service number )", (i * 7919) % n,
            R"(","username":"someone@example.com","password":"correct horse battery staple 0123456789",)",
            R"("urls":["https://login.example.com/path/to/sign-in","https://example.com"],)",
            R"("notes":"Some notes about this account that take up a little room in the record.",)",
            R"("custom":[{"label":"PIN","value":"123456"},{"label":"Recovery","value":"abcd-efgh-ijkl"}],)",
            R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00Z"})");
    it.Data = must(vaultcrypto::Seal(vaultKeys[v], AsBytes(record), vaultcrypto::AADItem(it.VaultID, it.ID)));
    it.Revision = 3;
    it.KeyVersion = 1;
    it.UpdatedAt = ks::Time{1735689600, 0, 0};
    s.cache.Items.emplace(it.ID, std::move(it));
  }
  s.cache.Vaults = std::move(vaults);
  s.cache.SyncedAt = ks::Time{1735689600, 0, 0};
  s.text = EncodeCache(s.cache);
  return s;
}

const Sample& sample(int n) {
  static Sample small = makeSample(1000);
  static Sample large = makeSample(10000);
  return n == 1000 ? small : large;
}

void BM_Decrypt(benchmark::State& st) {
  const Sample& s = sample(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto state = must(Decrypt(*s.cache.Vaults, s.cache.Items, s.userKey, s.cache.Account));
    benchmark::DoNotOptimize(state.Entries.data());
  }
}
BENCHMARK(BM_Decrypt)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// From the text of cache.json to the State, as a reading command does after its sync.
void BM_LoadCacheText(benchmark::State& st) {
  const Sample& s = sample(static_cast<int>(st.range(0)));
  st.counters["bytes"] = static_cast<double>(s.text.size());
  for (auto _ : st) {
    json::Value v = must(json::Parse(s.text));
    Cache c;
    if (!FromJSON(std::move(v), c)) std::abort();
    auto state = must(Decrypt(c, s.userKey));
    benchmark::DoNotOptimize(state.Entries.data());
  }
}
BENCHMARK(BM_LoadCacheText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Opening every item alone: Open with a fresh cipher context per item (arg 0) against one
// reused Opener (arg 1).
void BM_OpenItems(benchmark::State& st) {
  const Sample& s = sample(10000);
  auto state = must(Decrypt(*s.cache.Vaults, s.cache.Items, s.userKey, s.cache.Account));
  const bool reuse = st.range(0) == 1;
  vaultcrypto::Opener opener;
  SecretBytes plain;
  for (auto _ : st) {
    for (const auto& [id, item] : s.cache.Items) {
      const SecretBytes& key = state.VaultByName(item.VaultID)->Key;
      const std::string label = vaultcrypto::AADItem(item.VaultID, item.ID);
      if (reuse) {
        if (!opener.OpenInto(key, item.Data, label, plain)) std::abort();
      } else {
        if (!vaultcrypto::Open(key, item.Data, label)) std::abort();
      }
    }
  }
}
BENCHMARK(BM_OpenItems)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EncodeCache(benchmark::State& st) {
  const Sample& s = sample(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(EncodeCache(s.cache));
}
BENCHMARK(BM_EncodeCache)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FindOne(benchmark::State& st) {
  const Sample& s = sample(static_cast<int>(st.range(0)));
  auto state = must(Decrypt(*s.cache.Vaults, s.cache.Items, s.userKey, s.cache.Account));
  for (auto _ : st) {
    auto e = findOne(state, "", "service number 42");
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_FindOne)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
