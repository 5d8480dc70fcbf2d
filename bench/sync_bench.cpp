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
#include "vaultclient/client.h"
#include "vaultclient/records.h"
#include "vaultclient/sync.h"
#include "vaultclient/transport.h"
#include "vaultcrypto/envelope.h"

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
  std::string accountText;  // the account answer
  std::string changesText;  // an incremental answer: 10 changed items
  std::string fullText;     // a full answer: every item
  std::string dir;
};

// A cache of n login items over three vaults, each record about 500 bytes of JSON.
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
  std::vector<ItemDTO> all;
  for (int i = 0; i < n; ++i) {
    const size_t v = static_cast<size_t>(i % 3);
    ItemDTO it;
    it.ID = Cat(ZeroPad(i, 8), "-1111-4222-8333-444444444444");
    it.VaultID = vaults[v].ID;
    const std::string record =
        Cat(R"({"v":1,"type":"login","title":"Service number )", i,
            R"(","username":"someone@example.com","password":"correct horse battery staple 0123456789",)",
            R"("urls":["https://login.example.com/path/to/sign-in","https://example.com"],)",
            R"("notes":"Some notes about this account that take up a little room in the record.",)",
            R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00Z"})");
    it.Data = must(vaultcrypto::Seal(vaultKeys[v], AsBytes(record), vaultcrypto::AADItem(it.VaultID, it.ID)));
    it.Revision = 3;
    it.KeyVersion = 1;
    it.UpdatedAt = ks::Time{1735689600, 0, 0};
    all.push_back(it);
    s.cache.Items.emplace(it.ID, std::move(it));
  }
  s.cache.Vaults = vaults;
  s.cache.SyncedAt = ks::Time{1735689600, 0, 0};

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
  SetRoundTripForTest([&s](const HTTPRequest& req) -> Result<HTTPResponse> {
    HTTPResponse r;
    r.status = 200;
    r.body = req.url.find("/v1/vault/account") != std::string::npos ? s.accountText : s.changesText;
    return r;
  });
  Client c;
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
  SetRoundTripForTest(nullptr);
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
  SetRoundTripForTest(nullptr);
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
