// The JSON format: one document with a schema version, the inputs, the
// summary of each and the merged one, each group carrying its bucket counts
// so that the document can be read back as an input and merged without loss.
#pragma once

#include <string>
#include <string_view>

#include "kumv_stats/report.h"

namespace kumv::stats {

inline constexpr std::string_view kSchemaName = "kumv-stats-summary";
inline constexpr int kSchemaVersion = 1;

std::string jsonOutput(const Report& report);

// Reads the merged summary of a document that jsonOutput wrote, grouped as
// `grouping` asks; false with the reason in `error` for anything else.
bool readSummaryDocument(std::string_view text, const Grouping& grouping, Summary& summary,
                         std::string& error);

}  // namespace kumv::stats
