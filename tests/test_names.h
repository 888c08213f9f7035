// Names parameterised cases after their `name` field.
#pragma once

#include <string>

namespace kumv::testing {

inline constexpr auto caseName = [](const auto& caseInfo) {
  return std::string(caseInfo.param.name);
};

}  // namespace kumv::testing
