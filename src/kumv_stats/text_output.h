// The text format: aligned tables for a person.
#pragma once

#include <string>

#include "kumv_stats/report.h"

namespace kumv::stats {

std::string textOutput(const Report& report);

}  // namespace kumv::stats
