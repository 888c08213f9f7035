// kumv-stats' page from a report of known figures: the "what changed" panel
// first, its changes largest first and the rest counted, the gate, the
// method; each field's forest plot with open ends as arrows; all escaped.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kumv_stats/output/html_report.h"

namespace kumv::stats {
namespace {

// An infinite end marks an interval as open; percentile() then clears bounded, and the page draws
// such ends as arrows.
constexpr double kOpen = std::numeric_limits<double>::infinity();

Summary run(const std::string& name) {
  Summary summary;
  summary.source = name;
  summary.inputs.push_back({});
  summary.inputs.back().name = name;
  summary.inputs.back().events = 1;  // a run counts only with events
  return summary;
}

// A field with the given count and both percentiles at 100.
FieldStatistics counted(std::uint64_t count) {
  FieldStatistics statistics;
  statistics.count = count;
  statistics.percentiles = {100, 100};
  return statistics;
}

PercentileComparison percentile(const char* name, std::uint32_t value, std::uint32_t baseline,
                                double low, double high, Verdict verdict) {
  PercentileComparison p;
  p.percentile = name;
  p.value = value;
  p.baseline = baseline;
  p.change.lowPercent = low;
  p.change.highPercent = high;
  p.change.bounded = std::isfinite(low) && std::isfinite(high);
  // The corrected p-value is 0.001 for a slower or faster verdict and 0.5 otherwise; the 0.5 shows
  // on the page as "p = 0.500 after correction".
  p.adjustedPValue = verdict == Verdict::slower || verdict == Verdict::faster ? 0.001 : 0.5;
  p.verdict = verdict;
  return p;
}

Comparison comparison(const char* group, const char* field, Verdict verdict,
                      std::vector<PercentileComparison> percentiles) {
  Comparison c;
  c.group = group;
  c.field = field;
  // Only a comparison without percentiles gets a value count of 0; evt=9 is the one such case, and
  // the page says of it "no events in the inputs".
  c.value = counted(percentiles.empty() ? 0 : 40);
  c.baseline = counted(40);
  c.percentiles = std::move(percentiles);
  // The first three shares print as 60.0% of pairs slower, 35.0% faster and 5.0% tied; the
  // corrected p prints as 0.020.
  c.rankSum = {0.6, 0.35, 0.05, 0.01};
  c.rankSumAdjustedPValue = 0.02;
  c.verdict = verdict;
  return c;
}

// Three runs against two, four comparisons of every kind, a gate failed.
Report knownReport() {
  Report report;
  report.options.percentiles = {"50", "99"};
  // Allows p50 to grow by 2%, shown on the page as "p50:2%".
  report.options.failIfSlower = {{"50", 2, "2"}};
  report.files = {run("a.mnv"), run("b.mnv"), run("c.mnv")};
  report.hasBaseline = true;
  report.baselineFiles = {run("x.mnv"), run("y.mnv")};
  // The baseline's inputs come from the first baseline file, so the panel names x.mnv "and 1
  // more".
  report.baseline.inputs = report.baselineFiles.front().inputs;
  report.method = ChangeMethod::runs;
  // Printed as "6 percentile comparisons corrected together".
  report.comparisonsMade = 6;
  // 110 against 100 is +10.0%, and 50 against 100 is -50.0%. The group "<b>&x" checks escaping,
  // and evt=2's p99 has a baseline of 0 with both ends open.
  report.comparisons = {
      comparison("evt=2", kDwellName, Verdict::slower,
                 {percentile("50", 110, 100, 5, 9, Verdict::slower),
                  percentile("99", 300, 0, -kOpen, kOpen, Verdict::notEnoughData)}),
      comparison("<b>&x", kMillName, Verdict::faster,
                 {percentile("50", 100, 100, -0.5, 0.5, Verdict::noMeaningfulChange),
                  percentile("99", 50, 100, -60, -40, Verdict::faster)}),
      comparison("evt=4", kDwellName, Verdict::noMeaningfulChange,
                 {percentile("50", 100, 100, -0.5, 0.5, Verdict::noMeaningfulChange),
                  percentile("99", 100, 100, -0.8, 0.9, Verdict::noMeaningfulChange)}),
      comparison("evt=9", kMillName, Verdict::notEnoughData, {}),
  };
  // evt=2's dwell p50 is at least +5.00%, past the +2% allowed, so the gate fails.
  report.gateFailures = {{"evt=2", kDwellName, "50", 2, 5}};
  return report;
}

// Returns the text from the first `from` up to the next `to`, keeping `from` and dropping `to`. It
// is empty when `from` is absent and runs to the end when `to` is absent.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find(to, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // Searching again from at + 1 counts overlapping matches too.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ChangePanel, ComesFirstWithTheChangesLargestFirstAndTheRestCounted) {
  const std::string page = htmlReport(knownReport());
  const std::size_t panel = page.find("<section class=\"panel\" id=\"what-changed\">");
  ASSERT_NE(panel, std::string::npos);
  // The panel must come before the first table and the first chart.
  EXPECT_LT(panel, page.find("<table"));
  EXPECT_LT(panel, page.find("<svg"));
  const std::string text = between(page, "<section class=\"panel\"", "</section>");
  // The ul literal asserts adjacency: the 50% fall sits directly before the 10% rise, so changes
  // are ordered by size, not by the report's order.
  for (const char* said :
       {"Against the baselines x.mnv and 1 more. Confidence level 95%; a change counts past the "
        "threshold of \u00B11%. 6 percentile comparisons corrected together (Holm). Method: "
        "runs, one value of each percentile per run (3 runs against 2 baseline runs).",
        "<strong>Gate --fail-if-slower p50:2% failed</strong> (exit status 4)",
        "<li>dwell, evt=2: p50 slower by at least +5.00%, past the +2% allowed</li>",
        // The fall of 40% at least comes before the rise of 5%.
        "<ul class=\"changes\">\n<li class=\"faster\"><strong>mill, &lt;b&gt;&amp;x: "
        "faster</strong>: p99 from 100 to 50: -50.0% (95% interval -60.0% to -40.0%). Over the "
        "whole distribution, an event is slower than a baseline event in 60.0% of pairs and "
        "faster in 35.0% (5.0% tied; rank-sum test p = 0.020 after correction).</li>\n"
        "<li class=\"slower\"><strong>dwell, evt=2: slower</strong>: p50 from 100 to 110: "
        "+10.0% (95% interval +5.00% to +9.00%).",
        "<p class=\"rest\">The other 2 comparisons of a field and group: 1 no meaningful change, "
        "1 nothing to compare.</p>"}) {
    EXPECT_NE(text.find(said), std::string::npos) << said << "\nin\n" << text;
  }
  // The raw group name never appears; only its escaped form does.
  EXPECT_EQ(page.find("<b>&x"), std::string::npos);
  // Without --all-changes the rest are counted, not listed.
  EXPECT_EQ(text.find("evt=4"), std::string::npos);

  Report all = knownReport();
  // With all changes listed, evt=4 and evt=9 show with their own classes; clearing the gate
  // failures turns the gate line into "passed".
  all.options.allChanges = true;
  all.gateFailures.clear();
  const std::string listed = between(htmlReport(all), "<section class=\"panel\"", "</section>");
  EXPECT_NE(listed.find("<p class=\"gate pass\">Gate --fail-if-slower p50:2%: passed.</p>"),
            std::string::npos);
  // A change of exactly 0 prints as "0%", without a sign or decimals.
  EXPECT_NE(listed.find("<li class=\"no-change\"><strong>dwell, evt=4: no meaningful "
                        "change</strong>: p50 from 100 to 100: 0% (95% interval -0.50% to "
                        "+0.50%); p99 from 100 to 100: 0%"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("<li class=\"unsure\"><strong>mill, evt=9: nothing to compare</strong>: "
                        "no events in the inputs.</li>"),
            std::string::npos)
      << listed;
}

TEST(ChangePanel, NoneWithoutABaselineRead) {
  Report report = knownReport();
  // An unreadable baseline input drops the panel even though hasBaseline stays true.
  report.baseline.inputs.front().status = InputStatus::unreadable;
  EXPECT_EQ(htmlReport(report).find("what-changed"), std::string::npos);
}

// Each field's forest plot draws its groups' percentiles, open ends as
// arrows, and names the groups it cannot draw.
TEST(ForestOnThePage, RowsPerGroupAndPercentileWithOpenEndsAsArrows) {
  const std::string page = htmlReport(knownReport());
  const std::string dwell =
      between(page, "<svg class=\"chart forest\" id=\"dwell-changes\"", "</svg>");
  const std::string mill =
      between(page, "<svg class=\"chart forest\" id=\"mill-changes\"", "</svg>");
  ASSERT_FALSE(dwell.empty());
  ASSERT_FALSE(mill.empty());
  // The rows sit between the rows group and the frame rectangle.
  const std::string dwellRows = between(dwell, "<g class=\"rows\">", "<rect class=\"frame\"");
  // Dwell has two comparisons with two percentiles each: evt=2's slower p50, evt=4's two unchanged
  // rows, and evt=2's p99.
  EXPECT_EQ(occurrences(dwellRows, "<g class=\"change "), 4u);
  EXPECT_EQ(occurrences(dwellRows, "<g class=\"change slower\">"), 1u);
  EXPECT_EQ(occurrences(dwellRows, "<g class=\"change no-change\">"), 2u);
  // evt=2's p99: open at both ends, from a baseline of 0, so no point.
  EXPECT_EQ(occurrences(dwellRows, "class=\"open-end\""), 2u);
  // That row has no point because its baseline is 0, which leaves three.
  EXPECT_EQ(occurrences(dwellRows, "<g class=\"point\""), 3u);
  EXPECT_NE(dwellRows.find(">+10.0% slower</text>"), std::string::npos);
  EXPECT_NE(dwellRows.find("<title>evt=2 p99 from 0 to 300: from 0 (95% interval open at both "
                           "ends); p = 0.500 after correction: not enough data to say</title>"),
            std::string::npos)
      << dwellRows;
  const std::string millRows = between(mill, "<g class=\"rows\">", "<rect class=\"frame\"");
  // Only the "<b>&x" comparison has rows; evt=9, without percentiles, is named in a note instead.
  EXPECT_EQ(occurrences(millRows, "<g class=\"change "), 2u);
  EXPECT_NE(millRows.find(">&lt;b&gt;&amp;x</text>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"note\">Nothing to compare: evt=9 (no events in the "
                      "inputs).</p>"),
            std::string::npos);
}

// A summary of groups evt=1.. with the given counts, each event's dwell
// and mill its group's number.
Summary grouped(const std::string& name, const std::vector<std::uint32_t>& counts) {
  // Group i gets key evt=i+1 and counts[i] copies of the value i+1 in both dwell and mill.
  Summary summary = run(name);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    GroupSummary group;
    group.key.values[0] = static_cast<std::int32_t>(i + 1);
    group.dwell.addRepeated(static_cast<std::uint32_t>(i + 1), counts[i]);
    group.mill.addRepeated(static_cast<std::uint32_t>(i + 1), counts[i]);
    summary.groups.push_back(std::move(group));
  }
  return summary;
}

// The report holds the page's lines, the ten largest groups in key order
// and the rest pooled, each beside its baseline; the page draws them as
// they are held, and computes none of its own.
TEST(PageCharts, TheReportHoldsTheLinesAndThePageDrawsThem) {
  Report report;
  report.options.grouping = {GroupField::evt};
  report.options.percentiles = {"50", "99"};
  // Twelve groups: evt=1 and evt=2 the smallest, pooled as the rest.
  report.files = {grouped("a.mnv", {1, 2, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39})};
  report.merged = report.files.front();
  report.hasBaseline = true;
  report.baselineFiles = {grouped("b.mnv", {5, 0, 7})};
  report.baseline = report.baselineFiles.front();
  buildPageCharts(report);

  const FieldCharts& dwell = report.charts.dwell;
  // 1 + 2 + 30 + ... + 39 = 348 events.
  EXPECT_EQ(dwell.whole.count(), 348u);
  // p50 is rank 174, which falls among the 35 eights (ranks 164 to 198); p99 is rank 345, among
  // the 39 twelves (ranks 310 to 348).
  EXPECT_EQ(dwell.wholePercentiles, (std::vector<std::uint32_t>{8, 12}));
  EXPECT_TRUE(dwell.hasBaseline);
  // The baseline's 5 + 0 + 7 events.
  EXPECT_EQ(dwell.baselineWhole.count(), 12u);
  struct Expected {
    LineRole role;
    std::size_t index;
    std::string name;
    std::size_t others;
    std::uint64_t count;
  };
  std::vector<Expected> expected;
  // The ten largest groups are evt=3 to evt=12, with counts 30 to 39, in key order.
  for (std::size_t i = 0; i < 10; ++i) {
    expected.push_back({LineRole::part, i, "evt=" + std::to_string(i + 3), 0, 30 + i});
    // Of these groups, only evt=3 has a baseline group, holding 7 events.
    if (i == 0) expected.push_back({LineRole::partBaseline, 0, "evt=3", 0, 7});
  }
  // Index 10 pools the two smallest groups: 1 + 2 events, against 5 + 0 in the baseline.
  expected.push_back({LineRole::part, 10, "", 2, 3});
  expected.push_back({LineRole::partBaseline, 10, "", 2, 5});
  expected.push_back({LineRole::combined, 0, "", 0, 348});
  expected.push_back({LineRole::baseline, 0, "", 0, 12});
  ASSERT_EQ(dwell.spectrum.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const SpectrumLine& line = dwell.spectrum[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(line.role, expected[i].role);
    EXPECT_EQ(line.index, expected[i].index);
    EXPECT_EQ(line.name, expected[i].name);
    EXPECT_EQ(line.others, expected[i].others);
    EXPECT_EQ(line.values.count(), expected[i].count);
  }

  // What the page draws comes from the report's charts alone.
  report.charts.dwell.whole.add(777'777);
  report.charts.dwell.wholePercentiles = {4'242, 4'343};
  report.charts.dwell.spectrum.front().name = "drawn as held";
  const std::string page = htmlReport(report);
  const std::string histogram =
      between(page, "<svg class=\"chart histogram\" id=\"dwell-histogram\"", "</svg>");
  EXPECT_NE(histogram.find("349 events"), std::string::npos);
  EXPECT_NE(histogram.find("to 777,777"), std::string::npos);
  EXPECT_NE(histogram.find("p50 4,242, p99 4,343"), std::string::npos);
  const std::string spectrum =
      between(page, "<svg class=\"chart spectrum\" id=\"dwell-spectrum\"", "</svg>");
  EXPECT_NE(spectrum.find("<title>drawn as held</title>"), std::string::npos);
  // Titles for the pooled baseline line, the combined line and the baseline line.
  EXPECT_NE(spectrum.find("<title>the other 2 groups, baseline</title>"), std::string::npos);
  EXPECT_NE(spectrum.find("<title>a.mnv, all groups</title>"), std::string::npos);
  EXPECT_NE(spectrum.find("<title>baseline b.mnv</title>"), std::string::npos);
}

}  // namespace
}  // namespace kumv::stats
