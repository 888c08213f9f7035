// Nanoseconds to format one dump line.
#include <benchmark/benchmark.h>

#include "kumv/dump_line.h"

namespace {

void formatDumpLines(benchmark::State& state) {
  kumv::EventRecord event{{1, 32}, 7, 3, 1500, 12, 250, 40};
  char buffer[kumv::kDumpLineCapacity];
  for (auto _ : state) {
    // Moving the stamp and dwell on each pass makes every formatted line differ from the one
    // before.
    event.stamp += 977;
    event.dwell += 13;
    benchmark::DoNotOptimize(kumv::formatDumpLine(event, buffer));
  }
  // kIsRate divides the iteration count by the elapsed time and kInvert takes the reciprocal,
  // giving the time per formatted line.
  state.counters["ns_per_line"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(formatDumpLines);
