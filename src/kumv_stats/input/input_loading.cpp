#include "kumv_stats/input/input_loading.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "kumv_stats/input/summarise_recording.h"
#include "kumv_stats/input/summary_reading.h"
#include "kumv_stats/output/text_helpers.h"
#include "platform/open_file_limit.h"
#include "platform/processor_count.h"
#include "platform/standard_input.h"

namespace kumv::stats {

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
static bool readSummaryFile(const platform::FileApi& files, const std::string& path,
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

// Why a summary made with another --interval (or none) is refused.
static std::string otherInterval(std::uint64_t made, std::uint64_t asked) {
  const auto text = [](std::uint64_t interval) {
    return interval == 0 ? std::string("no --interval") : "--interval " + std::to_string(interval);
  };
  return "made with " + text(made) + ", not " + text(asked) +
         " as this run; summaries of different intervals do not merge";
}

// Why a summary made with another selection or other --above limits than
// this run's cannot be merged into it; "" when it can. Without --above in
// this run its counts above are dropped.
static std::string otherMaking(Summary& summary, const StatsOptions& options) {
  const std::string selection = selectionText(options.selection);
  if (summary.selection != selection) {
    const std::string made =
        "made with " + (summary.selection.empty() ? "no selection" : summary.selection);
    return made +
           (selection.empty() ? "; this run has no selection"
                              : ", not " + selection + " as this run") +
           "; summaries of different selections do not merge";
  }
  if (!options.above.any()) {
    for (GroupSummary& group : summary.groups) group.above = {};
    summary.aboveLimits = {};
  } else if (!(summary.aboveLimits == options.above)) {
    const auto shown = [](const AboveLimits& limits) {
      return limits.any() ? "--above " + aboveText(limits) : std::string("no --above");
    };
    return "made with " + shown(summary.aboveLimits) + ", not " + shown(options.above) +
           " as this run; its counts above the limit are not this run's";
  }
  return "";
}

// A summary's lists of slowest events as this run lists them: none without
// --top, at most N with it. A summary made with a smaller N keeps its own
// (the merge then lists that many).
static void limitSlowest(Summary& summary, std::uint32_t top) {
  if (summary.top <= top) return;
  for (GroupSummary& group : summary.groups) cutSlowest(group.slowest, top);
  summary.top = top;
}

// A summary of one input that could not be read, and so holds no events.
static bool notRead(const Summary& summary) {
  return summary.groups.empty() && summary.inputs.size() == 1 &&
         summary.inputs.front().status == InputStatus::unreadable;
}

// Gives a summary without events the lists and windows of the run, so that
// it says what it was made with and reads back into a run like this one.
static void madeAsRun(Summary& summary, const StatsOptions& options) {
  summary.top = options.top;
  summary.windows.interval = options.interval;
  summary.windows.percentiles =
      options.interval > 0 ? options.percentiles : std::vector<std::string>{};
}

ScanSettings scanSettings(const StatsOptions& options) {
  ScanSettings settings;
  settings.grouping = options.grouping;
  settings.maxGroups = options.maxGroups;
  settings.selection = options.selection;
  settings.above = options.above;
  settings.detailed = options.selection.any() || options.above.any();
  if (options.interval > 0) {
    settings.detailed = true;
    settings.windows = {options.interval, options.maxWindows, options.percentiles};
  }
  settings.top = options.top;
  settings.detailed = settings.detailed || options.top > 0;
  return settings;
}

// Every input of the run is of its selection and limits, one not read too.
static void ofTheRun(Summary& summary, const StatsOptions& options) {
  summary.selection = selectionText(options.selection);
  summary.aboveLimits = options.above;
  if (notRead(summary)) madeAsRun(summary, options);
}

Summary loadRecording(const std::string& name, const StatsOptions& options, BlockReader& reader) {
  Summary summary = summariseReader(name, scanSettings(options), reader);
  summary.source = name;
  ofTheRun(summary, options);
  return summary;
}

static Summary loadInput(const std::string& argument, const StatsOptions& options,
                         const platform::FileApi& files, ReadAhead readAhead,
                         std::atomic<std::uint64_t>* bytesRead) {
  if (argument.starts_with(kSummaryPrefix)) {
    const std::string path = argument.substr(kSummaryPrefix.size());
    std::string problem;
    Summary summary;
    if (!readSummaryFile(files, path, options.grouping, summary, problem)) {
      return unreadable(argument, problem);
    }
    if (std::string other = otherMaking(summary, options); !other.empty()) {
      return unreadable(argument, std::move(other));
    }
    summary.source = argument;
    if (summary.windows.interval != options.interval && options.interval > 0) {
      return unreadable(argument, otherInterval(summary.windows.interval, options.interval));
    }
    if (options.interval == 0) summary.windows = {};
    adoptPercentiles(summary.windows, options.percentiles);
    limitSlowest(summary, options.top);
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
  const ScanSettings settings = scanSettings(options);
  Summary summary = summariseRecording(
      argument, settings, files, ReadSettings{ReadSettings::kBlockSize, readAhead, bytesRead});
  summary.source = argument;
  return summary;
}

// Reads the inputs, up to `jobs` at once; the results keep the order of the
// arguments whatever order the reads finish in. No more inputs are open at
// once than the process may open files, and a thread the system will not
// give is done without: this thread reads too. Memory running out in any
// thread stops them all and is passed on.
std::vector<Summary> loadInputs(const std::vector<std::string>& arguments,
                                const StatsOptions& options, const platform::FileApi& files,
                                std::atomic<std::uint64_t>* bytesRead) {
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
        summaries[i] = loadInput(arguments[i], options, files, readAhead, bytesRead);
        ofTheRun(summaries[i], options);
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

}  // namespace kumv::stats
