// The record scan with statistics over a recording held in memory: GB/s of
// recording, without the cost of the operating system's reads; read on the
// scan's own thread (thread:0) or ahead of it by a reader thread (thread:1).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kumv/analyse_recording.h"
#include "kumv/write_line.h"
#include "memory_file.h"
#include "recording/record_format.h"

namespace {

kumv::testing::MemoryFile recording;

void makeRecording(std::size_t events) {
  std::mt19937_64 random(1);
  std::lognormal_distribution<double> latency(7.0, 0.5);
  recording.content.resize(events * kumv::kEventRecordSize);
  std::uint8_t* out = recording.content.data();
  for (std::size_t i = 0; i < events; ++i, out += kumv::kEventRecordSize) {
    const std::uint32_t fields[8] = {1,
                                     32,
                                     3,
                                     2,
                                     static_cast<std::uint32_t>(i),
                                     7,
                                     static_cast<std::uint32_t>(latency(random)),
                                     static_cast<std::uint32_t>(latency(random) / 3)};
    for (int f = 0; f < 8; ++f) kumv::storeLittleEndian32(fields[f], out + 4 * f);
  }
}

void scanWithStatistics(benchmark::State& state) {
  makeRecording(4 << 20);  // 128 MiB
  for (auto _ : state) {
    kumv::CapturedOutput output;
    const kumv::ReadSettings reading{kumv::ReadSettings::kBlockSize, state.range(1) != 0
                                                                         ? kumv::ReadAhead::onThread
                                                                         : kumv::ReadAhead::never};
    kumv::analyseRecording("memory", static_cast<kumv::OptionMask>(state.range(0)),
                           kumv::testing::memoryFileApi(recording), reading);
    benchmark::DoNotOptimize(output.text().size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(recording.content.size()));
}

}  // namespace

// Wall time: the processor time of the benchmark's thread leaves out the
// reader thread's reads, and so would flatter reading ahead.
BENCHMARK(scanWithStatistics)
    ->ArgsProduct({{2, 6}, {0, 1}})
    ->ArgNames({"mask", "thread"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
