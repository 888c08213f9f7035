#include "kumv_stats/stats_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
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
#include "platform/open_file_limit.h"
#include "platform/output_file.h"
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

// Why an input is refused whose events cannot be counted, alone or with
// those of the inputs before it.
std::string tooManyEvents(bool alone) {
  return std::string("refused: its events") + (alone ? "" : " and those of the inputs before it") +
         " pass " + withThousands(std::numeric_limits<std::uint64_t>::max()) +
         ", the most kumv-stats counts";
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
      if (!mergeSummary(limited, summary, options.maxGroups)) {
        return unreadable(argument, tooManyEvents(true));
      }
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
// arguments whatever order the reads finish in. No more inputs are open at
// once than the process may open files, and a thread the system will not
// give is done without: this thread reads too. Memory running out in any
// thread stops them all and is passed on.
std::vector<Summary> loadInputs(const std::vector<std::string>& arguments,
                                const StatsOptions& options, const platform::FileApi& files) {
  std::vector<Summary> summaries(arguments.size());
  const unsigned cores = platform::availableProcessors();
  std::size_t jobs =
      std::min<std::size_t>(options.jobs == 0 ? cores : options.jobs, arguments.size());
  jobs = std::max<std::size_t>(1, platform::openFilesAvailable(jobs));
  // A scan reads ahead on a core of its own; with a scan on every core there
  // is none to spare, and reading ahead would only take turns with them.
  const auto recordings = static_cast<std::size_t>(std::count_if(
      arguments.begin(), arguments.end(),
      [](const std::string& argument) { return !argument.starts_with(kSummaryPrefix); }));
  const ReadAhead readAhead =
      std::min(jobs, recordings) >= cores ? ReadAhead::never : ReadAhead::automatic;
  std::atomic<std::size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;  // the first thread's, passed on once all stopped
  const auto work = [&] {
    for (std::size_t i = next++; i < arguments.size(); i = next++) {
      try {
        summaries[i] = loadInput(arguments[i], options, files, readAhead);
      } catch (const std::bad_alloc&) {
        next = arguments.size();
        const std::lock_guard<std::mutex> held(failureLock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(jobs - 1);
  for (std::size_t i = 1; i < jobs; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had (a limit on processes)
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  return summaries;
}

// Notes on standard error for what went wrong, and the exit status it calls for.
int reportProblems(const std::vector<const Summary*>& summaries, const StatsOptions& options,
                   std::string& notes) {
  int status = kExitClean;
  for (const Summary* summary : summaries) {
    if (summary->pooledOnReading > 0) {
      notes += "kumv-stats: " + terminalText(summary->source) + ": " +
               std::to_string(summary->pooledOnReading) +
               (summary->pooledOnReading == 1 ? " key" : " keys") + " beyond --max-groups " +
               std::to_string(options.maxGroups) + " pooled in the row 'other'\n";
    }
    for (const InputReport& input : summary->inputs) {
      // Names and problems reach the terminal written out, as in the text.
      const std::string where = terminalText(
          summary->source == input.name ? input.name : summary->source + ": " + input.name);
      if (input.status == InputStatus::unreadable) {
        notes += "kumv-stats: " + where + ": " + terminalText(input.problem) + "\n";
        status = kExitUnreadable;
      } else if (input.status == InputStatus::damaged) {
        notes += "kumv-stats: " + where + ": damaged: " + terminalText(input.problem) +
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

// The notes on the keys with rows in the inputs that the merge pooled, by
// why; the first ten split keys are named.
std::string mergeNotes(const StatsOptions& options, const std::string& merged,
                       const PooledByMerge& pooled) {
  const std::set<GroupKey> beyond(pooled.beyondLimit.begin(), pooled.beyondLimit.end());
  // A key pooled beyond the limit is split from any later row of it; it
  // is noted as beyond the limit.
  const auto notBeyond = [&beyond](const std::vector<GroupKey>& keys) {
    std::set<GroupKey> kept;
    for (const GroupKey& key : keys) {
      if (!beyond.contains(key)) kept.insert(key);
    }
    return kept;
  };
  std::string notes;
  const auto noteSplit = [&](const std::set<GroupKey>& keys, const std::string& why) {
    if (keys.empty()) return;
    constexpr std::size_t kNamed = 10;
    notes += merged + std::to_string(keys.size()) + (keys.size() == 1 ? " key" : " keys") +
             " pooled in the row 'other', as " + why + ":";
    std::size_t named = 0;
    for (const GroupKey& key : keys) {
      if (named++ == kNamed) break;
      notes += ' ' + keyText(options.grouping, key);
    }
    if (keys.size() > kNamed) notes += " and " + std::to_string(keys.size() - kNamed) + " more";
    notes += '\n';
  };
  const std::set<GroupKey> split = notBeyond(pooled.split);
  noteSplit(split, std::string("an input pooled some of ") + (split.size() == 1 ? "its" : "their") +
                       " events there");
  std::set<GroupKey> maybeSplit = notBeyond(pooled.maybeSplit);
  for (const GroupKey& key : split) maybeSplit.erase(key);
  noteSplit(maybeSplit, "an input that does not list the keys it pooled may have pooled some of " +
                            std::string(maybeSplit.size() == 1 ? "its" : "their") + " events");
  if (!beyond.empty()) {
    notes += merged + std::to_string(beyond.size()) + (beyond.size() == 1 ? " key" : " keys") +
             " beyond --max-groups " + std::to_string(options.maxGroups) +
             " pooled in the row 'other'\n";
  }
  return notes;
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
  std::vector<Summary> loaded = loadInputs(arguments, options, files);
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

  std::string notes;
  std::vector<const Summary*> all;
  for (const Summary& file : report.files) all.push_back(&file);
  for (const Summary& file : report.baselineFiles) all.push_back(&file);
  int status = reportProblems(all, options, notes);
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
  }
  if (!options.htmlPath.empty()) {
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
