// The text format: aligned tables for a person.
#pragma once

#include <string>
#include <string_view>

#include "kumv_stats/model/report.h"

namespace kumv::stats {

std::string textOutput(const Report& report);

}  // namespace kumv::stats
