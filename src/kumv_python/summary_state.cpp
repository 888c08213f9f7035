/*
 * Holds kumv-stats summaries for the Python module and keeps them in kumv-stats' own model.
 * parseOptions must run first: it reads the words through kumv-stats' own parser into
 * report.options, which every summarising and merging call here reads, and keeps a canonical
 * spelling in options. addInputs merges each new summary into report.merged and appends it to
 * report.files in order. mergeStates allows a merge only when both spellings agree apart from
 * --max-windows. readJson rebuilds a state from a written document by turning its fields back into
 * a command line, reading each file entry as a document of its own, and checking the document's
 * merge against the one recomputed here.
 */
#include "kumv_python/summary_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kumv_stats/input/input_loading.h"
#include "kumv_stats/input/summary_reading.h"
#include "kumv_stats/model/window_series.h"
#include "kumv_stats/output/csv_output.h"
#include "kumv_stats/output/input_notes.h"
#include "kumv_stats/output/json_output.h"
#include "kumv_stats/output/slowest_output.h"
#include "kumv_stats/output/text_helpers.h"
#include "kumv_stats/output/text_output.h"
#include "kumv_stats/output/window_notes.h"

namespace kumv::python {
namespace {

using nlohmann::json;

// Joins with commas and no leading comma; an empty list gives "".
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : ",") + text;
  return out;
}

// The options of `settings` in one spelling, each only when it is not the
// default, so that equal settings give equal lists.
std::vector<std::string> spelledOptions(const stats::StatsOptions& settings) {
  std::vector<std::string> options;
  if (!settings.grouping.empty()) {
    options.insert(options.end(), {"--by", stats::groupingText(settings.grouping)});
  }
  // These two are written whatever their values, so the list is never empty.
  options.insert(options.end(), {"--max-groups", std::to_string(settings.maxGroups),
                                 "--percentiles", joined(settings.percentiles)});
  // The selection's canonical text is options and values apart by spaces,
  // and no value holds one.
  std::istringstream selection(stats::selectionText(settings.selection));
  // Each word of the selection becomes its own element, as it would on a command line.
  for (std::string word; selection >> word;) options.push_back(word);
  if (settings.above.any()) {
    options.insert(options.end(), {"--above", stats::aboveText(settings.above)});
  }
  if (settings.top > 0) options.insert(options.end(), {"--top", std::to_string(settings.top)});
  // --max-windows is spelled only together with --interval, so it appears only when there are
  // windows.
  if (settings.interval > 0) {
    options.insert(options.end(), {"--interval", std::to_string(settings.interval), "--max-windows",
                                   std::to_string(settings.maxWindows)});
  }
  return options;
}

// Only the count and extremes are compared, not the mean or percentiles.
bool sameValues(const ValueSummary& left, const ValueSummary& right) {
  return left.count() == right.count() && left.min() == right.min() && left.max() == right.max();
}

// Whether two summaries have the same groups with the same counts and
// extremes.
bool sameGroups(const stats::Summary& left, const stats::Summary& right) {
  // Groups are compared in order, so the same groups in a different order do not match.
  if (left.groups.size() != right.groups.size()) return false;
  for (std::size_t i = 0; i < left.groups.size(); ++i) {
    const stats::GroupSummary& one = left.groups[i];
    const stats::GroupSummary& other = right.groups[i];
    // A pooled group has no key of its own to compare; only the pooled flags must agree.
    if (one.pooled != other.pooled || (!one.pooled && !(one.key == other.key)) ||
        !sameValues(one.dwell, other.dwell) || !sameValues(one.mill, other.mill)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The pointers in argv point into the strings of `arguments`, which outlive the parse.
bool parseOptions(const std::vector<std::string>& arguments, SummaryState& state,
                  std::string& error) {
  // As a command line of kumv-stats with one input, which is dropped. No
  // "--" before it: a refused value would then be told as the unknown
  // option "--" rather than by its own message.
  std::vector<const char*> argv{"kumv-stats"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  // The one input the parser requires; it is cleared again after the parse succeeds.
  argv.push_back("-");
  stats::StatsOptions settings;
  const stats::ParseOutcome parsed =
      stats::parseStatsOptions(static_cast<int>(argv.size()), argv.data(), settings);
  if (!parsed.run) {
    // Its first line, without the program's name or the usage after it.
    error = parsed.standardError.substr(0, parsed.standardError.find('\n'));
    // 12 is the length of "kumv-stats: ".
    if (error.starts_with("kumv-stats: ")) error.erase(0, 12);
    if (error.empty()) error = "not an option of a summary";
    return false;
  }
  settings.inputs.clear();
  // The settings are moved first, so the spelling below is made from the copy the state keeps.
  state.report.options = std::move(settings);
  state.options = spelledOptions(state.report.options);
  return true;
}

std::vector<stats::Summary> summarisePaths(const std::vector<std::string>& paths,
                                           const SummaryState& state, unsigned jobs) {
  // A copy, so that `jobs` never changes the state's options.
  stats::StatsOptions settings = state.report.options;
  settings.jobs = jobs;
  return stats::loadInputs(paths, settings, platform::systemFileApi());
}

stats::Summary summariseStream(const std::string& name, const SummaryState& state,
                               BlockReader& reader) {
  return stats::loadRecording(name, state.report.options, reader);
}

// The inputs are taken by value and each is moved into report.files, refused or not, so files keep
// the inputs' order.
void addInputs(SummaryState& state, std::vector<stats::Summary> inputs) {
  for (stats::Summary& input : inputs) {
    if (!stats::mergeSummary(state.report.merged, input, state.report.options.maxGroups,
                             &state.pooledByMerge)) {
      // The refused input's source is kept; the note's wording depends on whether the merge has
      // any groups yet.
      input =
          stats::unreadable(input.source, stats::tooManyEvents(state.report.merged.groups.empty()));
    }
    state.report.files.push_back(std::move(input));
  }
}

std::vector<std::string> runNotes(const SummaryState& state, bool inputsAlone) {
  const stats::Report& report = state.report;
  std::vector<const stats::Summary*> files;
  // Pointers into report.files, which stays unchanged while the notes are built.
  for (const stats::Summary& file : report.files) files.push_back(&file);
  // In kumv-stats' order: the merge's windows, the inputs, the merge's keys.
  std::string notes;
  // With `inputsAlone` only the input notes are made, as kumv-stats does when there is no result.
  if (report.options.interval > 0 && !inputsAlone) {
    notes += stats::unknownWindowsNote(report.merged.windows,
                                       stats::mergedName(report.files, " inputs"));
  }
  stats::inputNotes(files, report.options, notes);
  if (!inputsAlone) {
    notes += stats::slowestNotes(report);
    notes += stats::mergeNotes(
        report.options,
        "kumv-stats: merged over " + std::to_string(report.files.size()) + " inputs: ",
        state.pooledByMerge);
  }
  std::vector<std::string> lines;
  std::istringstream text(notes);
  // Lines without the prefix are kept as they are.
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with("kumv-stats: ")) line.erase(0, 12);
    lines.push_back(line);
  }
  return lines;
}

bool anInputFailed(const SummaryState& state) {
  for (const stats::Summary& file : state.report.files) {
    for (const stats::InputReport& input : file.inputs) {
      // Any status other than clean counts, in any input of any file.
      if (input.status != stats::InputStatus::clean) return true;
    }
  }
  return false;
}

std::string windowsBeyond(const SummaryState& state) {
  const stats::Report& report = state.report;
  std::string message;
  // The loop stops at the first file for which stats::windowsBeyond answers true; the merge is
  // checked only when no file gave a message.
  for (const stats::Summary& file : report.files) {
    if (stats::windowsBeyond(file.windows, report.options.maxWindows,
                             stats::terminalText(file.source), message)) {
      break;
    }
  }
  if (message.empty()) {
    stats::windowsBeyond(report.merged.windows, report.options.maxWindows,
                         stats::mergedName(report.files, " inputs"), message);
  }
  if (message.starts_with("kumv-stats: ")) message.erase(0, 12);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

// The options that make two summaries mergeable: all but --max-windows, a
// bound checked when a summary is made, which no document keeps.
static std::vector<std::string> mergingOptions(std::vector<std::string> options) {
  const auto bound = std::find(options.begin(), options.end(), "--max-windows");
  // Removes the first --max-windows and the value after it; std::min keeps the end in range if the
  // flag is last. Example: {"--interval","60","--max-windows","100"} becomes {"--interval","60"}.
  if (bound != options.end()) options.erase(bound, std::min(bound + 2, options.end()));
  return options;
}

bool mergeStates(SummaryState& whole, const SummaryState& part, std::string& error) {
  // The parameter is taken by value, so the states' own lists stay whole, and the message below
  // shows them in full.
  if (mergingOptions(whole.options) != mergingOptions(part.options)) {
    const auto spelled = [](const std::vector<std::string>& options) {
      std::string text;
      for (const std::string& option : options) text += (text.empty() ? "" : " ") + option;
      return text;
    };
    error = "summaries made with different options do not merge: " + spelled(whole.options) +
            " and " + spelled(part.options);
    return false;
  }
  // part is const, so its files are copied; whole's merge and pooledByMerge grow by them.
  addInputs(whole, part.report.files);
  return true;
}

std::string jsonText(const SummaryState& state) { return stats::jsonOutput(state.report); }
std::string csvText(const SummaryState& state) { return stats::csvOutput(state.report); }
std::string textReport(const SummaryState& state) { return stats::textOutput(state.report); }

bool readJson(std::string_view text, SummaryState& state, std::string& error) {
  // With no callback and exceptions off, text that fails to parse comes back discarded instead of
  // throwing.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    error = "not a kumv-stats summary: not a JSON object";
    return false;
  }
  if (document.value("schema", "") != "kumv-stats-summary" || !document.contains("files") ||
      !document["files"].is_array() || !document.contains("merged") ||
      !document["merged"].is_object()) {
    error = "not a kumv-stats summary";
    return false;
  }
  // The options it was made with, as a command line, read as one.
  std::vector<std::string> arguments;
  // A missing field makes at() throw and a field of the wrong type makes get() throw; both end in
  // the catch below.
  try {
    const json& merged = document["merged"];
    std::string by;
    for (const json& field : document.at("grouping")) {
      by += (by.empty() ? "" : ",") + field.get<std::string>();
    }
    if (!by.empty()) arguments.insert(arguments.end(), {"--by", by});
    arguments.insert(
        arguments.end(),
        {"--max-groups", std::to_string(document.at("max_groups").get<std::uint64_t>())});
    std::string percentiles;
    for (const json& p : document.at("percentiles")) {
      percentiles += (percentiles.empty() ? "" : ",") + p.get<std::string>();
    }
    arguments.insert(arguments.end(), {"--percentiles", percentiles});
    std::istringstream selection(merged.value("selection", ""));
    for (std::string word; selection >> word;) arguments.push_back(word);
    if (merged.contains("above_limits")) {
      std::string above;
      // Limits are spelled dwell first, then mill, each only when present.
      for (const char* field : {"dwell", "mill"}) {
        if (merged["above_limits"].contains(field)) {
          above += (above.empty() ? "" : ",") + std::string(field) + "=" +
                   std::to_string(merged["above_limits"][field].get<std::uint32_t>());
        }
      }
      arguments.insert(arguments.end(), {"--above", above});
    }
    if (merged.value("top", 0) > 0) {
      arguments.insert(arguments.end(),
                       {"--top", std::to_string(merged["top"].get<std::uint32_t>())});
    }
    // No --max-windows is rebuilt: the parser's value without it is kept, and mergingOptions
    // ignores it anyway.
    if (merged.contains("windows")) {
      arguments.insert(
          arguments.end(),
          {"--interval", std::to_string(merged["windows"].at("interval").get<std::uint64_t>())});
    }
  } catch (const json::exception& failure) {
    error = std::string("not a kumv-stats summary: ") + failure.what();
    return false;
  }
  // Parsing the rebuilt line validates it and also sets state.options, so a read document merges
  // only with summaries made with the same options.
  if (!parseOptions(arguments, state, error)) return false;
  // Each input's summary read as the merged one of a document of its own.
  json single = document;
  single.erase("files");
  single.erase("inputs");
  std::vector<stats::Summary> files;
  std::size_t index = 0;
  for (const json& file : document["files"]) {
    single["merged"] = file;
    stats::Summary summary;
    std::string problem;
    if (!stats::readSummaryDocument(single.dump(), state.report.options.grouping, summary,
                                    problem)) {
      // Example: a failure in the third entry is told as "files[2]: " and the reader's reason.
      error = "files[" + std::to_string(index) + "]: " + problem;
      return false;
    }
    summary.source = file.value("source", "");
    // Without an interval the file's windows are dropped so that they match the options.
    if (state.report.options.interval == 0) summary.windows = {};
    stats::adoptPercentiles(summary.windows, state.report.options.percentiles);
    files.push_back(std::move(summary));
    ++index;
  }
  // From here a false return leaves these files and the options already in state.
  addInputs(state, std::move(files));
  // The document's merge must be that of its files, which replaces it: one
  // edited, or with files left out, is refused rather than quietly changed.
  stats::Summary merged;
  std::string problem;
  if (!stats::readSummaryDocument(text, state.report.options.grouping, merged, problem)) {
    error = "merged: " + problem;
    return false;
  }
  // Only the groups' keys, counts and extremes are checked, via sameGroups.
  if (!sameGroups(merged, state.report.merged)) {
    error = "not a kumv-stats summary: its merged groups are not the merge of its files";
    return false;
  }
  return true;
}

}  // namespace kumv::python
