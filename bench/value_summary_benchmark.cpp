// Nanoseconds per ValueSummary::add for value streams of different shapes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/value_summary.h"

namespace {

std::vector<std::uint32_t> stream(int shape, std::size_t count) {
  std::mt19937_64 random(42);
  std::lognormal_distribution<double> latency(std::log(1000.0), 0.5);
  std::vector<std::uint32_t> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    switch (shape) {
      case 0:  // latency-like, around the exact limit of 2048
        values[i] = static_cast<std::uint32_t>(latency(random));
        break;
      case 1:  // latency-like with one far outlier in a thousand
        values[i] = i % 1000 == 999 ? static_cast<std::uint32_t>(random())
                                    : static_cast<std::uint32_t>(latency(random));
        break;
      case 2:  // the whole 32-bit range: every octave, no pattern to predict
        values[i] = static_cast<std::uint32_t>(random());
        break;
      default:  // one value: every add bumps the same counter
        values[i] = 1000;
        break;
    }
  }
  return values;
}

void addToValueSummary(benchmark::State& state) {
  const std::vector<std::uint32_t> values = stream(static_cast<int>(state.range(0)), 1 << 20);
  for (auto _ : state) {
    kumv::ValueSummary summary;
    for (std::uint32_t v : values) summary.add(v);
    benchmark::DoNotOptimize(summary.count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
  state.counters["ns_per_add"] =
      benchmark::Counter(static_cast<double>(state.iterations() * values.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(addToValueSummary)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->ArgName("shape")
    ->Unit(benchmark::kMillisecond);
