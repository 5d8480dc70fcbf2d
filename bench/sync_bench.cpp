// The sync path every secret-reading command runs before it decrypts: an incremental Sync
// (read cache.json, fetch the account and the changes, merge, write the cache back) and the
// whole Load (that sync plus the decryption of the cache it wrote), on caches of 1,000 and
// 10,000 items, with the server answered in-process. Also the decoding of a full sync
// answer from the parsed tree, copying the texts (arg 0) or moving them out (arg 1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/strings.h"
#include "sample_cache.h"
#include "vaultclient/client.h"
#include "vaultclient/records.h"
#include "vaultclient/sync.h"
#include "vaultclient/transport.h"
#include "vaultcrypto/envelope.h"

namespace {

using namespace ks;
using namespace ks::vaultclient;

using bench::must;

struct Sample {
  Cache cache;
  SecretBytes userKey;
  std::string accountText;  // the account answer
  std::string changesText;  // an incremental answer: 10 changed items
  std::string fullText;     // a full answer: every item
  std::string dir;
};

Sample makeSample(int n) {
  Sample s;
  bench::SampleCache c = bench::MakeSampleCache(n);
  s.cache = std::move(c.cache);
  s.userKey = std::move(c.userKey);
  const std::vector<VaultDTO>& vaults = *s.cache.Vaults;
  std::vector<ItemDTO> all;
  for (const auto& [id, item] : s.cache.Items) all.push_back(item);

  std::string out;
  json::Writer w(out, false);
  WriteJSON(w, s.cache.Account);
  s.accountText = std::move(out);

  syncDTO changes;
  changes.Cursor = 1001;
  changes.Vaults = vaults;
  changes.Items = std::vector<ItemDTO>(all.begin(), all.begin() + 10);
  out.clear();
  json::Writer w2(out, false);
  WriteJSON(w2, changes);
  s.changesText = std::move(out);

  changes.Items = all;
  out.clear();
  json::Writer w3(out, false);
  WriteJSON(w3, changes);
  s.fullText = std::move(out);

  s.dir = Cat(std::filesystem::temp_directory_path().string(), "/kestrova-sync-bench-", n);
  std::filesystem::remove_all(s.dir);
  return s;
}

const Sample& sample(int n) {
  static Sample small = makeSample(1000);
  static Sample large = makeSample(10000);
  return n == 1000 ? small : large;
}

// A logged-in client whose server answers in-process: the account, and the changes since
// the sample's cursor.
Client clientFor(const Sample& s) {
  Client c;
  c.RoundTrip = [&s](const HTTPRequest& req) -> Result<HTTPResponse> {
    HTTPResponse r;
    r.status = 200;
    r.body = req.url.find("/v1/vault/account") != std::string::npos ? s.accountText : s.changesText;
    return r;
  };
  c.Dir = s.dir;
  c.Cfg.Server = "http://127.0.0.1:1";
  c.Cfg.UserID = s.cache.UserID;
  c.Cfg.AccessToken = "access";
  c.Cfg.RefreshToken = "refresh";
  c.Cfg.ExpiresAt = ks::Time{4102444800, 0, 0};
  return c;
}

void resetCache(const Sample& s, const Client& c) {
  if (!writePrivateText(c.cachePath(), EncodeCache(s.cache))) std::abort();
}

void BM_SyncIncremental(benchmark::State& st) {
  const Sample& s = sample(static_cast<int>(st.range(0)));
  Client c = clientFor(s);
  resetCache(s, c);
  for (auto _ : st) {
    if (!Sync(c)) std::abort();
  }
}
BENCHMARK(BM_SyncIncremental)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& st) {
  const Sample& s = sample(static_cast<int>(st.range(0)));
  Client c = clientFor(s);
  resetCache(s, c);
  for (auto _ : st) {
    auto state = must(Load(c, s.userKey));
    benchmark::DoNotOptimize(state.Entries.data());
  }
}
BENCHMARK(BM_Load)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DecodeFullAnswer(benchmark::State& st) {
  const Sample& s = sample(10000);
  const bool move = st.range(0) == 1;
  for (auto _ : st) {
    json::Value v = must(json::Parse(s.fullText));
    syncDTO d;
    Status ok = move ? FromJSON(std::move(v), d) : FromJSON(static_cast<const json::Value&>(v), d);
    if (!ok) std::abort();
    benchmark::DoNotOptimize(d.Items->data());
  }
}
BENCHMARK(BM_DecodeFullAnswer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
