// Import planning at the edge of its budget: hosts looked up in known-hosts files of hashed
// names, up to kMaxHashedTries HMACs in all. The time per HMAC must stay flat, and the whole
// plan at the budget must take a few seconds at most.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "vaultclient/sshimport.h"

namespace {

std::vector<ks::vaultclient::ImportFile> setup(int64_t hosts, int64_t names) {
  std::string config, kh;
  for (int64_t i = 0; i < hosts; ++i)
    config += ks::Cat("Host h", i, "\n  HostName 10.1.", i / 250, ".", i % 250, "\n");
  for (int64_t i = 0; i < names; ++i) {
    kh += ks::Cat("|1|c2FsdHNhbHRzYWx0c2FsdHNhbHQ", i % 10, "|aGFzaGhhc2hoYXNoaGFzaGhhc2g", i % 10,
                  " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHRoZWtleXRoZWtleXRoZWtleXRoZWtl", i % 10,
                  "\n");
  }
  std::vector<ks::vaultclient::ImportFile> files;
  files.push_back({"config", ks::SecretString(config)});
  files.push_back({"known_hosts", ks::SecretString(kh)});
  return files;
}

// range(0) hosts in 2000 hashed names.
void BM_PlanHashedKnownHosts(benchmark::State& state) {
  const auto files = setup(state.range(0), 2000);
  for (auto _ : state) {
    auto plan = ks::vaultclient::PlanSSHImport(files, {});
    benchmark::DoNotOptimize(plan);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2000);
}

}  // namespace

BENCHMARK(BM_PlanHashedKnownHosts)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
