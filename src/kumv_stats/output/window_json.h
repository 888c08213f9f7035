// The windows of --interval in the JSON summary, written and read back.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kumv_stats/model/group_key.h"
#include "kumv_stats/model/window_series.h"

namespace kumv::stats {

// Appends ,"windows":{...} to a summary object being written; nothing for a
// summary without windows.
void appendWindowsJson(std::string& out, const WindowSeries& series, const Grouping& grouping,
                       const std::vector<std::string>& percentiles);

// The head of the member (all but its rows), and one row, as read back:
// each checked through; false with the reason in `error`, naming `where`.
bool readWindowsHead(const nlohmann::ordered_json& head, const std::string& where,
                     WindowSeries& series, std::string& error);
bool readWindowRow(const nlohmann::ordered_json& row, const std::string& where,
                   const Grouping& grouping, const std::vector<std::string>& documentPercentiles,
                   const std::vector<std::string>& percentiles, WindowRow& out, std::string& error);
// The checks of the whole once every row is read: rows in order and each
// once, and per group their counts and maxima those of `groups`.
bool checkWindows(const WindowSeries& series, const std::vector<struct GroupSummary>& groups,
                  std::string& error);

}  // namespace kumv::stats
