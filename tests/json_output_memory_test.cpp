// Writing a summary as JSON takes memory near the size of the text, however
// many groups and buckets it holds: every allocation is counted here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "kumv_stats/json_output.h"

namespace {

// Each block carries its size in front of it.
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;

void* allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  liveBytes += size;
  if (liveBytes > peakBytes) peakBytes = liveBytes;
  return block + kHeader;
}

void release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
  liveBytes -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }

namespace kumv::stats {
namespace {

TEST(JsonOutputMemory, StaysNearTheSizeOfTheText) {
  Report report;
  report.options.grouping = {GroupField::evt};
  Summary file;
  file.source = "r.mnv";
  file.inputs.emplace_back().name = "r.mnv";
  for (std::int32_t evt = 0; evt < 100; ++evt) {
    GroupSummary group;
    group.key.values[0] = evt;
    for (std::uint32_t value = 0; value < 4000; ++value) {
      group.dwell.add(value * 997 + static_cast<std::uint32_t>(evt));
      group.mill.add(value);
    }
    file.groups.push_back(std::move(group));
  }
  report.merged = file;
  report.files.push_back(std::move(file));

  const std::size_t before = liveBytes;
  peakBytes = liveBytes;
  const std::string text = jsonOutput(report);
  const std::size_t peak = peakBytes - before;
  // The text itself, and the copies made as it grows.
  EXPECT_LT(peak, 4 * text.size()) << peak << " bytes at the peak for " << text.size();
}

}  // namespace
}  // namespace kumv::stats
