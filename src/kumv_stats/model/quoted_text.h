// How messages about option values quote what was given.
#pragma once

#include <string>
#include <string_view>

namespace kumv::stats {

// 'text', as messages quote what was given.
inline std::string quoted(std::string_view text) {
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

}  // namespace kumv::stats
