// Template filling on hostile templates: unclosed placeholders nested in one another
// ("{{ks://{{ks://…") and runs of "{{" before white space, from 64 KiB to 4 MiB. The time per
// byte must stay flat as the template grows (a scan that looked at the rest of the text
// again at every "{{" would grow with the square of the size).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "vaultclient/inject.h"

namespace {

std::string repeat(std::string_view unit, size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

void run(benchmark::State& state, std::string_view unit) {
  const std::string tmpl = repeat(unit, static_cast<size_t>(state.range(0))) + "{{ks://v/i/f}}";
  const ks::vaultclient::ResolveFunc resolve =
      [](std::string_view) -> ks::Result<ks::SecretString> { return ks::SecretString("F"); };
  for (auto _ : state) {
    auto out = ks::vaultclient::Inject(tmpl, resolve);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(tmpl.size()));
  state.SetComplexityN(state.range(0));
}

void BM_InjectNestedUnclosed(benchmark::State& state) { run(state, "{{ks://"); }
void BM_InjectBracesBeforeSpace(benchmark::State& state) { run(state, "{{ks://a   "); }
void BM_InjectPlainText(benchmark::State& state) {
  run(state, "plain text with { and } and ks:// ");
}

BENCHMARK(BM_InjectNestedUnclosed)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_InjectBracesBeforeSpace)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_InjectPlainText)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
