#include "kumv_stats/output/hgrm_output.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>

#include "analysis/wide_unsigned.h"
#include "kumv_stats/output/text_helpers.h"
#include "kumv_stats/selection/event_selection.h"

namespace kumv::stats {
namespace {

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// A whole value with three zero decimals, as the layout's "%12.3f" writes it.
std::string valueText(std::uint64_t value) { return padded(std::to_string(value) + ".000", 12); }

// A fixed-point text of units / 10^decimals.
std::string fixedText(UInt128 units, int decimals) {
  UInt128 scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string fraction = decimalText(units % scale);
  fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
  return decimalText(units / scale) + '.' + fraction;
}

// n / d rounded half up to a whole number.
UInt128 roundedQuotient(UInt128 n, UInt128 d) { return (2 * n + d) / (2 * d); }

// A percentile tick: in half `half` of the distance to 100 % (the half from
// 1 - 2^-half to 1 - 2^-(half+1)), the `step`th of its kHgrmTicksPerHalf
// equal steps. Its distance to 1 is remaining / (ticks * 2^(half+1)), with
// remaining from 2 * ticks down to ticks + 1: kept as a fraction, so that
// every rank and every count is exact.
struct Tick {
  unsigned half = 0;
  unsigned step = 0;
  std::uint64_t remaining() const { return 2 * kHgrmTicksPerHalf - step; }
  // The denominator's power of two; past 100 bits the tick is 1 to any digit
  // that can be written or any count that can be held.
  unsigned shift() const { return std::min(half + 1, 100u); }
  UInt128 denominator() const { return UInt128{kHgrmTicksPerHalf} << shift(); }
  void advance() {
    if (++step == kHgrmTicksPerHalf) {
      step = 0;
      ++half;
    }
  }
};

// The rank the tick asks for: the smallest r with r / count >= the tick, at
// least 1.
std::uint64_t rankOf(const Tick& tick, std::uint64_t count) {
  const UInt128 above = UInt128{tick.remaining()} * count / tick.denominator();
  return std::max<std::uint64_t>(count - static_cast<std::uint64_t>(above), 1);
}

// The tick as those tools write it: the double nearest to it (both parts are
// exact doubles, and a division rounds to nearest), to twelve decimals, so
// that a tick halfway between two last digits is written as they write it.
std::string percentileText(const Tick& tick) {
  const UInt128 d = tick.denominator();
  const double level = static_cast<double>(d - tick.remaining()) / static_cast<double>(d);
  char text[32];
  std::snprintf(text, sizeof text, "%.12f", level);
  return text;
}

// 1 / (1 - tick) = d / remaining, with two decimals.
std::string inverseText(const Tick& tick) {
  return padded(fixedText(roundedQuotient(tick.denominator() * 100, tick.remaining()), 2), 14);
}

std::string footer(const ValueSummary& values) {
  // The histogram's shape: the range of values with a bucket each, then each
  // doubling up to 2^32, each cut into equal parts.
  constexpr std::uint32_t kRanges = 1 + 32 - (std::bit_width(ValueSummary::kExactLimit) - 1);
  constexpr std::uint32_t kParts = std::uint32_t{1} << ValueSummary::kSubBucketBits;
  const std::uint64_t count = values.count();
  return "#[Mean    = " + padded(values.meanText(3), 12) +
         ", StdDeviation   = " + padded(values.standardDeviationText(3), 12) + "]\n" +
         "#[Max     = " + valueText(values.max()) +
         ", Total count    = " + padded(std::to_string(count), 12) + "]\n" +
         "#[Buckets = " + padded(std::to_string(kRanges), 12) +
         ", SubBuckets     = " + padded(std::to_string(kParts), 12) + "]\n";
}

// The inputs whose events the blocks hold: those read, not one that could not be.
std::string describedInputs(const std::vector<Summary>& files, const char* one,
                            const char* several) {
  std::vector<const Summary*> read;
  for (const Summary& file : files) {
    if (std::any_of(file.inputs.begin(), file.inputs.end(), [](const InputReport& input) {
          return input.status != InputStatus::unreadable;
        })) {
      read.push_back(&file);
    }
  }
  std::string text = read.size() == 1 ? one : several;
  for (const Summary* file : read) text += ' ' + terminalText(file->source);
  return text;
}

void addBlocks(std::string& out, const Summary& summary, const StatsOptions& options,
               const std::string& inputs) {
  // A block of a selection says so, as every format's heading does.
  const std::string selection = selectionText(options.selection);
  const std::string selected = selection.empty() ? "" : ", selected by " + selection;
  for (const GroupSummary& group : summary.groups) {
    for (const bool dwell : {true, false}) {
      out += "# ";
      out += dwell ? kDwellName : kMillName;
      out += ", group ";
      out += terminalText(groupName(options.grouping, group));
      out += ", ";
      out += inputs;
      out += selected;
      out += '\n';
      out += hgrmBlock(dwell ? group.dwell : group.mill) + "\n";
    }
  }
}

}  // namespace

std::string hgrmBlock(const ValueSummary& values) {
  std::string out = "       Value     Percentile TotalCount 1/(1-Percentile)\n\n";
  const std::uint64_t count = values.count();
  if (count > 0) {
    const std::uint32_t smallest = values.min();
    const std::uint32_t largest = values.max();
    Tick tick;
    std::uint64_t rank = rankOf(tick, count);
    std::uint64_t below = 0;
    bool last = false;
    values.forEachBucket([&](std::uint32_t bucket, std::uint64_t n) {
      if (last) return;
      below += n;
      // Every tick whose rank lies in this bucket, but only the first that
      // reaches the last bucket: past it the row of 100 % follows.
      while (rank <= below && !last) {
        const std::uint32_t middle =
            ValueSummary::bucketLow(bucket) + ValueSummary::bucketWidth(bucket) / 2;
        const std::uint32_t value = rank <= 1       ? smallest
                                    : rank >= count ? largest
                                                    : std::clamp(middle, smallest, largest);
        out += valueText(value) + ' ' + percentileText(tick) + ' ' +
               padded(std::to_string(below), 10) + ' ' + inverseText(tick) + '\n';
        last = below == count;
        tick.advance();
        rank = rankOf(tick, count);
      }
    });
    out += valueText(largest) + " 1.000000000000 " + padded(std::to_string(count), 10) + '\n';
  }
  return out + footer(values);
}

std::string hgrmOutput(const Report& report) {
  std::string out;
  addBlocks(out, report.merged, report.options,
            describedInputs(report.files, "input", "inputs merged:"));
  if (baselineRead(report)) {
    addBlocks(out, report.baseline, report.options,
              describedInputs(report.baselineFiles, "baseline", "baselines merged:"));
  }
  return out;
}

}  // namespace kumv::stats
