// Reading a kumv-stats summary from arbitrary bytes: a document is either
// refused with a reason or read into groups in key order, and what was read
// writes out and reads back to the same groups.
//
// Input: byte 0 picks the grouping (0 none, 1 evt, 2 tid,prio, 3 evt,tid,prio);
// the document follows from byte 1.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "kumv_stats/input/summary_reading.h"
#include "kumv_stats/model/report.h"
#include "kumv_stats/model/summary_schema.h"
#include "kumv_stats/output/json_output.h"

namespace kumv::fuzz {
namespace {

using stats::GroupField;

void testOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  stats::StatsOptions options;
  switch (data[0] % 4) {
    case 1:
      options.grouping = {GroupField::evt};
      break;
    case 2:
      options.grouping = {GroupField::tid, GroupField::prio};
      break;
    case 3:
      options.grouping = {GroupField::evt, GroupField::tid, GroupField::prio};
      break;
    default:
      break;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  stats::Summary summary;
  std::string error;
  if (!stats::readSummaryDocument(text, options.grouping, summary, error)) {
    check(!error.empty(), "a refused document has a reason");
    return;
  }
  for (std::size_t i = 1; i < summary.groups.size(); ++i) {
    check(!summary.groups[i - 1].pooled, "the pooled row is last");
    check(summary.groups[i].pooled || summary.groups[i - 1].key < summary.groups[i].key,
          "groups are in key order");
  }
  // Out and back again: the same groups, statistic for statistic.
  stats::Report report;
  report.options = options;
  report.files.push_back(summary);
  // Counts past 2^64 - 1 together are refused, not merged.
  if (!stats::mergeSummary(report.merged, summary, options.maxGroups)) return;
  const std::string written = stats::jsonOutput(report);
  stats::Summary again;
  check(stats::readSummaryDocument(written, options.grouping, again, error),
        "a written summary reads back");
  check(again.groups.size() == report.merged.groups.size(), "as many groups read back");
  checkOutput("the summary reads back the same", written, [&] {
    stats::Report second;
    second.options = options;
    second.files.push_back(again);
    check(stats::mergeSummary(second.merged, again, options.maxGroups),
          "a summary that merged once merges again");
    return stats::jsonOutput(second);
  }());
}

}  // namespace
}  // namespace kumv::fuzz

// The entry that libFuzzer names.
extern "C" int LLVMFuzzerTestOneInput(  // NOLINT(readability-identifier-naming)
    const std::uint8_t* data, std::size_t size) {
  kumv::fuzz::testOneInput(data, size);
  return 0;
}
