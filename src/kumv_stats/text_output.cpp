/*
 * Renders a Report as plain text for a person. Each input file gets a section, a merged section
 * follows when there is more than one file, and a read baseline adds its own section and a
 * comparison table with one verdict line per comparison. A section is a totals line, one line per
 * damaged or unread input, and a Table of per-group statistics whose columns are padded to their
 * widest cell. Input names, sources and problem texts pass through shown(), so control bytes are
 * escaped. Blank lines separate sections and trailing ones are trimmed.
 */
#include "kumv_stats/text_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "analysis/wide_unsigned.h"

namespace kumv::stats {
namespace {

// A table whose columns are as wide as their widest cell: the first
// `leftColumns` are aligned left, the rest right.
class Table {
 public:
  explicit Table(std::size_t leftColumns) : leftColumns_(leftColumns) {}
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  std::string text() const {
    std::vector<std::size_t> widths;
    for (const auto& row : rows_) {
      // Rows may differ in length; widths grows to the longest row, each entry being the widest
      // cell in that column.
      widths.resize(std::max(widths.size(), row.size()));
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string out;
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += "  ";
        const std::string pad(widths[i] - row[i].size(), ' ');
        // Left columns pad after the cell, the rest before: width 5 and a right-aligned "42" give
        // "   42"; spaces left at the line end are then trimmed.
        line += i < leftColumns_ ? row[i] + pad : pad + row[i];
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + '\n';
    }
    return out;
  }

 private:
  std::size_t leftColumns_;
  std::vector<std::vector<std::string>> rows_;
};

// Summed in 128 bits: the inputs of several summaries may pass 2^64 between them.
std::string totalsText(const std::vector<InputReport>& inputs) {
  UInt128 bytes = 0;
  UInt128 records = 0;
  UInt128 events = 0;
  UInt128 skipped = 0;
  for (const InputReport& input : inputs) {
    bytes += input.bytes;
    records += static_cast<std::uint64_t>(input.records);
    events += static_cast<std::uint64_t>(input.events);
    skipped += static_cast<std::uint64_t>(input.skipped);
  }
  const auto text = [](UInt128 value) { return groupThousands(decimalText(value)); };
  return text(bytes) + " bytes, " + text(records) + " records: " + text(events) + " events, " +
         text(skipped) + " skipped";
}

// A name (or a text that may quote one) as the terminal is to show it: a
// line end, a terminal escape or any other control character, C1 ones in
// UTF-8 too, written as \n, \r, \t or \xHH, so that it cannot split a line
// or drive the terminal. A backslash stays, as Windows paths hold them.
std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto hex = [&out](unsigned char byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A 0xC2 byte followed by 0x80 to 0x9F is a UTF-8 C1 control; both bytes are escaped, so C2 9B
    // becomes \xC2\x9B.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      hex(byte);
    } else if (c1) {
      hex(byte);
      // Advances past the second byte so it is not seen again on its own.
      hex(static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

// What is wrong with the inputs of a summary, one line each.
std::string problemLines(const std::vector<InputReport>& inputs, bool nameThem) {
  std::string lines;
  for (const InputReport& input : inputs) {
    if (input.status == InputStatus::clean) continue;
    lines += "  ";
    // Names are prefixed only when the caller asks, which textOutput does for summary, merged and
    // baseline sections.
    if (nameThem) lines += shown(input.name) + ": ";
    lines += input.status == InputStatus::damaged ? "damaged: " : "not read: ";
    lines += shown(input.problem) + '\n';
  }
  return lines;
}

void addStatisticsRow(Table& table, const std::string& field, const std::string& group,
                      const FieldStatistics& s, std::size_t percentiles) {
  std::vector<std::string> row{field, group, withThousands(s.count)};
  // With no events each statistic cell becomes "-": min, the percentiles, max, mean and deviation,
  // so 3 percentiles add 7 dashes and the row stays as wide as the heading.
  if (s.count == 0) {
    // Minimum, the percentiles, maximum, mean and deviation.
    row.resize(row.size() + percentiles + 4, "-");
  } else {
    row.push_back(withThousands(s.min));
    for (const std::uint32_t value : s.percentiles) row.push_back(withThousands(value));
    row.push_back(withThousands(s.max));
    row.push_back(groupThousands(s.meanText));
    row.push_back(groupThousands(s.standardDeviationText));
  }
  table.add(std::move(row));
}

std::string statisticsTable(const Summary& summary, const StatsOptions& options) {
  Table table(2);
  std::vector<std::string> heading{"field", "group", "count", "min"};
  for (const std::string& p : options.percentiles) heading.push_back("p" + p);
  for (const char* name : {"max", "mean", "stddev"}) heading.emplace_back(name);
  table.add(heading);
  // The heading is built first but dropped when there are no groups; the table is then the single
  // "no events" line.
  if (summary.groups.empty()) return "no events\n";
  const std::size_t percentiles = options.percentiles.size();
  for (const GroupSummary& group : summary.groups) {
    const std::string name = groupName(options.grouping, group);
    // Each group gives two rows, dwell first, then mill, both under the group's name.
    addStatisticsRow(table, kDwellName, name, statisticsOf(group.dwell, options.percentiles),
                     percentiles);
    addStatisticsRow(table, kMillName, name, statisticsOf(group.mill, options.percentiles),
                     percentiles);
  }
  return table.text();
}

std::string section(const std::string& title, const Summary& summary, const StatsOptions& options,
                    bool nameProblems) {
  std::string text = title + ": " + totalsText(summary.inputs) + '\n';
  text += problemLines(summary.inputs, nameProblems);
  return text + statisticsTable(summary, options);
}

std::string comparisonText(const Report& report) {
  const std::vector<std::string> names = statisticNames(report.options.percentiles);
  Table table(3);
  table.add({"field", "group", "statistic", "value", "baseline", "change", "change %"});
  std::string verdicts;
  for (const Comparison& c : report.comparisons) {
    const std::string missing = missingSide(c);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool counted = i == 0;
      // Index 0 is treated as the count; when unknownSide holds for either side, that side shows
      // "-" and no change is worked out.
      if (counted && (unknownSide(c.valuePooled) || unknownSide(c.baselinePooled))) {
        // A side whose events of the group are in its pooled row has no count of it.
        table.add({c.field, c.group, names[i],
                   unknownSide(c.valuePooled) ? "-" : statisticText(c.value, i),
                   unknownSide(c.baselinePooled) ? "-" : statisticText(c.baseline, i), "-", "-"});
        continue;
      }
      // When missingSide names a side, statistics after the count show "-" for a side with no
      // events, and no change.
      if (!counted && !missing.empty()) {
        // The side with events shows them; the other has none to show.
        table.add({c.field, c.group, names[i], c.value.count == 0 ? "-" : statisticText(c.value, i),
                   c.baseline.count == 0 ? "-" : statisticText(c.baseline, i), "-", "-"});
        continue;
      }
      // Indexes 3 and 4 are shown to kMeanDecimals places in the change column, every other one to
      // 0.
      const int decimals = i == 3 || i == 4 ? kMeanDecimals : 0;
      const double value = statisticValue(c.value, i);
      const double base = statisticValue(c.baseline, i);
      table.add({c.field, c.group, names[i], statisticText(c.value, i),
                 statisticText(c.baseline, i), changeText(value, base, decimals),
                 percentText(value, base)});
    }
    verdicts += c.field + ' ' + c.group + ": ";
    if (!missing.empty()) {
      verdicts += missing + "; nothing to compare\n";
      continue;
    }
    char figures[128];
    // snprintf cuts the verdict figures to the 127 bytes that fit the buffer.
    std::snprintf(figures, sizeof figures, " (Kolmogorov-Smirnov distance %.4f, p = %.3g)\n",
                  c.difference.distance, c.difference.pValue);
    // Every verdict other than noMeaningfulChange and notEnoughData reads as a difference.
    verdicts += (c.verdict != Verdict::noMeaningfulChange && c.verdict != Verdict::notEnoughData)
                    ? "the distributions differ by more than chance would explain"
                    : "no difference beyond what chance would explain";
    verdicts += figures;
  }
  return "change from the baseline\n" + table.text() + '\n' + verdicts;
}

}  // namespace

std::string terminalText(std::string_view text) { return shown(text); }

std::string textOutput(const Report& report) {
  std::string text;
  for (const Summary& file : report.files) {
    // A file section with one unreadable input collapses to a single "not read" line.
    const InputReport* single = file.inputs.size() == 1 ? &file.inputs.front() : nullptr;
    if (single != nullptr && single->status == InputStatus::unreadable) {
      text += shown(single->name) + ": not read: " + shown(single->problem) + "\n\n";
      continue;
    }
    // Sources marked with kSummaryPrefix get their input count in the title, e.g. "(a summary of 3
    // inputs)", and their problem lines name each input.
    const bool fromSummary = file.source.starts_with(kSummaryPrefix);
    std::string title = shown(file.source);
    if (fromSummary) {
      const std::size_t inputs = file.inputs.size();
      title += " (a summary of " + std::to_string(inputs) + (inputs == 1 ? " input)" : " inputs)");
    }
    text += section(title, file, report.options, fromSummary) + '\n';
  }
  // The merged section appears only with two or more files.
  if (report.files.size() > 1) {
    text += section("merged over " + std::to_string(report.files.size()) + " inputs", report.merged,
                    report.options, true) +
            '\n';
  }
  // An unread baseline gets a line only if one was asked for; a read one gets its section and then
  // the comparison.
  if (!baselineRead(report)) {
    if (report.hasBaseline) {
      const InputReport& input = report.baseline.inputs.front();
      text += "baseline " + shown(input.name) + ": not read: " + shown(input.problem) + '\n';
    }
  } else {
    text += section("baseline " + shown(report.baseline.source), report.baseline, report.options,
                    true) +
            '\n';
    text += comparisonText(report);
  }
  // One blank line between sections, none at the end.
  while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') {
    // Trailing blank lines are dropped until a single newline ends the text: "x\n\n" becomes
    // "x\n".
    text.pop_back();
  }
  return text;
}

}  // namespace kumv::stats
