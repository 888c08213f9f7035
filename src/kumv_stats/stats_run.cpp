#include "kumv_stats/stats_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "kumv_stats/csv_output.h"
#include "kumv_stats/group_table.h"
#include "kumv_stats/html_report.h"
#include "kumv_stats/json_output.h"
#include "kumv_stats/report.h"
#include "kumv_stats/stats_options.h"
#include "kumv_stats/summarise_recording.h"
#include "kumv_stats/text_output.h"
#include "platform/file_output.h"
#include "platform/processor_count.h"
#include "platform/standard_input.h"
#include "platform/standard_output.h"

namespace kumv::stats {
namespace {

Summary unreadable(const std::string& name, std::string problem) {
  Summary summary;
  summary.source = name;
  InputReport report;
  report.name = name;
  report.status = InputStatus::unreadable;
  report.problem = std::move(problem);
  summary.inputs.push_back(std::move(report));
  return summary;
}

// Reads the summary in a file (or in standard input, named "-") as it comes.
bool readSummaryFile(const platform::FileApi& files, const std::string& path,
                     const Grouping& grouping, Summary& summary, std::string& problem) {
  const platform::OpenResult opened =
      path == "-" ? platform::openStandardInput() : files.openForReading(path.c_str());
  if (!opened.ok) {
    problem = "cannot open: " + errorText(opened.error);
    return false;
  }
  bool readFailed = false;
  platform::ErrorCode error{};
  const ReadMore readMore = [&](char* buffer, std::size_t size) -> std::size_t {
    const platform::ReadResult read = files.read(opened.handle, buffer, size);
    if (!read.ok) {
      readFailed = true;
      error = read.error;
      return 0;
    }
    return read.bytesRead;
  };
  const bool ok = readSummaryDocument(readMore, grouping, summary, problem);
  files.close(opened.handle);
  if (readFailed) problem = "read failed: " + errorText(error);
  return ok && !readFailed;
}

Summary loadInput(const std::string& argument, const StatsOptions& options,
                  const platform::FileApi& files, ReadAhead readAhead) {
  if (argument.starts_with(kSummaryPrefix)) {
    const std::string path = argument.substr(kSummaryPrefix.size());
    std::string problem;
    Summary summary;
    if (!readSummaryFile(files, path, options.grouping, summary, problem)) {
      return unreadable(argument, problem);
    }
    summary.source = argument;
    // Made under a higher --max-groups, it keeps the first keys of this
    // run's limit in key order, as a merge does, and pools the rest.
    const auto own = static_cast<std::size_t>(
        std::count_if(summary.groups.begin(), summary.groups.end(),
                      [](const GroupSummary& group) { return !group.pooled; }));
    if (own > options.maxGroups) {
      Summary limited;
      limited.source = argument;
      mergeSummary(limited, summary, options.maxGroups);
      limited.pooledOnReading = own - options.maxGroups;
      return limited;
    }
    return summary;
  }
  Summary summary = summariseRecording(argument, ScanSettings{options.grouping, options.maxGroups},
                                       files, ReadSettings{ReadSettings::kBlockSize, readAhead});
  summary.source = argument;
  return summary;
}

// Reads the inputs, up to `jobs` at once; the results keep the order of the
// arguments whatever order the reads finish in.
std::vector<Summary> loadInputs(const std::vector<std::string>& arguments,
                                const StatsOptions& options, const platform::FileApi& files) {
  std::vector<Summary> summaries(arguments.size());
  const unsigned cores = platform::availableProcessors();
  const std::size_t jobs =
      std::min<std::size_t>(options.jobs == 0 ? cores : options.jobs, arguments.size());
  // A scan reads ahead on a core of its own; with a scan on every core there
  // is none to spare, and reading ahead would only take turns with them.
  const auto recordings = static_cast<std::size_t>(std::count_if(
      arguments.begin(), arguments.end(),
      [](const std::string& argument) { return !argument.starts_with(kSummaryPrefix); }));
  const ReadAhead readAhead =
      std::min(jobs, recordings) >= cores ? ReadAhead::never : ReadAhead::automatic;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < arguments.size(); i = next++) {
      summaries[i] = loadInput(arguments[i], options, files, readAhead);
    }
  };
  if (jobs <= 1) {
    work();
    return summaries;
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < jobs; ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  return summaries;
}

// Notes on standard error for what went wrong, and the exit status it calls for.
int reportProblems(const std::vector<const Summary*>& summaries, const StatsOptions& options,
                   std::string& notes) {
  int status = kExitClean;
  for (const Summary* summary : summaries) {
    if (summary->pooledOnReading > 0) {
      notes += "kumv-stats: " + summary->source + ": " + std::to_string(summary->pooledOnReading) +
               (summary->pooledOnReading == 1 ? " key" : " keys") + " beyond --max-groups " +
               std::to_string(options.maxGroups) + " pooled in the row 'other'\n";
    }
    for (const InputReport& input : summary->inputs) {
      const std::string where =
          summary->source == input.name ? input.name : summary->source + ": " + input.name;
      if (input.status == InputStatus::unreadable) {
        notes += "kumv-stats: " + where + ": " + input.problem + "\n";
        status = kExitUnreadable;
      } else if (input.status == InputStatus::damaged) {
        notes += "kumv-stats: " + where + ": damaged: " + input.problem +
                 "; the summary covers the records before it\n";
        if (status == kExitClean) status = kExitDamaged;
      }
      if (input.pooledKeys > 0) {
        notes += "kumv-stats: " + where + ": " +
                 (input.pooledKeys >= GroupTable::kPooledKeysCounted ? "at least " : "") +
                 std::to_string(input.pooledKeys) + (input.pooledKeys == 1 ? " key" : " keys") +
                 " beyond --max-groups " +
                 std::to_string(input.maxGroups > 0 ? input.maxGroups : options.maxGroups) +
                 " pooled in the row 'other'\n";
      }
    }
  }
  return status;
}

// Keys with rows of their own in the inputs that the merge pooled, beyond
// those each input pooled itself.
std::uint64_t keysPooledByMerge(const Report& report) {
  std::set<GroupKey> keys;
  for (const Summary& file : report.files) {
    for (const GroupSummary& group : file.groups) {
      if (!group.pooled) keys.insert(group.key);
    }
  }
  const auto kept = std::count_if(report.merged.groups.begin(), report.merged.groups.end(),
                                  [](const GroupSummary& group) { return !group.pooled; });
  return keys.size() - static_cast<std::size_t>(kept);
}

}  // namespace

int runStats(int argc, const char* const* argv, const platform::FileApi& files) {
  platform::prepareStandardOutput();
  Report report;
  const ParseOutcome parsed = parseStatsOptions(argc, argv, report.options);
  if (!parsed.run) {
    platform::writeStandardOutput(parsed.standardOutput);
    platform::writeStandardError(parsed.standardError);
    return parsed.exitStatus;
  }
  const StatsOptions& options = report.options;

  std::vector<std::string> arguments = options.inputs;
  if (!options.baseline.empty()) arguments.push_back(options.baseline);
  std::vector<Summary> loaded = loadInputs(arguments, options, files);
  if (!options.baseline.empty()) {
    report.hasBaseline = true;
    report.baseline = std::move(loaded.back());
    loaded.pop_back();
  }
  report.files = std::move(loaded);
  for (const Summary& file : report.files) mergeSummary(report.merged, file, options.maxGroups);
  if (report.hasBaseline) {
    report.comparisons = compareWithBaseline(report.merged, report.baseline, options);
  }

  std::string notes;
  std::vector<const Summary*> all;
  for (const Summary& file : report.files) all.push_back(&file);
  if (report.hasBaseline) all.push_back(&report.baseline);
  int status = reportProblems(all, options, notes);
  if (const std::uint64_t pooled = keysPooledByMerge(report); pooled > 0) {
    notes += "kumv-stats: merged over " + std::to_string(report.files.size()) +
             " inputs: " + std::to_string(pooled) + (pooled == 1 ? " key" : " keys") +
             " beyond --max-groups " + std::to_string(options.maxGroups) +
             " pooled in the row 'other'\n";
  }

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
  }
  if (!options.htmlPath.empty()) {
    HtmlSettings settings;
    if (options.htmlTimestamp) settings.madeAt = utcTimestamp(std::chrono::system_clock::now());
    const platform::WriteResult written =
        platform::writeWholeFile(options.htmlPath.c_str(), htmlReport(report, settings));
    if (!written.ok) {
      notes += "kumv-stats: " + options.htmlPath +
               ": the page could not be written: " + errorText(written.error) + "\n";
      status = kExitUnreadable;
    }
  }
  platform::writeStandardError(notes);
  if (!platform::writeStandardOutput(output)) {
    platform::writeStandardError(
        "kumv-stats: the result could not be written to standard output\n");
    status = kExitUnreadable;
  }
  return status;
}

}  // namespace kumv::stats
