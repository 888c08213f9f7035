// kumv-stats' command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kumv_stats/model/exceedance.h"
#include "kumv_stats/model/group_key.h"
#include "kumv_stats/selection/event_selection.h"

namespace kumv::stats {

enum class OutputFormat { text, csv, json, hgrm };

inline constexpr int kExitClean = 0;
inline constexpr int kExitUnreadable = 1;  // some input could not be read at all
inline constexpr int kExitUsage = 2;       // a bad command line
inline constexpr int kExitDamaged = 3;     // some input was cut or damaged
inline constexpr int kExitSlower = 4;      // --fail-if-slower: a percentile got slower

// An input named with this prefix is a summary that kumv-stats wrote as JSON;
// any other name is a recording, so a recording is never taken for one.
inline constexpr std::string_view kSummaryPrefix = "json:";

// --fail-if-slower: a percentile, and how much slower it may get.
struct GateRule {
  std::string percentile;  // normalised, one of --percentiles
  double percent = 0;
  std::string percentText;  // as given, without the '%'
};

struct StatsOptions {
  std::vector<std::string> inputs;
  Grouping grouping;
  std::size_t maxGroups = 1000;
  OutputFormat format = OutputFormat::text;
  // Decimal texts, 0 < p <= 100, in the order given, without repeats.
  std::vector<std::string> percentiles{"50", "90", "99", "99.9", "99.99"};
  unsigned jobs = 0;                   // 0: one per core
  std::vector<std::string> baselines;  // --baseline, in order; empty: no comparison
  // The level of every interval and of the verdicts, as a fraction (0.95),
  // and as given in percent ("95").
  double confidence = 0.95;
  std::string confidenceText = "95";
  // The smallest change of a percentile that counts, in percent.
  double threshold = 1;
  std::string thresholdText = "1";
  std::vector<GateRule> failIfSlower;
  bool allChanges = false;  // list every comparison's verdict, not only the changes
  std::string htmlPath;     // --html: the page's file; empty: no page
  bool htmlTimestamp = false;
  // The progress line on standard error: by default only on a terminal.
  enum class Progress : std::uint8_t { automatic, on, off } progress = Progress::automatic;
  std::uint64_t interval = 0;  // --interval: the width of a window of stamps; 0: none
  std::size_t maxWindows = 10000;
  // --evt, --tid, --prio, --stamp, --dwell, --mill: of every input and
  // baseline, only these events.
  EventSelection selection;
  AboveLimits above;      // --above
  std::uint32_t top = 0;  // --top: the slowest events listed per group and field; 0: none
};

struct ParseOutcome {
  bool run = false;  // false: exit with `exitStatus` after writing the texts
  int exitStatus = kExitClean;
  std::string standardOutput;  // --help, --version
  const char* shown = "";      // what standardOutput holds: "the help", "the version"
  std::string standardError;   // what was wrong, and the usage
};

ParseOutcome parseStatsOptions(int argc, const char* const* argv, StatsOptions& options);

// "99.900" -> "99.9"; false for anything but a decimal number in (0, 100].
bool normalisePercentile(std::string_view text, std::string& normal);

}  // namespace kumv::stats
