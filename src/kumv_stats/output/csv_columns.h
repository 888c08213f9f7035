// The columns of the CSV table, made once from the run's options: each
// kind of row fills the cells of its sections and leaves the others empty,
// so that every row is as wide as the header whatever options are given.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "kumv_stats/model/report.h"

namespace kumv::stats {

// The sections of a row, in the order of the header. A section whose
// option is not given has no columns.
enum class CsvSection {
  lead,        // scope, input, group, field
  statistics,  // count, min, max, mean, stddev, the percentiles
  comparison,  // with a baseline: Kolmogorov-Smirnov, verdict, rank sum, percentile change
  selection,   // with a selection
  above,       // with --above
  window,      // with --interval
  slowest,     // with --top
};
inline constexpr std::size_t kCsvSections = 7;

struct CsvColumns {
  std::array<std::size_t, kCsvSections> start{};  // each section's first column
  std::size_t width = 0;
  std::string header;  // with its line end
};

// The columns of a run; `baseline` when a baseline was read.
CsvColumns csvColumns(const StatsOptions& options, bool baseline);

// A row being written at the end of `out`, cell by cell.
struct CsvRow {
  std::string& out;
  const CsvColumns& columns;
  std::size_t cells = 0;
};

// Appends one cell, written as it stands (quoted by the caller where needed).
void addCell(CsvRow& row, std::string_view text);
template <std::integral Number>
void addCell(CsvRow& row, Number value) {
  char buffer[24];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  addCell(row, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}
// Empty cells up to the first column of `section`.
void skipTo(CsvRow& row, CsvSection section);
// Empty cells up to the header's width, then the line end.
void endRow(CsvRow& row);

}  // namespace kumv::stats
