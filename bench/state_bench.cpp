// The reading path every secret-reading command runs: cache.json text to records, records to
// the decrypted State, and one search, on caches of 1,000 and 10,000 items (about 0.8 and
// 8 MB of cache text).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "base/strings.h"
#include "sample_cache.h"
#include "vaultclient/records.h"
#include "vaultclient/search.h"
#include "vaultclient/state.h"
#include "vaultcrypto/envelope.h"
#include "vaultcrypto/opener.h"

namespace {

using namespace ks;
using namespace ks::vaultclient;

using bench::must;

struct Sample {
  Cache cache;
  SecretBytes userKey;
  std::string text;  // the cache as written to cache.json
};

Sample makeSample(int n) {
  bench::SampleCache c = bench::MakeSampleCache(n);
  Sample s{std::move(c.cache), std::move(c.userKey), {}};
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
    std::optional<Cache> c = DecodeCache(s.text);
    if (!c) std::abort();
    auto state = must(Decrypt(*c, s.userKey));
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
