// Writing a summary as JSON takes memory near the size of the text, however
// many groups and buckets it holds, and reading one takes memory for the
// merged summary alone: every allocation is counted here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "kumv_stats/input/summary_reading.h"
#include "kumv_stats/model/summary_schema.h"
#include "kumv_stats/output/csv_output.h"
#include "kumv_stats/output/json_output.h"
#include "kumv_stats/output/text_output.h"

namespace {

// Each block carries its size in front of it.
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;
// Blocks of at least `largeSize` bytes allocated.
std::size_t largeSize = SIZE_MAX;
std::size_t largeBlocks = 0;

void* allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  liveBytes += size;
  if (liveBytes > peakBytes) peakBytes = liveBytes;
  if (size >= largeSize) ++largeBlocks;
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

Summary summaryOfGroups(std::int32_t groups) {
  Summary summary;
  summary.source = "r.mnv";
  InputReport& input = summary.inputs.emplace_back();
  input.name = "r.mnv";
  input.events = input.records = std::int64_t{groups} * 1000;
  for (std::int32_t evt = 0; evt < groups; ++evt) {
    GroupSummary group;
    group.key.values[0] = evt;
    for (std::uint32_t value = 0; value < 1000; ++value) {
      group.dwell.add(value * 997 + static_cast<std::uint32_t>(evt));
      group.mill.add(value);
    }
    summary.groups.push_back(std::move(group));
  }
  return summary;
}

// The bytes allocated at the peak of `f`, beyond those held before it.
template <class F>
std::size_t peakOf(F f) {
  const std::size_t before = liveBytes;
  peakBytes = liveBytes;
  f();
  return peakBytes - before;
}

TEST(JsonOutputMemory, WritingStaysNearTheSizeOfTheText) {
  Report report;
  report.options.grouping = {GroupField::evt};
  report.merged = summaryOfGroups(100);
  report.files.push_back(report.merged);
  std::string text;
  const std::size_t peak = peakOf([&] { text = jsonOutput(report); });
  // The text itself, and the copies made as it grows.
  EXPECT_LT(peak, 4 * text.size()) << peak << " bytes at the peak for " << text.size();
}

// Ten thousand windows and lists of a thousand events: the text and the
// CSV are written into one block, not grown by copies of themselves nor
// put together from sections as long.
TEST(OutputMemory, TextAndCsvOfWindowsAndListsAreWrittenInOneBlock) {
  Report report;
  report.options.percentiles = {"50", "99"};
  report.options.interval = 1000;
  report.options.top = 1000;
  Summary& summary = report.merged;
  summary.source = "r.mnv";
  summary.inputs.emplace_back().name = "r.mnv";
  summary.top = 1000;
  summary.windows.interval = 1000;
  GroupSummary& group = summary.groups.emplace_back();
  for (std::uint32_t value = 0; value < 10000; ++value) {
    group.dwell.add(value);
    group.mill.add(value);
    WindowRow& row = summary.windows.rows.emplace_back();
    row.window = value;
    row.count = 1;
    row.dwellMax = row.millMax = value;
    row.percentiles = {value, value, value, value};
    if (value < 1000) {
      SlowEvent event;
      event.record = value + 1;
      event.dwell = event.mill = 9999 - value;
      group.slowest.dwell.push_back(event);
      group.slowest.mill.push_back(event);
    }
  }
  report.files.push_back(summary);
  for (const auto& [format, write] :
       {std::pair{"text", &textOutput}, std::pair{"csv", &csvOutput}}) {
    SCOPED_TRACE(format);
    const std::string once = write(report);
    ASSERT_GT(once.size(), std::size_t{1} << 20);
    largeSize = once.size() / 2;
    largeBlocks = 0;
    const std::string text = write(report);
    largeSize = SIZE_MAX;
    EXPECT_EQ(text, once);
    EXPECT_EQ(largeBlocks, 1u) << text.size() << " bytes of text";
  }
}

TEST(JsonOutputMemory, ReadingHoldsTheMergedSummaryAlone) {
  Report merged;
  merged.options.grouping = {GroupField::evt};
  merged.merged = summaryOfGroups(30);
  Report withFiles = merged;
  withFiles.files.assign(4, merged.merged);
  withFiles.hasBaseline = true;
  withFiles.baseline = merged.merged;
  const auto peakOfReading = [](const Report& report) {
    const std::string text = jsonOutput(report);
    return peakOf([&] {
      Summary summary;
      std::string error;
      EXPECT_TRUE(readSummaryDocument(text, report.options.grouping, summary, error)) << error;
    });
  };
  const std::size_t alone = peakOfReading(merged);
  const std::size_t beside = peakOfReading(withFiles);
  EXPECT_LT(beside, alone + alone / 4)
      << beside << " bytes beside the files, " << alone << " without";
}

// A million values where kumv-stats writes none are refused as they come,
// not built: in memory or beside a group.
TEST(JsonOutputMemory, AHugeUnknownMemberIsRefusedWithoutBeingBuilt) {
  Report report;
  report.options.grouping = {GroupField::evt};
  report.merged = summaryOfGroups(3);
  report.files.push_back(report.merged);
  const std::string text = jsonOutput(report);
  std::string huge = "[0";
  for (int i = 1; i < 1000000; ++i) huge += ",0";
  huge += ']';
  const struct {
    std::string after;
    std::string problem;
  } cases[] = {
      {R"("merged":{)", "not a summary: merged.more: not a member kumv-stats writes"},
      {R"({"group":"evt=1",)",
       "not a summary: merged.groups[1]: larger than any kumv-stats writes"},
  };
  for (const auto& c : cases) {
    std::string tampered = text;
    const std::size_t at = tampered.find(c.after, tampered.find(R"("merged":)"));
    ASSERT_NE(at, std::string::npos) << c.after;
    tampered.insert(at + c.after.size(), R"("more":)" + huge + ",");
    std::string error;
    const std::size_t peak = peakOf([&] {
      Summary summary;
      EXPECT_FALSE(readSummaryDocument(tampered, report.options.grouping, summary, error));
    });
    EXPECT_EQ(error, c.problem);
    // A few groups, and at most one group's worth of values.
    EXPECT_LT(peak, std::size_t{8} << 20) << peak << " bytes at the peak for " << c.after;
  }
}

}  // namespace
}  // namespace kumv::stats
