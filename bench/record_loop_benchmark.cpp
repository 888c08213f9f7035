// The record scan with statistics over a recording held in memory: GB/s of
// recording, without the cost of the operating system's reads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "driver/write_line.h"
#include "recording/record_format.h"
#include "recording/record_scanner.h"

namespace {

std::vector<std::uint8_t> recording;
std::size_t position = 0;

kumv::platform::OpenResult openMemory(const char*) {
  position = 0;
  return {true, 1, 0};
}

kumv::platform::ReadResult readMemory(kumv::platform::FileHandle, void* dest, std::size_t size) {
  const std::size_t count = std::min(size, recording.size() - position);
  std::memcpy(dest, recording.data() + position, count);
  position += count;
  return {true, count, 0};
}

kumv::platform::SkipResult skipMemory(kumv::platform::FileHandle, std::uint64_t distance) {
  position =
      static_cast<std::size_t>(std::min<std::uint64_t>(position + distance, recording.size()));
  return {kumv::platform::SkipOutcome::moved, 0};
}

void closeMemory(kumv::platform::FileHandle) {}
void adviseNothing(kumv::platform::FileHandle) {}

constexpr kumv::platform::FileApi kMemoryFiles{openMemory, readMemory, skipMemory, closeMemory,
                                               adviseNothing};

void makeRecording(std::size_t events) {
  std::mt19937_64 random(1);
  std::lognormal_distribution<double> latency(7.0, 0.5);
  recording.resize(events * kumv::kEventRecordSize);
  std::uint8_t* out = recording.data();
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
    kumv::analyseRecording("memory", static_cast<kumv::OptionMask>(state.range(0)), kMemoryFiles);
    benchmark::DoNotOptimize(output.text().size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(recording.size()));
}

}  // namespace

BENCHMARK(scanWithStatistics)->Arg(2)->Arg(6)->ArgName("mask")->Unit(benchmark::kMillisecond);
