/*
 * Turns the read results of summaries, and the keys a merge pooled, into lines for standard error.
 * inputNotes walks each summary and its inputs, appending a line for each unreadable, damaged or
 * key-pooling input, and returns the worst exit status among them. mergeNotes sorts the keys a
 * merge pooled into three disjoint sets and writes one line per non-empty set, each starting with
 * the caller's `merged` text. Every name and problem passes through terminalText before it is
 * written.
 */
#include "kumv_stats/output/input_notes.h"

#include <set>

#include "kumv_stats/input/group_table.h"
#include "kumv_stats/output/text_helpers.h"

namespace kumv::stats {

int inputNotes(const std::vector<const Summary*>& summaries, const StatsOptions& options,
               std::string& notes) {
  // Unreadable outranks damaged: an unreadable input always sets kExitUnreadable, while damage
  // only replaces a clean status, so a later damaged input never lowers it.
  int status = kExitClean;
  for (const Summary* summary : summaries) {
    if (summary->pooledOnReading > 0) {
      notes += "kumv-stats: " + terminalText(summary->source) + ": " +
               std::to_string(summary->pooledOnReading) +
               (summary->pooledOnReading == 1 ? " key" : " keys") + " beyond --max-groups " +
               std::to_string(options.maxGroups) + " pooled in the row 'other'\n";
    }
    for (const InputReport& input : summary->inputs) {
      // Names and problems reach the terminal written out, as in the text.
      const std::string where = terminalText(
          summary->source == input.name ? input.name : summary->source + ": " + input.name);
      if (input.status == InputStatus::unreadable) {
        notes += "kumv-stats: " + where + ": " + terminalText(input.problem) + "\n";
        status = kExitUnreadable;
      } else if (input.status == InputStatus::damaged) {
        notes += "kumv-stats: " + where + ": damaged: " + terminalText(input.problem) +
                 "; the summary covers the records before it\n";
        if (status == kExitClean) status = kExitDamaged;
      }
      if (input.pooledKeys > 0) {
        // Counting stops at kPooledKeysCounted, so a count there reads as 'at least'; the limit
        // shown is the input's own maxGroups when it recorded one, else this run's --max-groups.
        notes += "kumv-stats: " + where + ": " +
                 (input.pooledKeys >= GroupTable::kPooledKeysCounted ? "at least " : "") +
                 std::to_string(input.pooledKeys) + (input.pooledKeys == 1 ? " key" : " keys") +
                 " beyond --max-groups " +
                 std::to_string(input.maxGroups > 0 ? input.maxGroups : options.maxGroups) +
                 " pooled in the row 'other'\n";
      }
    }
  }
  return status;
}

std::string mergeNotes(const StatsOptions& options, const std::string& merged,
                       const PooledByMerge& pooled) {
  // Kept as a set so that lookup is by key and each beyond-limit key is counted once, however
  // often it was listed.
  const std::set<GroupKey> beyond(pooled.beyondLimit.begin(), pooled.beyondLimit.end());
  // A key pooled beyond the limit is split from any later row of it; it
  // is noted as beyond the limit.
  const auto notBeyond = [&beyond](const std::vector<GroupKey>& keys) {
    std::set<GroupKey> kept;
    for (const GroupKey& key : keys) {
      if (!beyond.contains(key)) kept.insert(key);
    }
    return kept;
  };
  std::string notes;
  const auto noteSplit = [&](const std::set<GroupKey>& keys, const std::string& why) {
    if (keys.empty()) return;
    // At most ten keys are named, in the set's order: with 13 keys the line names the first ten
    // and ends with ' and 3 more keys'.
    constexpr std::size_t kNamed = 10;
    notes += merged + std::to_string(keys.size()) + (keys.size() == 1 ? " key" : " keys") +
             " pooled in the row 'other', as " + why + ":";
    std::size_t named = 0;
    for (const GroupKey& key : keys) {
      if (named++ == kNamed) break;
      notes += ' ' + keyText(options.grouping, key);
    }
    notes += keys.size() > kNamed ? " and " + std::to_string(keys.size() - kNamed) + " more keys\n"
                                  : std::string("\n");
  };
  const std::set<GroupKey> split = notBeyond(pooled.split);
  noteSplit(split, std::string("an input pooled some of ") + (split.size() == 1 ? "its" : "their") +
                       " events there");
  std::set<GroupKey> maybeSplit = notBeyond(pooled.maybeSplit);
  // A key known to be split is noted only in the first line, so the 'may have' line lists just the
  // keys left over.
  for (const GroupKey& key : split) maybeSplit.erase(key);
  noteSplit(maybeSplit, "an input that does not list the keys it pooled may have pooled some of " +
                            std::string(maybeSplit.size() == 1 ? "its" : "their") + " events");
  if (!beyond.empty()) {
    notes += merged + std::to_string(beyond.size()) + (beyond.size() == 1 ? " key" : " keys") +
             " beyond --max-groups " + std::to_string(options.maxGroups) +
             " pooled in the row 'other'\n";
  }
  return notes;
}

}  // namespace kumv::stats
