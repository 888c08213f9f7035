// The JSON format: one document with a schema version, the inputs, the
// summary of each and the merged one, each group carrying its bucket counts
// so that the document can be read back as an input and merged without loss.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kumv_stats/report.h"

namespace kumv::stats {

inline constexpr std::string_view kSchemaName = "kumv-stats-summary";
// Version 2: the comparison carries its intervals, tests and verdicts. This
// reader reads version 1 too.
inline constexpr int kSchemaVersion = 2;

std::string jsonOutput(const Report& report);

// Reads the merged summary of a document that jsonOutput wrote, grouped as
// `grouping` asks, checking every figure against the others; false with the
// reason in `error` (naming the member at fault) for anything else.
bool readSummaryDocument(std::string_view text, const Grouping& grouping, Summary& summary,
                         std::string& error);

// Gives up to `size` more bytes of a document into `buffer`: how many, or 0
// at its end (and after a failure, which the caller notes).
using ReadMore = std::function<std::size_t(char* buffer, std::size_t size)>;

// As above, reading the document as it comes, in memory for the groups kept
// whatever its size.
bool readSummaryDocument(const ReadMore& readMore, const Grouping& grouping, Summary& summary,
                         std::string& error);

}  // namespace kumv::stats
