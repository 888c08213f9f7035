/*
 * Renders the slowest events of a run (--top N) as text tables, CSV rows, hand-written JSON, an
 * HTML table and chart marks. Each group of a Summary holds two ranked lists of SlowEvent, one for
 * dwell and one for mill. `summary.top` is the N the summary was made with, and `options.top` is
 * this run's N. JSON callers must build the input names once with slowestJsonNames and pass them
 * to slowestGroupJson for every group. The marks pool the merged summary's lists, re-rank them
 * across groups and keep the first N.
 */
#include "kumv_stats/output/slowest_output.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kumv_stats/output/selection_output.h"
#include "kumv_stats/output/text_helpers.h"

namespace kumv::stats {
namespace {

using json = nlohmann::ordered_json;

// An input index past the summary's inputs yields "?". The string is static so that the returned
// reference stays valid after the call.
const std::string& fileOf(const Summary& summary, const SlowEvent& event) {
  static const std::string unknown = "?";
  return event.input < summary.inputs.size() ? summary.inputs[event.input].name : unknown;
}

// The cells of one event after its rank and value: file, record, offset,
// and its six fields. Places are plain numbers, as KUMV and tools take them.
std::vector<std::string> eventCells(const Summary& summary, const SlowEvent& event) {
  // Nine cells in the order the headings list them after group, rank and value, so the file ends
  // up in column 3 of a full row. Only dwell and mill get thousands separators.
  return {fileOf(summary, event),      std::to_string(event.record), std::to_string(event.offset),
          std::to_string(event.stamp), std::to_string(event.tid),    std::to_string(event.evt),
          std::to_string(event.prio),  withThousands(event.dwell),   withThousands(event.mill)};
}

// Only the dwell count is checked; with no groups the result is false.
bool hasEvents(const Summary& summary) {
  return std::any_of(summary.groups.begin(), summary.groups.end(),
                     [](const GroupSummary& group) { return group.dwell.count() > 0; });
}

const std::vector<SlowEvent>& listOf(const GroupSummary& group, bool dwell) {
  return dwell ? group.slowest.dwell : group.slowest.mill;
}

// A row of columns `widths` wide, appended to `text`; the group and the
// file left, the rest right.
void appendAlignedRow(std::string& text, const std::vector<std::string>& row,
                      const std::vector<std::size_t>& widths) {
  // Each widths[i] must be at least row[i].size(), since pad is an unsigned difference; the width
  // pass in appendSlowestText guarantees this.
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) text += "  ";
    const std::size_t pad = widths[i] - row[i].size();
    // Group (0) and file (3) are padded after the text, the rest before it: a cell "12" in a
    // column 5 wide becomes "   12".
    const bool left = i == 0 || i == 3;
    if (!left) text.append(pad, ' ');
    text += row[i];
    if (left) text.append(pad, ' ');
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  text += '\n';
}

std::string dumped(const json& value) {
  // Compact output; invalid UTF-8 in a name is replaced rather than thrown on.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Each input's name as a cell, once per summary: a summary may list
// thousands of events in each of thousands of groups.
std::vector<std::string> namesOf(const Summary& summary,
                                 std::string (*cell)(const std::string& name)) {
  // Position i holds input i's cell, so an event's `input` indexes this vector directly.
  std::vector<std::string> names;
  names.reserve(summary.inputs.size());
  for (const InputReport& input : summary.inputs) names.push_back(cell(input.name));
  return names;
}

// An event's place and fields after its file, named, in the order JSON and
// CSV list them.
template <typename Take>
void eachEventNumber(const SlowEvent& e, const Take& take) {
  // The JSON keys and the CSV cells after the file both follow this order, so the CSV slowest
  // columns must match it.
  take("record", e.record);
  take("offset", e.offset);
  take("stamp", e.stamp);
  take("tid", e.tid);
  take("evt", e.evt);
  take("prio", e.prio);
  take("dwell", e.dwell);
  take("mill", e.mill);
}

// A list as JSON, written out as it goes rather than built as a tree.
void appendList(std::string& out, const std::vector<SlowEvent>& list,
                const std::vector<std::string>& names) {
  // Quoted, so a bad index still yields a JSON string.
  static const std::string unknown = "\"?\"";
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    const SlowEvent& e = list[i];
    if (i > 0) out += ',';
    out += R"({"input":)";
    out += std::to_string(e.input);
    out += R"(,"file":)";
    // Each name must already be JSON text (quoted and escaped), as slowestJsonNames gives it.
    out += e.input < names.size() ? names[e.input] : unknown;
    eachEventNumber(e, [&out](const char* key, auto value) {
      out += ",\"";
      out += key;
      out += "\":";
      out += std::to_string(value);
    });
    out += '}';
  }
  out += ']';
}

// One CSV row per event: for each group, the dwell list then the mill list, ranks counted from 1.
// File names are CSV-escaped once per summary, not once per event.
void addRows(std::string& out, const CsvColumns& columns, std::string_view scope,
             std::string_view input, const Summary& summary, const Report& report) {
  const std::vector<std::string> files =
      namesOf(summary, [](const std::string& name) { return csvField(name); });
  const std::string scopeCell = csvField(scope);
  const std::string inputCell = csvField(input);
  static const std::string unknown = "?";
  CsvRow row{out, columns};
  for (const GroupSummary& group : summary.groups) {
    const std::string name = csvField(groupName(report.options.grouping, group));
    for (const bool dwell : {true, false}) {
      const std::vector<SlowEvent>& list = listOf(group, dwell);
      for (std::size_t i = 0; i < list.size(); ++i) {
        const SlowEvent& e = list[i];
        addCell(row, scopeCell);
        addCell(row, inputCell);
        addCell(row, name);
        addCell(row, dwell ? kDwellName : kMillName);
        addSelectionCells(row, report.options);
        // Skips the columns of the other sections, so this row's rank and event cells land under
        // the slowest columns.
        skipTo(row, CsvSection::slowest);
        addCell(row, i + 1);
        addCell(row, e.input < files.size() ? files[e.input] : unknown);
        eachEventNumber(e, [&row](const char*, auto value) { addCell(row, value); });
        endRow(row);
      }
    }
  }
}

std::string htmlCell(const std::string& text, bool isText = false) {
  return (isText ? "<td class=\"text\">" : "<td>") + escapeMarkup(text) + "</td>";
}

}  // namespace

std::string slowEventPlace(const Summary& summary, const SlowEvent& event) {
  return fileOf(summary, event) + " record " + std::to_string(event.record) + " at byte offset " +
         std::to_string(event.offset);
}

void appendSlowestText(std::string& text, const Summary& summary, const StatsOptions& options) {
  // Nothing without --top in this run, or when the summary has no dwell values at all.
  if (options.top == 0 || !hasEvents(summary)) return;
  if (summary.top == 0) {
    // A merge has no lists when a summary merged in had none.
    text += summary.source.empty()
                ? "slowest events: not listed, as a summary merged here was made without --top\n"
                : "slowest events: not listed, as the summary was made without --top\n";
    return;
  }
  for (const bool dwell : {true, false}) {
    const char* field = dwell ? kDwellName : kMillName;
    // For example, top 1 reads "1 event per group at most".
    text += "slowest by " + std::string(field) + ", " + std::to_string(summary.top) +
            (summary.top == 1 ? " event" : " events") + " per group at most\n";
    // Twelve columns: group, rank, the field's value, then the nine event cells.
    const std::vector<std::string> heading{"group", "rank", field, "file", "record", "offset",
                                           "stamp", "tid",  "evt", "prio", "dwell",  "mill"};
    // Rows are made twice, for the widths and for the text, rather than
    // held: there may be millions.
    const auto eachRow = [&](const auto& take) {
      take(heading);
      for (const GroupSummary& group : summary.groups) {
        const std::string name = terminalText(groupName(options.grouping, group));
        const std::vector<SlowEvent>& list = listOf(group, dwell);
        for (std::size_t i = 0; i < list.size(); ++i) {
          std::vector<std::string> row{name, std::to_string(i + 1),
                                       withThousands(fieldValue(list[i], dwell))};
          for (std::string& cell : eventCells(summary, list[i])) row.push_back(std::move(cell));
          // The file name is passed through terminalText, as the group name is.
          row[3] = terminalText(row[3]);
          take(row);
        }
      }
    };
    // The first pass widens each column to its longest cell, heading included; the second writes
    // with those widths.
    std::vector<std::size_t> widths(heading.size(), 0);
    eachRow([&widths](const std::vector<std::string>& row) {
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    });
    eachRow([&](const std::vector<std::string>& row) { appendAlignedRow(text, row, widths); });
  }
}

void addSlowestCsv(std::string& csv, const CsvColumns& columns, const Report& report) {
  // Input rows come first. The merge follows only with more than one input, with an empty input
  // cell.
  if (report.options.top == 0) return;
  for (const Summary& file : report.files) {
    addRows(csv, columns, "slowest", file.source, file, report);
  }
  if (report.files.size() > 1) addRows(csv, columns, "slowest", "", report.merged, report);
  // Baseline rows appear only when a baseline was read.
  if (!baselineRead(report)) return;
  // With several baseline files, each gets its own rows and the merged baseline follows with an
  // empty input cell; a single baseline appears under its own source.
  if (report.baselineFiles.size() > 1) {
    for (const Summary& file : report.baselineFiles) {
      addRows(csv, columns, "baseline_slowest", file.source, file, report);
    }
    addRows(csv, columns, "baseline_slowest", "", report.baseline, report);
  } else {
    addRows(csv, columns, "baseline_slowest", report.baseline.source, report.baseline, report);
  }
}

std::string slowestTopJson(const Summary& summary) {
  // For example, top 5 gives `,"top":5`.
  return summary.top == 0 ? "" : R"(,"top":)" + std::to_string(summary.top);
}

std::vector<std::string> slowestJsonNames(const Summary& summary) {
  // Empty when the summary has no lists; slowestGroupJson then returns "" and never reads the
  // names.
  if (summary.top == 0) return {};
  return namesOf(summary, [](const std::string& name) { return dumped(json(name)); });
}

std::string slowestGroupJson(const GroupSummary& group, const Summary& summary,
                             const std::vector<std::string>& names) {
  if (summary.top == 0) return "";
  // Builds `,"slowest":{"dwell":[...],"mill":[...]}`.
  std::string out = R"(,"slowest":{"dwell":)";
  appendList(out, group.slowest.dwell, names);
  out += R"(,"mill":)";
  appendList(out, group.slowest.mill, names);
  return out + '}';
}

std::string slowestHtml(const Report& report, bool dwell) {
  // Only the merged summary is tabled on the page.
  const Summary& summary = report.merged;
  if (report.options.top == 0 || !hasEvents(summary)) return "";
  std::string html = "<h3>Slowest events</h3>\n";
  if (summary.top == 0) {
    return html + "<p>Not listed: a summary read was made without --top.</p>\n";
  }
  const char* field = dwell ? kDwellName : kMillName;
  std::string rows;
  for (const GroupSummary& group : summary.groups) {
    const std::string name = groupName(report.options.grouping, group);
    const std::vector<SlowEvent>& list = listOf(group, dwell);
    for (std::size_t i = 0; i < list.size(); ++i) {
      rows += "<tr>" + htmlCell(name, true) + htmlCell(std::to_string(i + 1)) +
              htmlCell(withThousands(fieldValue(list[i], dwell)));
      const std::vector<std::string> cells = eventCells(summary, list[i]);
      // Cell 0 is the file name, marked as text like the group.
      for (std::size_t c = 0; c < cells.size(); ++c) rows += htmlCell(cells[c], c == 0);
      rows += "</tr>\n";
    }
  }
  // The rows are built first; the explanation, the header and then the rows follow in that order.
  html += "<p>The " + std::to_string(summary.top) + " largest " + field +
          " times of each group, the earlier event first among equal times; record and byte "
          "offset as KUMV counts them (KUMV -D shows record n as the n-th record it reads).</p>\n";
  html += "<div class=\"scroll\"><table class=\"slowest\">\n<thead><tr>";
  const char* names[] = {"group", "rank", field, "file", "record", "offset",
                         "stamp", "tid",  "evt", "prio", "dwell",  "mill"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    html += std::string(i == 0 || i == 3 ? "<th class=\"text\">" : "<th>") + names[i] + "</th>";
  }
  return html + "</tr></thead>\n<tbody>\n" + rows + "</tbody>\n</table></div>\n";
}

namespace {

// Points into the merged summary's lists and groups, so a Listed is valid only while the report is
// unchanged.
struct Listed {
  const SlowEvent* event;
  const GroupSummary* group;
  std::size_t rank;
};

// The slowest N events of the merged summary's groups that `shown` takes, in
// rank order: the first N of their lists.
template <typename Shown>
std::vector<Listed> slowestListed(const Report& report, bool dwell, const Shown& shown) {
  const Summary& summary = report.merged;
  std::vector<Listed> all;
  for (const GroupSummary& group : summary.groups) {
    if (!shown(group)) continue;
    const std::vector<SlowEvent>& list = listOf(group, dwell);
    // The rank is the event's place within its own group's list.
    for (std::size_t i = 0; i < list.size(); ++i) all.push_back({&list[i], &group, i + 1});
  }
  // The sort is stable, so events that ranksBefore does not order keep group order and then list
  // order.
  std::stable_sort(all.begin(), all.end(), [dwell](const Listed& a, const Listed& b) {
    return ranksBefore(*a.event, *b.event, dwell);
  });
  // For example, 3 groups of 5 events with top 5 gather 15 entries and keep 5. When summary.top is
  // 0 the result is empty.
  if (all.size() > summary.top) all.resize(summary.top);
  return all;
}

// "evt=3 #2", or "1" without groups: the rank as the table gives it.
std::string rankText(const Report& report, const Listed& listed) {
  // Without grouping only the plain rank is shown, such as "1".
  if (report.options.grouping.empty()) return std::to_string(listed.rank);
  return groupName(report.options.grouping, *listed.group) + " #" + std::to_string(listed.rank);
}

// "#1: 4,679, a.mnv record 17 at byte offset 512": a mark's title.
std::string markTitle(const Report& report, const Listed& listed, bool dwell) {
  const std::string rank = rankText(report, listed);
  // Only the ungrouped rank gets a "#", since a grouped rank already has one after the group name.
  return (report.options.grouping.empty() ? "#" + rank : rank) + ": " +
         withThousands(fieldValue(*listed.event, dwell)) + ", " +
         slowEventPlace(report.merged, *listed.event);
}

}  // namespace

// Every group takes part; the result is empty when the merged summary was made without lists.
std::vector<EventMark> slowestMarks(const Report& report, bool dwell) {
  std::vector<EventMark> marks;
  for (const Listed& listed :
       slowestListed(report, dwell, [](const GroupSummary&) { return true; })) {
    marks.push_back({rankText(report, listed), fieldValue(*listed.event, dwell),
                     markTitle(report, listed, dwell)});
  }
  return marks;
}

std::vector<StampMark> slowestStampMarks(const Report& report, bool dwell,
                                         const std::vector<std::string>& groups) {
  std::vector<StampMark> marks;
  // Both this run and the merged summary need lists, or there are no marks.
  if (report.options.top == 0 || report.merged.top == 0) return marks;
  const auto shown = [&](const GroupSummary& group) {
    // Groups are matched by the same groupName text that the chart's lines carry.
    return groups.empty() || std::find(groups.begin(), groups.end(),
                                       groupName(report.options.grouping, group)) != groups.end();
  };
  for (const Listed& listed : slowestListed(report, dwell, shown)) {
    marks.push_back(
        {listed.event->stamp, fieldValue(*listed.event, dwell),
         markTitle(report, listed, dwell) + ", stamp " + std::to_string(listed.event->stamp)});
  }
  return marks;
}

std::string slowestNotes(const Report& report) {
  const std::uint32_t top = report.options.top;
  if (top == 0) return "";
  std::string notes;
  const auto note = [&](const Summary& file) {
    // Only summaries read as inputs (source starting with kSummaryPrefix) that have events and a
    // smaller N are noted. For example, this run at --top 10 and a file made with --top 5 reads
    // "made with --top 5, not --top 10 as this run; the lists where it is merged hold 5 events at
    // most".
    if (!file.source.starts_with(kSummaryPrefix) || !hasEvents(file) || file.top >= top) return;
    notes +=
        "kumv-stats: " + terminalText(file.source) + ": made " +
        (file.top == 0 ? std::string("without --top") : "with --top " + std::to_string(file.top)) +
        ", not --top " + std::to_string(top) + " as this run; " +
        (file.top == 0 ? std::string("no slowest events are listed where it is merged")
                       : "the lists where it is merged hold " + std::to_string(file.top) +
                             (file.top == 1 ? " event at most" : " events at most")) +
        '\n';
  };
  for (const Summary& file : report.files) note(file);
  // Baseline inputs are checked with the same rule as the run's own inputs.
  for (const Summary& file : report.baselineFiles) note(file);
  return notes;
}

}  // namespace kumv::stats
