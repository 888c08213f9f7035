// What kumv-stats knows of its inputs: for each, what was read and how the
// reading ended, and the two distributions of every group.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/value_summary.h"
#include "kumv_stats/model/exceedance.h"
#include "kumv_stats/model/group_key.h"
#include "kumv_stats/model/slowest_events.h"
#include "kumv_stats/model/window_series.h"

namespace kumv::stats {

struct GroupSummary {
  GroupKey key;
  // The one row of the keys beyond --max-groups; its key means nothing.
  bool pooled = false;
  ValueSummary dwell;
  ValueSummary mill;
  AboveCounts above;      // with --above
  SlowestEvents slowest;  // with --top
};

enum class InputStatus : std::uint8_t {
  clean,       // read to its end
  damaged,     // read up to a cut or a failure; the summary covers what came before
  unreadable,  // nothing could be read: not opened, or not a summary
};

enum class Damage : std::uint8_t { none, cutByEnd, readFailed, skipFailed };

// One input as it was read. A summary read from JSON brings the reports of
// the inputs it was made from.
struct InputReport {
  std::string name;
  InputStatus status = InputStatus::clean;
  std::uint64_t bytes = 0;  // read or passed over, up to where the scan ended
  std::int64_t records = 0;
  std::int64_t events = 0;
  std::int64_t skipped = 0;
  Damage damage = Damage::none;
  std::int64_t damageRecord = 0;  // the record number where the damage is
  std::uint64_t damageOffset = 0;
  std::string problem;           // the reason, in words, when not clean
  std::uint64_t pooledKeys = 0;  // distinct keys that went into the pooled row
  std::uint64_t maxGroups = 0;   // the --max-groups they were beyond
};

// The groups of one input, or of several merged, in key order with the
// pooled row last.
struct Summary {
  std::string source;  // the argument it came from; empty for a merge
  std::vector<InputReport> inputs;
  std::vector<GroupSummary> groups;
  // Keys with rows of their own in a json: input that this run's
  // --max-groups pooled as it read it.
  std::uint64_t pooledOnReading = 0;
  // The keys whose events went into the pooled row, in key order. Empty
  // while there is a pooled row: they were too many to list (or the
  // summary did not list them), and any key without a row here may have
  // events in it.
  std::vector<GroupKey> pooledKeys;
  // With --interval: the events window by window.
  WindowSeries windows;
  // What it was made with: the canonical text of its selection ("" for
  // every event) and its --above limits. A merge keeps its first part's.
  std::string selection;
  AboveLimits aboveLimits;
  // The N of --top its lists of slowest events were made with; 0 without.
  std::uint32_t top = 0;
};

// Whether events of a key that has no row of its own in a summary are in its
// pooled row: maybe, when the summary does not list the keys there.
enum class KeyPooled : std::uint8_t { no, yes, maybe };
KeyPooled keyPooledIn(const Summary& summary, const GroupKey& key);

// The most pooled keys a summary lists; past that it only knows it pooled some.
inline constexpr std::size_t kPooledKeysListed = 10000;

// Whether the events of both summaries together can be counted: at most
// 2^64 - 1 in each field.
bool countsFit(const Summary& whole, const Summary& part);

// The keys with rows that a merge pooled, by why.
struct PooledByMerge {
  std::vector<GroupKey> split;        // the other side had events of them pooled
  std::vector<GroupKey> maybeSplit;   // the other side may have: it did not list its pooled keys
  std::vector<GroupKey> beyondLimit;  // after the first --max-groups keys in key order
};

// Adds `part` into `whole` group by group. A key keeps a row only while all
// of its events are in it: a key that either side pooled, or may have
// pooled, goes into the pooled row, and so do the keys beyond `maxGroups`
// in key order. Those keys are added to `pooledByMerge` when given. The
// lists of slowest events keep the smaller N of the two sides (a side
// without events allows any). False, and nothing changed, when the counts
// do not fit.
[[nodiscard]] bool mergeSummary(Summary& whole, const Summary& part, std::size_t maxGroups,
                                PooledByMerge* pooledByMerge = nullptr);

}  // namespace kumv::stats
