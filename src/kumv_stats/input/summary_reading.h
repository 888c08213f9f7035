// Reads a summary document that kumv-stats wrote as JSON back as an input.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kumv_stats/model/group_key.h"
#include "kumv_stats/model/summary.h"

namespace kumv::stats {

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
