#include "kumv_stats/stats_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "kumv_stats/input/group_table.h"
#include "kumv_stats/input/input_loading.h"
#include "kumv_stats/input/summarise_recording.h"
#include "kumv_stats/model/report.h"
#include "kumv_stats/output/csv_output.h"
#include "kumv_stats/output/hgrm_output.h"
#include "kumv_stats/output/html_report.h"
#include "kumv_stats/output/input_notes.h"
#include "kumv_stats/output/json_output.h"
#include "kumv_stats/output/slowest_output.h"
#include "kumv_stats/output/text_helpers.h"
#include "kumv_stats/output/text_output.h"
#include "kumv_stats/output/window_notes.h"
#include "kumv_stats/progress/progress_line.h"
#include "kumv_stats/stats_options.h"
#include "platform/file_identity.h"
#include "platform/output_file.h"
#include "platform/progress_support.h"
#include "platform/standard_output.h"

namespace kumv::stats {
namespace {

// Whether and how to show the progress line: the total is known when every
// recording is a regular file (summaries are not counted).
ProgressSettings progressSettings(const StatsOptions& options,
                                  const std::vector<std::string>& arguments) {
  ProgressSettings settings;
  settings.show = options.progress == StatsOptions::Progress::on ||
                  (options.progress == StatsOptions::Progress::automatic &&
                   platform::standardErrorIsTerminal());
  settings.fromTheStart = options.progress == StatsOptions::Progress::on;
  if (!settings.show) return settings;
  settings.totalKnown = true;
  for (const std::string& argument : arguments) {
    if (argument.starts_with(kSummaryPrefix)) continue;
    std::uint64_t size = 0;
    platform::FileIdentity identity;
    if (argument != "-" && platform::regularFileSize(argument.c_str(), size)) {
      settings.total += size;
    } else if (argument == "-" || platform::identifyFile(argument.c_str(), identity)) {
      // A pipe or a device: read to its end. A name that leads nowhere is
      // not read at all.
      settings.totalKnown = false;
    }
  }
  // Only summaries (or empty recordings): no bytes to count, nothing to show.
  if (settings.totalKnown && settings.total == 0) settings.show = false;
  return settings;
}

// Past --max-windows the run gives no result, only the message (false);
// otherwise the notes on windows without percentiles.
bool windowNotes(const Report& report, std::string& notes) {
  std::vector<std::pair<const Summary*, std::string>> summaries;
  for (const Summary& file : report.files) summaries.emplace_back(&file, terminalText(file.source));
  summaries.emplace_back(&report.merged, mergedName(report.files, " inputs"));
  for (const Summary& file : report.baselineFiles) {
    summaries.emplace_back(&file, terminalText(file.source));
  }
  if (report.hasBaseline) {
    summaries.emplace_back(&report.baseline, mergedName(report.baselineFiles, " baselines"));
  }
  for (const auto& [summary, name] : summaries) {
    std::string message;
    if (windowsBeyond(summary->windows, report.options.maxWindows, name, message)) {
      platform::writeStandardError(message);
      return false;
    }
  }
  notes += unknownWindowsNote(report.merged.windows, mergedName(report.files, " inputs"));
  if (report.hasBaseline) {
    notes +=
        unknownWindowsNote(report.baseline.windows, mergedName(report.baselineFiles, " baselines"));
  }
  return true;
}

}  // namespace

// The run itself; runStats ends it cleanly when memory runs out.
static int runUnguarded(int argc, const char* const* argv, const platform::FileApi& files) {
  Report report;
  const ParseOutcome parsed = parseStatsOptions(argc, argv, report.options);
  if (!parsed.run) {
    platform::ErrorCode error = 0;
    if (!platform::writeStandardOutput(parsed.standardOutput, error)) {
      platform::writeStandardError(std::string("kumv-stats: ") + parsed.shown +
                                   " could not be written to standard output: " + errorText(error) +
                                   "\n");
      return kExitUnreadable;
    }
    platform::writeStandardError(parsed.standardError);
    return parsed.exitStatus;
  }
  const StatsOptions& options = report.options;

  std::vector<std::string> arguments = options.inputs;
  arguments.insert(arguments.end(), options.baselines.begin(), options.baselines.end());
  std::atomic<std::uint64_t> bytesRead{0};
  ProgressLine progress(bytesRead, progressSettings(options, arguments));
  std::vector<Summary> loaded = loadInputs(arguments, options, files, &bytesRead);
  progress.finish();
  report.hasBaseline = !options.baselines.empty();
  report.baselineFiles.assign(
      std::make_move_iterator(loaded.begin() + static_cast<std::ptrdiff_t>(options.inputs.size())),
      std::make_move_iterator(loaded.end()));
  loaded.resize(options.inputs.size());
  report.files = std::move(loaded);
  PooledByMerge pooledByMerge;
  for (Summary& file : report.files) {
    if (!mergeSummary(report.merged, file, options.maxGroups, &pooledByMerge)) {
      file = unreadable(file.source, tooManyEvents(report.merged.groups.empty()));
    }
  }
  PooledByMerge baselinePooledByMerge;
  for (Summary& file : report.baselineFiles) {
    if (!mergeSummary(report.baseline, file, options.maxGroups, &baselinePooledByMerge)) {
      file = unreadable(file.source, tooManyEvents(report.baseline.groups.empty()));
    }
  }
  if (report.baselineFiles.size() == 1) {
    // One baseline is shown as itself, its problems and all.
    report.baseline = report.baselineFiles.front();
  } else if (report.hasBaseline) {
    report.baseline.source = "";
  }
  if (baselineRead(report)) compareWithBaseline(report);
  std::vector<const Summary*> all;
  for (const Summary& file : report.files) all.push_back(&file);
  for (const Summary& file : report.baselineFiles) all.push_back(&file);
  std::string notes;
  if (options.interval > 0 && !windowNotes(report, notes)) {
    // No result, but an input not read or damaged is still said.
    std::string problems;
    inputNotes(all, options, problems);
    platform::writeStandardError(problems);
    return kExitUsage;
  }
  int status = inputNotes(all, options, notes);
  notes += slowestNotes(report);
  notes += mergeNotes(
      options, "kumv-stats: merged over " + std::to_string(report.files.size()) + " inputs: ",
      pooledByMerge);
  notes += mergeNotes(
      options,
      "kumv-stats: merged over " + std::to_string(report.baselineFiles.size()) + " baselines: ",
      baselinePooledByMerge);

  // The gate fails the run unless an input could not be read at all; a
  // damaged input is noted above and the gate's status wins.
  for (const GateFailure& failure : report.gateFailures) {
    notes += "kumv-stats: " + failure.field + " " + terminalText(failure.group) + " p" +
             failure.percentile + " is slower by at least " +
             fixedWithThousands(failure.lowPercent, 2) + "%, more than --fail-if-slower allows (" +
             fixedWithThousands(failure.allowedPercent, 2) + "%)\n";
  }
  if (!report.gateFailures.empty() && status != kExitUnreadable) status = kExitSlower;

  std::string output;
  switch (options.format) {
    case OutputFormat::text:
      output = textOutput(report);
      break;
    case OutputFormat::csv:
      output = csvOutput(report);
      break;
    case OutputFormat::json:
      output = jsonOutput(report);
      break;
    case OutputFormat::hgrm:
      output = hgrmOutput(report);
      break;
  }
  if (!options.htmlPath.empty()) {
    buildPageCharts(report);
    HtmlSettings settings;
    if (options.htmlTimestamp) settings.madeAt = utcTimestamp(std::chrono::system_clock::now());
    // Written beside the old page and put in its place only once whole.
    const std::string page = htmlReport(report, settings);
    const platform::WholeFileResult written =
        platform::replaceWholeFile(options.htmlPath, page.data(), page.size(), ".kumv-stats-");
    if (!written.ok) {
      notes += "kumv-stats: " + terminalText(options.htmlPath) +
               ": the page could not be written: " + errorText(written.error) + "\n";
      status = kExitUnreadable;
    }
  }
  platform::writeStandardError(notes);
  platform::ErrorCode outputError = 0;
  if (!platform::writeStandardOutput(output, outputError)) {
    platform::writeStandardError(
        "kumv-stats: the result could not be written to standard output: " +
        errorText(outputError) + "\n");
    status = kExitUnreadable;
  }
  return status;
}

int runStats(int argc, const char* const* argv, const platform::FileApi& files) {
  platform::prepareStandardOutput();
  // Out of memory in any thread or step, the result is dropped whole:
  // nothing partial reaches standard output.
  try {
    return runUnguarded(argc, argv, files);
  } catch (const std::bad_alloc&) {
    platform::writeStandardError(
        "kumv-stats: not enough memory; no result was written (a lower --max-groups or "
        "--jobs needs less)\n");
    return kExitUnreadable;
  }
}

}  // namespace kumv::stats
