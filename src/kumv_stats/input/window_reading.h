// Reads the windows member of a JSON summary back, member by member as the
// summary reader meets them, checking each against the rest.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kumv_stats/model/group_key.h"
#include "kumv_stats/model/summary.h"

namespace kumv::stats {

// Appends `pair`, one bucket of a distribution's state as summaries write it
// ([index, count]), to `state`; false when it is not one.
bool readBucket(const nlohmann::ordered_json& pair, ValueSummary::State& state);

class WindowsReading {
 public:
  using json = nlohmann::ordered_json;

  // One member of the head (interval, windows, stamps), each once.
  bool headMember(const std::string& name, const json& value, const std::string& where,
                  std::string& error);
  // One row of merged.windows.rows, after the interval.
  bool row(const json& value, const std::string& where, const Grouping& grouping,
           std::string& error);
  // Once the document is read: the rows in order and each once, their
  // counts and maxima those of the groups, and the percentiles those of the
  // document. Moves the windows into `summary`.
  bool finish(const std::vector<std::string>& documentPercentiles, Summary& summary,
              std::string& error);

 private:
  WindowSeries series_;
  bool read_ = false;  // the member was there
  bool countRead_ = false;
  std::uint64_t windows_ = 0;
  bool stampsRead_ = false;
  bool percentilesNamed_ = false;
};

}  // namespace kumv::stats
