// Nanoseconds per AutoRangeHistogram::add for value streams of different shapes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "analysis/auto_range_histogram.h"

namespace {

std::vector<std::uint32_t> stream(int shape, std::size_t count) {
  // A fixed seed gives every run the same stream for each shape, so timings compare.
  std::mt19937_64 random(42);
  // Log-normal with mu 7.0 and sigma 0.5 has a median of e^7, about 1,097.
  std::lognormal_distribution<double> latency(7.0, 0.5);
  std::vector<std::uint32_t> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    switch (shape) {
      case 0:  // latency-like
        values[i] = static_cast<std::uint32_t>(latency(random));
        break;
      case 1:  // latency-like with one far outlier in a thousand
        // Indices 999, 1999 and so on take a raw 64-bit draw cut to 32 bits.
        values[i] = i % 1000 == 999 ? static_cast<std::uint32_t>(random())
                                    : static_cast<std::uint32_t>(latency(random));
        break;
      default:  // adversarial: every value far from the last, refits all the time
        values[i] = static_cast<std::uint32_t>(random());
        break;
    }
  }
  return values;
}

void addValues(benchmark::State& state) {
  // The 1,048,576 values are drawn once, outside the timed loop.
  const std::vector<std::uint32_t> values = stream(static_cast<int>(state.range(0)), 1 << 20);
  for (auto _ : state) {
    // A new histogram per pass has 100 bins, outlier capacity 10 and reach 5, so each pass fits
    // its range from nothing.
    kumv::AutoRangeHistogram histogram(100, 10, 5);
    for (std::uint32_t v : values) histogram.add(v);
    benchmark::DoNotOptimize(histogram.binnedTotal());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
  // This gives the time per add across every value of every pass.
  state.counters["ns_per_add"] =
      benchmark::Counter(static_cast<double>(state.iterations() * values.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(addValues)->Arg(0)->Arg(1)->Arg(2)->ArgName("shape")->Unit(benchmark::kMillisecond);
