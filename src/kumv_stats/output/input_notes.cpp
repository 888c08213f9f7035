#include "kumv_stats/output/input_notes.h"

#include "kumv_stats/input/group_table.h"
#include "kumv_stats/output/text_helpers.h"

namespace kumv::stats {

int inputNotes(const std::vector<const Summary*>& summaries, const StatsOptions& options,
               std::string& notes) {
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

}  // namespace kumv::stats
