// The JSON format: one document with a schema version, the inputs, the
// summary of each and the merged one, each group carrying its bucket counts
// so that the document can be read back as an input and merged without loss.
#pragma once

#include <string>

#include "kumv_stats/model/report.h"

namespace kumv::stats {

std::string jsonOutput(const Report& report);

}  // namespace kumv::stats
