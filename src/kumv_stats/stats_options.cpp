/*
 * Turns kumv-stats' arguments into StatsOptions and a ParseOutcome. CLI11 takes the raw texts, and
 * the checks it cannot make follow: the comma lists of --by and --percentiles, the six event
 * selection options, --above, --confidence, --threshold and --fail-if-slower, limits that span
 * options, standard input named at most once, and an --html page that is neither an input, a
 * baseline nor standard output. The outcome holds help or version text to print, a usage error
 * with kExitUsage, or run set true. The order of the checks matters: --fail-if-slower is checked
 * against the percentile list only after applyLists has replaced and normalised that list.
 */
#include "kumv_stats/stats_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <sstream>

#include "kumv_stats/model/slowest_events.h"
#include "kumv_stats/model/window_series.h"
#include "platform/file_identity.h"

namespace kumv::stats {
namespace {

constexpr const char* kUsage = "Usage: kumv-stats [OPTIONS] FILE...\n";
// The form kumv-gen's version line has too: the program, the package, the version.
constexpr const char* kVersionLine = "kumv-stats (KUMV) " KUMV_VERSION;

// Always yields at least one part. Empty text gives one empty part, and "a,,b" gives "a", "", "b",
// so callers reject empty entries as bad names or numbers rather than skipping them.
std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // When no comma is left, comma is npos and npos - start still reaches past the end, so substr
    // takes the rest of the text.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// Whether `text` is a number above 0 and at most 100 but for having more
// than nine decimals, which no recording's ranks can tell apart.
bool hasTooManyDecimals(std::string_view text) {
  // Picks the error message after normalisePercentile has refused a text. Without a point there
  // are no decimals to have too many of.
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return false;
  std::string_view fraction = text.substr(point + 1);
  // A fraction that is not all digits, such as "5.x", is not a number at all, so the general
  // message applies.
  if (!std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // Trailing zeros count for nothing, so only a fraction still longer than nine digits can be the
  // reason.
  if (fraction.size() <= 9) return false;
  // The number lies above itself cut to nine decimals, so that cut must be
  // below 100; a cut of 0 is fine, the number being above it.
  std::string normal;
  // The cut keeps the point and nine decimals. "99.9999999999" cuts to "99.999999999", which is in
  // range, so the message blames the decimals. "100.0000000001" cuts to "100", so it is above 100
  // and gets the general message.
  if (normalisePercentile(text.substr(0, point + 10), normal)) return normal != "100";
  // The cut failed, because its whole part is out of range or the cut is 0. The whole part plus
  // ".000000001" is the smallest nine-decimal value above that cut. "0.00000000005" tries
  // "0.000000001", which passes; "101.5000000001" tries "101.000000001", which fails.
  return normalisePercentile(std::string(text.substr(0, point)) + ".000000001", normal);
}

// Turns the texts of --by and --percentiles into settings; the error names
// what is wrong.
bool applyLists(const std::string& by, bool byGiven, const std::string& percentiles,
                bool percentilesGiven, StatsOptions& options, std::string& error) {
  // An empty list given is an error, not the default.
  if (byGiven) {
    // Names are added to options.grouping in the order given, which is the order of the grouping.
    for (const std::string& name : splitCommas(by)) {
      GroupField field{};
      if (!parseFieldName(name, field)) {
        error = "--by: '" + name + "' is not one of evt, tid, prio";
        return false;
      }
      // A repeated name such as "evt,evt" is an error here, while a repeated percentile is dropped
      // quietly.
      if (std::find(options.grouping.begin(), options.grouping.end(), field) !=
          options.grouping.end()) {
        error = "--by: '" + name + "' is named twice";
        return false;
      }
      options.grouping.push_back(field);
    }
  }
  if (percentilesGiven) {
    // A given list replaces the five defaults rather than extending them.
    options.percentiles.clear();
    for (const std::string& text : splitCommas(percentiles)) {
      std::string normal;
      if (!normalisePercentile(text, normal)) {
        error = "--percentiles: '" + text + "' " +
                (hasTooManyDecimals(text) ? "has more than nine decimals"
                                          : "is not a number above 0 and at most 100");
        return false;
      }
      // Repeats are compared in normalised form, so "99.9,99.90" keeps one "99.9" at the first
      // one's place.
      if (std::find(options.percentiles.begin(), options.percentiles.end(), normal) ==
          options.percentiles.end()) {
        options.percentiles.push_back(normal);
      }
    }
  }
  return true;
}

// A decimal number without sign or exponent, with an optional '%' after
// it; `text` keeps it as given, without the '%'.
bool parseDecimal(std::string_view given, double& value, std::string& text) {
  // Only one '%' is removed; in "5%%" the second '%' then fails the digit test.
  if (given.ends_with('%')) given.remove_suffix(1);
  const std::size_t point = given.find('.');
  const std::string_view whole = given.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : given.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Digits are required before any point (".5" is refused) and after it ("5." is refused), with at
  // most 20 characters.
  if (whole.empty() || !digits(whole) || !digits(fraction) ||
      (point != std::string_view::npos && fraction.empty()) || given.size() > 20) {
    return false;
  }
  // The text stays as given, so "05.50" is kept as "05.50" while value becomes 5.5.
  text = std::string(given);
  std::istringstream stream{text};
  // The classic locale makes '.' the decimal point whatever the global locale is.
  stream.imbue(std::locale::classic());
  stream >> value;
  return !stream.fail();
}

bool parseConfidence(const std::string& given, double& level, std::string& text) {
  double percent = 0;
  // From 50 to 99.999 percent. "95" gives level 0.95, and confidenceText keeps "95" for output.
  if (!parseDecimal(given, percent, text) || percent < 50 || percent > 99.999) return false;
  level = percent / 100;
  return true;
}

bool parsePercentAmount(const std::string& given, double& percent, std::string& text) {
  // Zero is allowed, because no sign can be given; the only bound is the upper one.
  return parseDecimal(given, percent, text) && percent <= 1000;
}

// "p99:5%,p50:2%": each percentile once, and among those reported.
bool parseGate(const std::string& list, const std::vector<std::string>& percentiles,
               std::vector<GateRule>& rules, std::string& error) {
  for (const std::string& entry : splitCommas(list)) {
    const std::size_t colon = entry.find(':');
    std::string percentile = entry.substr(0, colon);
    // The leading 'p' is optional, so "99:5%" reads like "p99:5%".
    if (percentile.starts_with('p')) percentile.erase(0, 1);
    GateRule rule;
    // The colon test comes first, so substr(colon + 1) is never reached with npos. "p99.90:5%"
    // gives percentile "99.9", percent 5 and percentText "5".
    if (colon == std::string::npos || !normalisePercentile(percentile, rule.percentile) ||
        !parsePercentAmount(entry.substr(colon + 1), rule.percent, rule.percentText)) {
      error = "'" + entry + "' is not a percentile and the change it allows, as p99:5%";
      return false;
    }
    // Both sides are in normalised form, which is why the percentile list must already have been
    // through applyLists.
    if (std::find(percentiles.begin(), percentiles.end(), rule.percentile) == percentiles.end()) {
      error = "p" + rule.percentile + " is not among the percentiles reported (--percentiles)";
      return false;
    }
    // Duplicates are caught in normalised form, so "p99:1,p99.0:2" names p99 twice.
    for (const GateRule& earlier : rules) {
      if (earlier.percentile == rule.percentile) {
        error = "p" + rule.percentile + " is named twice";
        return false;
      }
    }
    rules.push_back(std::move(rule));
  }
  return true;
}

}  // namespace

bool normalisePercentile(std::string_view text, std::string& normal) {
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Refuses text with no digits at all, such as "" or ".". ".5" passes, with an empty whole part.
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) return false;
  // "5." is refused, as parseDecimal also refuses it.
  if (point != std::string_view::npos && fraction.empty()) return false;
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // Nine decimals are more than any recording's ranks can tell apart.
  if (whole.size() > 3 || fraction.size() > 9) return false;
  // After trimming, "099.900" has whole "99" and fraction "9". "0.000" is zero; "250" and "100.5"
  // are above 100; "1000" was already refused by length.
  const bool zero = whole.empty() && fraction.empty();
  const bool aboveHundred = whole.size() == 3 && (whole != "100" || !fraction.empty());
  if (zero || aboveHundred) return false;
  // An empty whole part becomes "0", so ".5" normalises to "0.5" and "99.900" to "99.9".
  normal = whole.empty() ? "0" : std::string(whole);
  if (!fraction.empty()) normal += "." + std::string(fraction);
  return true;
}

ParseOutcome parseStatsOptions(int argc, const char* const* argv, StatsOptions& options) {
  CLI::App app{
      "Statistics of the dwell and mill times in Monivex recordings: exact count, minimum, "
      "maximum, mean and standard deviation, and percentiles, per group and merged over every "
      "FILE.",
      "kumv-stats"};
  // On --version, app.parse throws CallForVersion, and the handler below writes kVersionLine
  // itself.
  app.set_version_flag("--version", kVersionLine);
  // On Windows CLI11 would take /PATH for an option; a file name is a file name.
  app.allow_windows_style_options(false);
  // Raw texts, parsed only after app.parse so that errors can quote them and some can be kept as
  // given.
  std::string by;
  std::string percentiles;
  std::string format = "text";
  // FILE is positional and required, so a line with only options fails in app.parse.
  app.add_option("FILE", options.inputs,
                 "A recording, - for standard input, or json:PATH for a summary written by "
                 "--format json (json:- reads one from standard input)")
      ->required();
  // Kept so that a repeated --by or --percentiles can be told to give one comma-separated list.
  const CLI::Option* byOption =
      app.add_option("--by", by,
                     "Group by event code, thread and/or priority: evt, tid, prio, "
                     "or several, comma-separated (evt,prio)")
          ->type_name("FIELDS");
  app.add_option("--max-groups", options.maxGroups,
                 "Keys beyond the first N are pooled in one row (default 1000)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}));
  const CLI::Option* percentilesOption =
      app.add_option("--percentiles", percentiles,
                     "Comma-separated percentiles (default 50,90,99,99.9,99.99)")
          ->type_name("LIST");
  app.add_option("--format", format,
                 "text (default), csv, json, or hgrm (the percentile distribution in "
                 "HdrHistogram's layout)")
      ->check(CLI::IsMember({"text", "csv", "json", "hgrm"}));
  // When the option is not given, jobs stays 0.
  app.add_option("--jobs,-j", options.jobs,
                 "Read up to N files at once (default: the number of cores available)")
      ->check(CLI::Range(1u, 256u));
  // May be given many times, one name each; allow_extra_args(false) stops an occurrence from
  // taking the arguments after its value, which stay FILEs.
  app.add_option("--baseline", options.baselines,
                 "A recording or json:PATH summary to compare with; give it once per run of "
                 "the baseline")
      ->type_name("FILE")
      ->allow_extra_args(false);
  std::string confidence;
  std::string threshold;
  std::string failIfSlower;
  app.add_option("--confidence", confidence,
                 "The confidence of the intervals and verdicts of a comparison, in percent "
                 "(default 95)")
      ->type_name("PCT");
  app.add_option("--threshold", threshold,
                 "The smallest change of a percentile that counts, in percent (default 1)")
      ->type_name("PCT");
  app.add_option("--fail-if-slower", failIfSlower,
                 "Exit with status 4 when any group's percentile got slower than allowed: "
                 "p99:5%,p50:2%")
      ->type_name("LIST");
  app.add_flag("--all-changes", options.allChanges,
               "List the verdict of every comparison, not only the changes");
  // One raw text per selection field, indexed in SelectField order.
  std::array<std::string, kSelectFields> selected;
  for (std::size_t f = 0; f < kSelectFields; ++f) {
    const auto field = static_cast<SelectField>(f);
    const std::string name(selectFieldName(field));
    // The first three fields in SelectField order (evt, tid, prio) take lists; stamp, dwell and
    // mill take bands.
    const bool list = f < 3;
    const char* band = field == SelectField::stamp ? "FROM:TO" : "MIN:MAX";
    app.add_option("--" + name, selected[f],
                   list ? "Only events whose " + name +
                              " is in LIST: values and ranges, comma-separated (3,5,10-20; "
                              "negatives as -5--1)"
                        : "Only events whose " + name + " lies in the band " + band +
                              ", both ends included; either may be left out (" +
                              (field == SelectField::stamp ? "100:" : "1000:") + ")")
        ->type_name(list ? "LIST" : band)
        ->allow_extra_args(false);
  }
  std::string above;
  app.add_option("--above", above,
                 "Count the events above V per field and group, and their share: one V for "
                 "both fields, or dwell=V,mill=W")
      ->type_name("V");
  app.add_option("--top", options.top,
                 "List the N slowest events of each group, by dwell and by mill time, with "
                 "where they are (with --by, N times --max-groups at most 1000000)")
      ->type_name("N")
      ->check(CLI::Range(std::uint32_t{1}, kMostSlowest));
  CLI::Option* intervalOption =
      app.add_option("--interval", options.interval,
                     "Also give the count, percentiles and maximum of each window of W stamps "
                     "(stamps k*W to (k+1)*W-1), per group")
          ->type_name("W")
          ->check(CLI::Range(std::uint64_t{1}, kLargestInterval));
  // needs() makes --max-windows without --interval a parse error.
  app.add_option("--max-windows", options.maxWindows,
                 "With --interval, fail past N windows, suggesting a W (default 10000)")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}))
      ->needs(intervalOption);
  CLI::Option* html = app.add_option("--html", options.htmlPath,
                                     "Also write an HTML page with charts and tables to FILE "
                                     "(standard output is unchanged)")
                          ->type_name("FILE");
  app.add_flag("--html-timestamp", options.htmlTimestamp,
               "Put the time the page was made on it (otherwise the same inputs give the same "
               "bytes)")
      ->needs(html);
  bool progressOn = false;
  bool progressOff = false;
  CLI::Option* progress = app.add_flag(
      "--progress", progressOn,
      "Show a line of progress on standard error while the inputs are read (by default only "
      "when standard error is a terminal, and after the first second)");
  // excludes() makes --progress with --no-progress a parse error, so at most one of the two flags
  // is set.
  app.add_flag("--no-progress", progressOff, "Never show the line of progress")->excludes(progress);

  ParseOutcome outcome;
  // Fills outcome with kExitUsage and the message plus usage, and returns it; run stays false.
  const auto usageError = [&outcome](const std::string& problem) {
    outcome.exitStatus = kExitUsage;
    outcome.standardError = "kumv-stats: " + problem + "\n" + kUsage +
                            "Try 'kumv-stats --help' for more information.\n";
    return outcome;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    outcome.standardOutput = app.help();
    outcome.shown = "the help";
    return outcome;
  } catch (const CLI::CallForAllHelp&) {
    outcome.standardOutput = app.help();
    outcome.shown = "the help";
    return outcome;
  } catch (const CLI::CallForVersion&) {
    outcome.standardOutput = std::string(kVersionLine) + "\n";
    outcome.shown = "the version";
    return outcome;
  } catch (const CLI::ParseError& error) {
    // The missing FILE is checked before the arguments nobody took; an
    // unknown option (-?) is what to tell first.
    // The "--" that ends the options stays among them, but is not unknown.
    const std::vector<std::string> remaining = app.remaining();
    // The first left-over argument that is not "--" is reported as unknown.
    const auto unknown = std::find_if(remaining.begin(), remaining.end(),
                                      [](const std::string& argument) { return argument != "--"; });
    if (unknown != remaining.end()) {
      return usageError("'" + *unknown + "' is not an option of kumv-stats");
    }
    // An option of one value given twice names the option, not a count.
    for (const CLI::Option* option : app.get_options()) {
      // get_type_size_max() > 0 leaves out flags, which take no value. "--by evt --by tid" gives
      // "--by is given more than once; give one comma-separated list".
      if (option->get_expected_max() == 1 && option->count() > 1 &&
          option->get_type_size_max() > 0) {
        return usageError(option->get_name() + " is given more than once" +
                          (option == percentilesOption || option == byOption
                               ? "; give one comma-separated list"
                               : ""));
      }
    }
    // Otherwise CLI11's own message is shown.
    return usageError(error.what());
  }
  std::string error;
  // app.count tells a given option from its default, so "--by ''" still reaches applyLists and
  // fails on the empty name.
  if (!applyLists(by, app.count("--by") > 0, percentiles, app.count("--percentiles") > 0, options,
                  error)) {
    outcome.exitStatus = kExitUsage;
    outcome.standardError =
        "kumv-stats: " + error + "\n" + kUsage + "Try 'kumv-stats --help' for more information.\n";
    return outcome;
  }
  for (std::size_t f = 0; f < kSelectFields; ++f) {
    const auto field = static_cast<SelectField>(f);
    const std::string name = "--" + std::string(selectFieldName(field));
    // Each given selection option adds its ranges to options.selection, and its error is named
    // with the option.
    if (app.count(name) > 0 && !parseSelectOption(field, selected[f], options.selection, error)) {
      std::string message = name;
      message += ": ";
      message += error;
      return usageError(message);
    }
  }
  if (app.count("--above") > 0 && !parseAbove(above, options.above, error)) {
    return usageError("--above: " + error);
  }
  // An empty name would be taken for no page or no baseline at all.
  if (app.count("--html") > 0 && options.htmlPath.empty()) {
    return usageError("--html: the name is empty");
  }
  // An empty name is refused for every --baseline given, not only the first.
  if (std::find(options.baselines.begin(), options.baselines.end(), "") !=
      options.baselines.end()) {
    return usageError("--baseline: the name is empty");
  }
  // When not given, the defaults 0.95 and "95" stay.
  if (app.count("--confidence") > 0 &&
      !parseConfidence(confidence, options.confidence, options.confidenceText)) {
    return usageError("--confidence: '" + confidence +
                      "' is not a percentage from 50 to 99.999 (95, 99)");
  }
  if (app.count("--threshold") > 0 &&
      !parsePercentAmount(threshold, options.threshold, options.thresholdText)) {
    return usageError("--threshold: '" + threshold +
                      "' is not a percentage from 0 to 1000 (1, 0.5%)");
  }
  // Needs the final percentile list from applyLists, and a --baseline to compare with.
  if (app.count("--fail-if-slower") > 0) {
    if (!parseGate(failIfSlower, options.percentiles, options.failIfSlower, error)) {
      return usageError("--fail-if-slower: " + error);
    }
    if (options.baselines.empty()) {
      return usageError("--fail-if-slower compares with a baseline: give --baseline");
    }
  }
  // The lists of every group together stay within a bound.
  if (options.top > 0 && !options.grouping.empty() &&
      std::uint64_t{options.top} * options.maxGroups > kMostSlowestKept) {
    // The product is taken in 64 bits, so a large --top times --max-groups cannot wrap. The bound
    // applies only with --by, because without it there is one group.
    return usageError("--top " + std::to_string(options.top) + " for each of --max-groups " +
                      std::to_string(options.maxGroups) + " groups keeps more than " +
                      std::to_string(kMostSlowestKept) +
                      " events; give a lower --top or --max-groups");
  }
  // Standard input can be read once.
  const auto readsStandardInput = [](const std::string& name) {
    // Both "-" and "json:-" read standard input.
    return name == "-" || name == std::string(kSummaryPrefix) + "-";
  };
  // Inputs and baselines are counted together, so "- --baseline json:-" is refused.
  auto fromStandardInput =
      std::count_if(options.inputs.begin(), options.inputs.end(), readsStandardInput);
  fromStandardInput +=
      std::count_if(options.baselines.begin(), options.baselines.end(), readsStandardInput);
  if (fromStandardInput > 1) {
    outcome.exitStatus = kExitUsage;
    outcome.standardError = std::string("kumv-stats: standard input is named more than once\n") +
                            kUsage + "Try 'kumv-stats --help' for more information.\n";
    return outcome;
  }
  // The page is written after the inputs are read: it must not replace one,
  // under whatever name (./, a link), nor the result on standard output.
  std::string htmlError;
  platform::FileIdentity page;
  // A page that does not yet exist cannot share a file with an input; only the name test below
  // applies then.
  const bool pageExists =
      !options.htmlPath.empty() && platform::identifyFile(options.htmlPath.c_str(), page);
  // A terminal or /dev/null takes the page and then the result in turn.
  const auto isPage = [&](const platform::FileIdentity& file) {
    // Character devices are left out, so a page on the terminal or /dev/null is not refused.
    return pageExists && !page.characterDevice && platform::sameFile(file, page);
  };
  platform::FileIdentity output;
  // "-" as the page's name is refused outright; otherwise standard output is compared with the
  // page by identity.
  if (options.htmlPath == "-" ||
      (platform::identifyStandardStream(platform::StandardStream::output, output) &&
       isPage(output))) {
    htmlError = "--html: standard output carries the --format result; name a file";
  }
  // Inputs come first, then baselines, so an index of at least inputs.size() marks a baseline.
  std::vector<std::string> read = options.inputs;
  read.insert(read.end(), options.baselines.begin(), options.baselines.end());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const std::string& input = read[i];
    const bool baseline = i >= options.inputs.size();
    const std::string path =
        input.starts_with(kSummaryPrefix) ? input.substr(kSummaryPrefix.size()) : input;
    // Skipped when there is no page, or for "json:" with an empty path.
    if (options.htmlPath.empty() || path.empty()) continue;
    platform::FileIdentity file;
    const bool found = path == "-"
                           ? platform::identifyStandardStream(platform::StandardStream::input, file)
                           : platform::identifyFile(path.c_str(), file);
    // Equal names clash even when the file is not there; identity also catches other names for the
    // same file. A later clash replaces the message of an earlier one.
    if (path == options.htmlPath || (found && isPage(file))) {
      htmlError =
          "--html: '" + options.htmlPath + (baseline ? "' is the baseline" : "' is an input");
    }
  }
  // All clashes give one message, naming the last input or baseline found.
  if (!htmlError.empty()) {
    outcome.exitStatus = kExitUsage;
    outcome.standardError = "kumv-stats: " + htmlError + "\n" + kUsage +
                            "Try 'kumv-stats --help' for more information.\n";
    return outcome;
  }
  // IsMember has already limited format to the four names, so the fallback is reached only for
  // "text".
  options.format = format == "csv"    ? OutputFormat::csv
                   : format == "json" ? OutputFormat::json
                   : format == "hgrm" ? OutputFormat::hgrm
                                      : OutputFormat::text;
  // The excludes() above keeps both flags from being set; automatic is used when neither is.
  options.progress = progressOn    ? StatsOptions::Progress::on
                     : progressOff ? StatsOptions::Progress::off
                                   : StatsOptions::Progress::automatic;
  // Only here is the outcome one to run, with every option checked.
  outcome.run = true;
  return outcome;
}

}  // namespace kumv::stats
