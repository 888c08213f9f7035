#!/usr/bin/env python3
"""kumv-stats' HTML page in a real browser: headless Chromium, driven through
chromedriver's HTTP interface, opens each page from a file and the test reads
what it shows back from the rendered page against kumv-stats' own JSON:

- no console message of error level, no request but the page itself, no
  script, no page wider than a 1280-pixel window;
- every chart an image with a title and a description;
- each histogram: its bars, one by one (range and count), against the bucket
  counts grouped eight to a doubling; bars placed on the value axis where
  the tick labels say, as high as their share per doubling says; the
  percentile marks' values, each inside the bar of its value, each label
  clear of the other labels and marks' lines;
- every text of a chart inside the chart;
- each spectrum: its lines and legend entries (the ten largest groups and
  the rest, or the inputs, and the baseline), every marker's value, the
  markers of 50, 90, 99, 99.9 and 99.99 equally spaced under their ticks,
  and every marker at the height the value axis gives its value;
- with --interval, each field over the recording: a line for the maximum
  and each percentile (with --by, each group's highest percentile), every
  window's figure where the linear Stamp axis and the value axis put it,
  each line cut where a window's percentiles are not known, and with --top
  the slowest events ringed at their Stamp and value;
- tick labels round, with thousands separators, on a logarithmic scale;
- the statistics tables cell by cell against the text format (of a
  selection too, with the counts above an --above limit), and the changes
  against the JSON;
- with a baseline: the "what changed" panel the first content after the
  heading, above every table and chart, with the level, the threshold, the
  number of comparisons corrected together and the method, one entry or
  count for each comparison; each field's forest plot with a row for each
  group and percentile compared, its values as the JSON gives them, its
  interval drawn where the axis puts the ends it states, an open end (or
  one past the axis) as a bar to the plot's edge with an arrowhead there,
  lines at 0 and at the threshold;
- in every spectrum no two lines share colour and dash, the groups' lines
  in key order, each beside its baseline's; in every chart no text over a
  marker.

Doctored copies of a real page (one that fetches, one whose charts are gone,
one with a bar missing, one with a wrong percentile, and of a page with a
baseline one with an arrow missing, one whose panel comes after the tables,
one with a line's colour repeated) must each fail the same checks, so that
a page that renders empty or wrong cannot pass.

Run: html_in_browser.py KUMV_STATS EXAMPLES_DIR. Without chromium and
chromedriver (or the programs that KUMV_CHROMIUM and KUMV_CHROMEDRIVER name)
it fails, naming tools/install_test_packages.sh, which installs them with
everything else the tests need.
"""
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from fractions import Fraction

FIELDS = ("dwell", "mill")
EQUAL_SPACED = ("50", "90", "99", "99.9", "99.99")
BROWSER_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--window-size=1280,1000",
]


# --- the browser ---

class Browser:
    """One chromedriver and one Chromium session, ended by close()."""

    def __init__(self, driver, chromium, profile):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        # A process group of its own, so that close() ends the browser too.
        self.process = subprocess.Popen(
            [driver, f"--port={port}"], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self.base = f"http://127.0.0.1:{port}"
        self.session = None
        for _ in range(200):
            try:
                if self.call("GET", "/status")["value"].get("ready"):
                    break
            except OSError:
                pass
            time.sleep(0.1)
        answer = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {
                "binary": chromium,
                "args": BROWSER_FLAGS + [f"--user-data-dir={profile}"]},
            "goog:loggingPrefs": {"browser": "ALL", "performance": "ALL"},
        }}})
        if "sessionId" not in answer.get("value", {}):
            raise RuntimeError(f"no browser session: {answer}")
        self.session = answer["value"]["sessionId"]

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=120) as response:
                return json.loads(response.read())
        except urllib.error.HTTPError as error:
            return json.loads(error.read())

    def command(self, method, path, body=None):
        answer = self.call(method, f"/session/{self.session}{path}", body)
        value = answer.get("value")
        if isinstance(value, dict) and "error" in value:
            raise RuntimeError(f"{path}: {value['error']}: {value.get('message', '')[:300]}")
        return value

    def logs(self, kind):
        return self.command("POST", "/se/log", {"type": kind})

    def open(self, url):
        """Opens a page and answers (console entries, requested URLs)."""
        self.command("POST", "/url", {"url": "about:blank"})
        self.logs("browser")
        self.logs("performance")
        self.command("POST", "/url", {"url": url})
        console = self.logs("browser")
        requests = []
        for entry in self.logs("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                requests.append(message["params"]["request"]["url"])
        return console, requests

    def run(self, script):
        return self.command("POST", "/execute/sync", {"script": script, "args": []})

    def close(self):
        try:
            if self.session:
                self.call("DELETE", f"/session/{self.session}")
        finally:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.process.wait()


# What the page shows, read from the rendered document. Positions are the
# browser's, in CSS pixels of the 1280-pixel window.
READ_PAGE = r"""
const box = e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
const texts = (root, selector) => [...root.querySelectorAll(selector)].map(e => e.textContent);
const ticks = (svg, axis) => [...svg.querySelectorAll(`g.${axis} g.tick`)].map(t => {
  const line = box(t.querySelector('line'));
  return {label: t.querySelector('text').textContent,
          at: axis === 'x-axis' ? line[0] : line[1]};
});
const rows = table => table ? [...table.querySelectorAll('tbody tr')].map(
  r => [...r.cells].map(c => c.textContent)) : null;
const markerBoxes = svg => [...svg.querySelectorAll(
  'g.marker > :last-child, g.point > *, g.legend-entry > g > *')].map(box);
const panel = document.getElementById('what-changed');
const page = {
  title: document.title,
  panel: panel && {
    afterHeader: !!document.querySelector('header') &&
                 document.querySelector('header').nextElementSibling === panel,
    top: box(panel)[1],
    how: panel.querySelector('p.how') ? panel.querySelector('p.how').textContent : '',
    changes: texts(panel, 'ul.changes > li'),
    rest: panel.querySelector('p.rest') ? panel.querySelector('p.rest').textContent : '',
    none: !!panel.querySelector('p.none'),
    gate: panel.querySelector('.gate') ? panel.querySelector('.gate').textContent : null,
    gateFailures: panel.querySelectorAll('.gate.fail li').length,
    listed: texts(panel, 'ul.rest > li')},
  firstTableOrChart: Math.min(...[...document.querySelectorAll('table, svg')].map(e => box(e)[1])),
  heading: document.querySelector('h1') ? document.querySelector('h1').textContent : '',
  scripts: document.querySelectorAll('script').length,
  width: document.documentElement.scrollWidth, window: window.innerWidth,
  inputs: rows(document.querySelector('table.inputs')),
  charts: [...document.querySelectorAll('svg.chart')].map(svg => ({
    id: svg.id, kind: svg.getAttribute('class'), role: svg.getAttribute('role'), size: box(svg),
    texts: [...svg.querySelectorAll('text')].map(t => ({text: t.textContent, box: box(t)})),
    markers: markerBoxes(svg),
    labels: (svg.getAttribute('aria-labelledby') || '').split(' ').map(
      id => document.getElementById(id) ? document.getElementById(id).textContent : '')})),
  fields: {},
};
for (const field of ['dwell', 'mill']) {
  const section = document.getElementById(field);
  const histogram = document.getElementById(field + '-histogram');
  const spectrum = document.getElementById(field + '-spectrum');
  const forest = document.getElementById(field + '-changes');
  const stamps = document.getElementById(field + '-windows');
  page.fields[field] = {
    present: !!section,
    statistics: section ? rows(section.querySelector('table.statistics')) : null,
    changes: section ? rows(section.querySelector('table.changes')) : null,
    forest: forest && {
      frame: box(forest.querySelector('rect.frame')),
      x: ticks(forest, 'x-axis'),
      zero: [...forest.querySelectorAll('g.zero line')].map(l => box(l)[0]),
      threshold: [...forest.querySelectorAll('g.threshold line')].map(l => box(l)[0]),
      rows: [...forest.querySelectorAll('g.change')].map(g => ({
        kind: g.getAttribute('class').split(' ')[1],
        title: g.querySelector('title').textContent,
        line: box(g.querySelector('line.interval')),
        arrows: [...g.querySelectorAll('path.open-end')].map(box),
        point: g.querySelector('g.point') ? box(g.querySelector('g.point > *')) : null})),
    },
    histogram: histogram && {
      frame: box(histogram.querySelector('rect.frame')),
      bars: [...histogram.querySelectorAll('rect.bar')].map(
        b => ({box: box(b), title: b.querySelector('title').textContent})),
      marks: [...histogram.querySelectorAll('g.mark')].map(
        m => ({label: m.querySelector('text').textContent, x: box(m.querySelector('line'))[0],
               line: box(m.querySelector('line')), box: box(m.querySelector('text'))})),
      x: ticks(histogram, 'x-axis'), y: ticks(histogram, 'y-axis'),
      legend: texts(histogram, 'g.legend-entry > title'),
    },
    stamps: stamps && {
      frame: box(stamps.querySelector('rect.frame')),
      x: ticks(stamps, 'x-axis'), y: ticks(stamps, 'y-axis'),
      marks: [...stamps.querySelectorAll('g.marked-point')].map(g => {
        const b = box(g.querySelector('circle'));
        return {title: g.querySelector('title').textContent, at: [b[0] + b[2] / 2, b[1] + b[3] / 2]};
      }),
      lines: [...stamps.querySelectorAll('g.series')].map(g => ({
        label: g.querySelector(':scope > title').textContent,
        segments: [...g.querySelectorAll('polyline')].map(line => {
          const ctm = line.getScreenCTM();
          return [...Array(line.points.numberOfItems).keys()].map(i => {
            const q = line.points.getItem(i).matrixTransform(ctm);
            return [q.x, q.y];
          });
        })})),
    },
    spectrum: spectrum && {
      frame: box(spectrum.querySelector('rect.frame')),
      lines: [...spectrum.querySelectorAll('g.series')].map(g => ({
        label: g.querySelector(':scope > title').textContent,
        box: box(g.querySelector('polyline')),
        stroke: getComputedStyle(g.querySelector('polyline')).stroke,
        dash: getComputedStyle(g.querySelector('polyline')).strokeDasharray,
        points: g.querySelector('polyline').points.numberOfItems,
        markers: [...g.querySelectorAll('g.marker')].map(m => {
          const b = box(m.lastElementChild);
          return {title: m.querySelector('title').textContent,
                  x: b[0] + b[2] / 2, y: b[1] + b[3] / 2};
        })})),
      x: ticks(spectrum, 'x-axis'), y: ticks(spectrum, 'y-axis'),
      legend: texts(spectrum, 'g.legend-entry > title'),
    },
  };
}
return page;
"""


# --- what the page should show, from kumv-stats' JSON ---

def thousands(n):
    return f"{n:,}"


def bucket_low(index):
    if index < 2048:
        return index
    e = 11 + (index - 2048) // 512
    return (512 + (index - 2048) % 512) << (e - 9)


def bucket_width(index):
    return 1 if index < 2048 else 1 << (2 + (index - 2048) // 512)


class Values:
    """A distribution as the JSON's state gives it: buckets, count, min, max."""

    def __init__(self, states=()):
        self.buckets = {}
        self.count = 0
        self.min = None
        self.max = None
        for state in states:
            self.add(state)

    def add(self, state):
        if not state or state["count"] == 0:
            return
        for index, n in state["buckets"]:
            self.buckets[index] = self.buckets.get(index, 0) + n
        self.count += state["count"]
        self.min = state["min"] if self.min is None else min(self.min, state["min"])
        self.max = state["max"] if self.max is None else max(self.max, state["max"])

    def at_percentile(self, percentile):
        """Nearest rank, the rank's bucket middle kept within [min, max]."""
        rank = max(1, math.ceil(Fraction(percentile) * self.count / 100))
        if rank <= 1:
            return self.min
        if rank >= self.count:
            return self.max
        below = 0
        for index in sorted(self.buckets):
            below += self.buckets[index]
            if below >= rank:
                middle = bucket_low(index) + bucket_width(index) // 2
                return min(max(middle, self.min), self.max)
        return self.max

    def bars(self):
        """(low, high, count): one bar a value below 8, eight a doubling above."""
        bars = {}
        for index, n in self.buckets.items():
            value = bucket_low(index)
            if value < 8:
                low, high = value, value
            else:
                step = 1 << (value.bit_length() - 4)
                low = value // step * step
                high = low + step - 1
            bars[(low, high)] = bars.get((low, high), 0) + n
        return sorted((low, high, n) for (low, high), n in bars.items())


def state_of(group, field):
    return group[field]["state"]


def whole_of(summary, field):
    return Values(state_of(group, field) for group in summary["groups"])


def baseline_label(document, case):
    """The baseline's lines and rows: its file's name, or the merge of several."""
    return ("baseline " + document["baseline"]["source"] if case["baselines"] == 1
            else "all baselines")


def expected_lines(document, field, case):
    """(label, Values) of each spectrum line, in the page's order."""
    lines = []
    files = document["files"]
    whole_label = files[0]["source"] if len(files) == 1 else "all inputs"
    compared = "comparison" in document
    if document["grouping"]:
        groups = [g for g in document["merged"]["groups"]
                  if not g["pooled"] and g[field]["count"] > 0]
        groups.sort(key=lambda g: -g[field]["count"])  # stable: key order within a size
        # The ten largest, drawn in key order: the order of the summary's rows.
        order = {id(g): i for i, g in enumerate(document["merged"]["groups"])}
        shown = sorted(groups[:10], key=lambda g: order[id(g)])
        base_groups = document["baseline"]["groups"] if compared else []
        base_shown = []
        for group in shown:
            lines.append((group["group"], Values([state_of(group, field)])))
            base = [b for b in base_groups if not b["pooled"] and b["group"] == group["group"]]
            if base:
                lines.append((group["group"] + ", baseline", Values([state_of(base[0], field)])))
                base_shown.append(id(base[0]))
        rest = groups[10:]
        pooled = [g for g in document["merged"]["groups"] if g["pooled"]]
        values = Values(state_of(g, field) for g in rest + pooled)
        label = "the other groups" if pooled else f"the other {thousands(len(rest))} groups"
        if values.count:
            lines.append((label, values))
        if compared:
            base_rest = Values(state_of(b, field) for b in base_groups if id(b) not in base_shown)
            if not rest and not pooled:
                label = "the other groups"
            lines.append((label + ", baseline", base_rest))
            lines.append((whole_label + ", all groups", whole_of(document["merged"], field)))
    elif len(files) == 1:
        lines.append((whole_label, whole_of(files[0], field)))
    else:
        shown = [f for f in files if whole_of(f, field).count][:10]
        for summary in shown:
            lines.append((summary["source"], whole_of(summary, field)))
        rest = [f for f in files if whole_of(f, field).count][10:]
        if rest:
            lines.append((f"the other {thousands(len(rest))} inputs",
                          Values(state_of(g, field) for f in rest for g in f["groups"])))
        lines.append((whole_label, whole_of(document["merged"], field)))
    if "baseline" in document:
        lines.append((baseline_label(document, case), whole_of(document["baseline"], field)))
    return [(label, values) for label, values in lines if values.count]


def text_tables(text):
    """The text format's tables: {section title: [rows as cell lists]}, with
    the change table under 'change from the baseline'. With --above, a row
    of a field with a limit ends with the events above it and their share,
    as the page's table has them."""
    tables = {}
    for block in text.split("\n\n"):
        lines = block.splitlines()
        if not lines:
            continue
        if lines[0] == "change from the baseline":
            tables["change"] = [line.split() for line in lines[2:]]
            continue
        title = re.match(r"^(.*?): [\d,]+ bytes, ", lines[0])
        if not title:
            continue
        body = [line for line in lines[1:]
                if not line.startswith("  ") and not line.startswith("selected by ")]
        above = next((i for i, line in enumerate(body) if line.startswith("events above ")),
                     len(body))
        rows = [line.split() for line in body[1:above]]
        # field, group, limit, count, above, share: by field and group.
        counts = {(r[0], r[1]): r[4:6] for r in (line.split() for line in body[above + 2:])}
        tables[title.group(1)] = [row + counts.get((row[0], row[1]), []) for row in rows]
    return tables


# --- the checks ---

def log_fit(points):
    """Position = a + b * log10(value), fitted through the outermost points."""
    (v0, p0), (v1, p1) = points[0], points[-1]
    slope = (p1 - p0) / (math.log10(v1) - math.log10(v0))
    return lambda value: p0 + slope * (math.log10(value) - math.log10(v0))


def check_value_ticks(ticks, problems, where):
    """Round labels with thousands separators on a logarithmic scale; answers
    (fit of the scale, position of 0 or None)."""
    zero = None
    points = []
    for tick in ticks:
        if tick["label"] == "0":
            zero = tick["at"]
            continue
        if not re.fullmatch(r"[1-9]\d{0,2}(,\d{3})*", tick["label"]):
            problems.append(f"{where}: tick label {tick['label']!r} lacks its separators")
            continue
        points.append((int(tick["label"].replace(",", "")), tick["at"]))
    # Round: each one digit and zeros (200, 500, 1,000), or even steps of
    # 1, 2 or 5 times a power of ten, each a multiple of the step (950, 1,000).
    values = [v for v, _ in points]
    if not all(len(str(v).rstrip("0")) == 1 for v in values):
        steps = {b - a for a, b in zip(values, values[1:])}
        step = steps.pop() if len(steps) == 1 else 0
        if not step or str(step).rstrip("0") not in ("1", "2", "5") or any(v % step for v in values):
            problems.append(f"{where}: ticks {values} are not round values")
    if len(points) < 2:
        problems.append(f"{where}: fewer than two value ticks: {ticks}")
        return None, zero
    if [v for v, _ in points] != sorted(v for v, _ in points):
        problems.append(f"{where}: ticks out of order")
    fit = log_fit(points)
    for value, at in points:
        if abs(fit(value) - at) > 1.5:
            problems.append(f"{where}: tick {value} at {at:.1f}, not on the log scale ({fit(value):.1f})")
    return fit, zero


def check_histogram(chart, whole, percentiles, legend, problems, where):
    if not chart:
        problems.append(f"{where}: no histogram")
        return
    expected = whole.bars()
    shown = []
    for bar in chart["bars"]:
        match = re.fullmatch(r"([\d,]+)(?: to ([\d,]+))?: ([\d,]+) events \(.*\)", bar["title"])
        if not match:
            problems.append(f"{where}: bar title {bar['title']!r}")
            continue
        low = int(match.group(1).replace(",", ""))
        high = int((match.group(2) or match.group(1)).replace(",", ""))
        shown.append((low, high, int(match.group(3).replace(",", ""))))
    if shown != expected:
        problems.append(f"{where}: {len(shown)} bars {shown[:4]}..., expected {len(expected)} "
                        f"{expected[:4]}...")
    if sum(n for _, _, n in shown) != whole.count:
        problems.append(f"{where}: the bars hold {sum(n for _, _, n in shown)} events, "
                        f"not {whole.count}")

    left, top, width, height = chart["frame"]
    fit, _ = check_value_ticks(chart["x"], problems, where + " value axis")
    for tick in chart["y"]:
        if not re.fullmatch(r"(0|[1-9]\d*|\d+\.\d*[1-9])%", tick["label"]):
            problems.append(f"{where}: share tick label {tick['label']!r}")
    shares = [float(t["label"].rstrip("%")) for t in chart["y"]]
    if not shares or shares[0] != 0:
        problems.append(f"{where}: share axis {shares}")
        return
    rendered = []
    for bar, (low, high, n) in zip(chart["bars"], shown):
        x, y, w, h = bar["box"]
        if w <= 0 or x < left - 0.5 or x + w > left + width + 0.5:
            problems.append(f"{where}: bar {low} at {x:.1f}+{w:.1f} outside the plot")
        if fit and low > 0 and abs(fit(low) - x) > 1.5:
            problems.append(f"{where}: bar {low} starts at {x:.1f}, the axis says {fit(low):.1f}")
        # As high as its share per doubling of the value; 0 counts as one.
        share = 100 * n / whole.count
        density = share / (math.log2((high + 1) / low) if low else 1)
        if abs(h - density / shares[-1] * height) > 1.5:
            problems.append(f"{where}: bar {low} is {h:.1f} high for {density:.2f}% a doubling")
        rendered.append((x, x + w))
    if rendered and max(chart["bars"], key=lambda b: b["box"][3])["box"][3] < 0.4 * height:
        problems.append(f"{where}: the tallest bar fills less than 40% of the plot")
    if any(b[0] < a[1] - 0.5 for a, b in zip(rendered, rendered[1:])):
        problems.append(f"{where}: bars overlap or are out of order")

    labels = [f"p{p} {thousands(whole.at_percentile(p))}" for p in percentiles]
    if [m["label"] for m in chart["marks"]] != labels:
        problems.append(f"{where}: marks {[m['label'] for m in chart['marks']]}, expected {labels}")
    for mark, p in zip(chart["marks"], percentiles):
        value = whole.at_percentile(p)
        inside = [b for b, (low, high, _) in zip(chart["bars"], shown) if low <= value <= high]
        if not inside or not inside[0]["box"][0] <= mark["x"] <= sum(inside[0]["box"][0:3:2]):
            problems.append(f"{where}: mark p{p} at {mark['x']:.1f} is not in the bar of {value}")
    for mark in chart["marks"]:
        lx, ly, lw, lh = mark["box"]
        for other in chart["marks"]:
            if other is mark:
                continue
            ox, oy, _, oh = other["line"]
            if lx < ox < lx + lw and oy < ly + lh and ly < oy + oh:
                problems.append(f"{where}: the line of {other['label']} crosses {mark['label']}")
            bx, by, bw, bh = other["box"]
            if lx < bx + bw and bx < lx + lw and ly < by + bh and by < ly + lh:
                problems.append(f"{where}: {mark['label']} overlaps {other['label']}")
    if chart["legend"] != legend:
        problems.append(f"{where}: legend {chart['legend']}, expected {legend}")


def check_spectrum(chart, lines, percentiles, problems, where):
    if not chart:
        problems.append(f"{where}: no spectrum")
        return
    legend = [f"{label} ({thousands(values.count)} events)" for label, values in lines]
    if chart["legend"] != legend:
        problems.append(f"{where}: legend {chart['legend']}, expected {legend}")
    if [line["label"] for line in chart["lines"]] != [label for label, _ in lines]:
        problems.append(f"{where}: lines {[l['label'] for l in chart['lines']]}, "
                        f"expected {[label for label, _ in lines]}")
    styles = [(line["stroke"], line["dash"]) for line in chart["lines"]]
    for i, style in enumerate(styles):
        if style in styles[:i]:
            problems.append(f"{where}: line {chart['lines'][i]['label']} has the colour and dash "
                            f"of {chart['lines'][styles.index(style)]['label']}: {style}")
    x_labels = [t["label"] for t in chart["x"]]
    if x_labels[:6] != ["min", *EQUAL_SPACED] or x_labels[-1] != "max":
        problems.append(f"{where}: percentile axis {x_labels}")
    tick_x = {t["label"]: t["at"] for t in chart["x"]}
    steps = [tick_x.get(b, 0) - tick_x.get(a, 0) for a, b in zip(EQUAL_SPACED, EQUAL_SPACED[1:])]
    if max(steps) - min(steps) > 1.5 or min(steps) < 50:
        problems.append(f"{where}: 50 to 99.99 not equally spaced: {steps}")
    fit, zero = check_value_ticks(chart["y"], problems, where + " value axis")
    left, top, width, height = chart["frame"]
    for line, (label, values) in zip(chart["lines"], lines):
        if line["points"] < 2 or line["box"][2] < 0.5 * width:
            problems.append(f"{where}: line {label} has {line['points']} points over "
                            f"{line['box'][2]:.0f} pixels")
        titles = [f"{label} p{p}: {thousands(values.at_percentile(p))}" for p in percentiles]
        if [m["title"] for m in line["markers"]] != titles:
            problems.append(f"{where}: markers {[m['title'] for m in line['markers']]}, "
                            f"expected {titles}")
            continue
        at = dict(zip(percentiles, line["markers"]))
        for p, marker in at.items():
            if p in tick_x and abs(marker["x"] - tick_x[p]) > 1.5:
                problems.append(f"{where}: {label} p{p} at x {marker['x']:.1f}, "
                                f"its tick at {tick_x[p]:.1f}")
            value = values.at_percentile(p)
            expected_y = zero if value == 0 else fit(value) if fit else None
            if expected_y is None or abs(marker["y"] - expected_y) > 2:
                problems.append(f"{where}: {label} p{p} = {value} at y {marker['y']:.1f}, "
                                f"the axis says {expected_y}")


def check_stamps(chart, document, field, percentiles, problems, where):
    """Each window's figures where the Stamp axis and the value axis say,
    the lines cut where a window's percentiles are not known."""
    if not chart:
        problems.append(f"{where}: no chart")
        return
    rows = [r for r in document["merged"]["windows"]["rows"] if not r["late"]]
    grouped = bool(document["grouping"])
    fit, zero = check_value_ticks(chart["y"], problems, where + " value axis")
    stamps = [(int(t["label"].replace(",", "")), t["at"]) for t in chart["x"]]
    if len(stamps) < 2 or fit is None:
        problems.append(f"{where}: stamp ticks {chart['x']}")
        return
    (s0, x0), (s1, x1) = stamps[0], stamps[-1]
    for s, x in stamps:
        if abs(x0 + (s - s0) * (x1 - x0) / (s1 - s0) - x) > 1.5:
            problems.append(f"{where}: stamp tick {s} at {x:.1f}, not on a linear axis")

    def expected(label, value_of):
        segments, segment = [], []
        for row in rows:
            value = value_of(row)
            if value is None:
                if segment:
                    segments.append(segment)
                segment = []
            else:
                segment.append((row["start"], value))
        return segments + ([segment] if segment else [])

    top = percentiles[-1]
    if grouped:
        lines = []
        for row in rows:
            if row["group"] not in [name for name, _ in lines]:
                lines.append((row["group"], None))
        lines = [(f"{name} p{top}", expected(name, lambda r, n=name: (
            r[field]["percentiles"] or {}).get(top) if r["group"] == n else "skip"))
                 for name, _ in lines]
        lines = [(label, [[point for point in seg if point[1] != "skip"] for seg in segs])
                 for label, segs in lines]
        lines = [(label, [seg for seg in segs if seg]) for label, segs in lines]
    else:
        lines = [("max", expected("max", lambda r: r[field]["max"]))] + [
            (f"p{p}", expected(p, lambda r, p=p: (r[field]["percentiles"] or {}).get(p)))
            for p in percentiles]
    if [line["label"] for line in chart["lines"]] != [label for label, _ in lines]:
        problems.append(f"{where}: lines {[l['label'] for l in chart['lines']]}, "
                        f"expected {[label for label, _ in lines]}")
        return
    check_stamp_marks(chart, document, field, [label for label, _ in lines], grouped, top,
                      (s0, x0, s1, x1), fit, zero, problems, where)
    for line, (label, segments) in zip(chart["lines"], lines):
        shown = line["segments"]
        if [len(seg) for seg in shown] != [len(seg) for seg in segments]:
            problems.append(f"{where}: {label} in segments of {[len(s) for s in shown]} points, "
                            f"expected {[len(s) for s in segments]}")
            continue
        for got, want in zip(shown, segments):
            for (x, y), (start, value) in zip(got, want):
                want_x = x0 + (start - s0) * (x1 - x0) / (s1 - s0)
                want_y = zero if value == 0 else fit(value)
                if abs(x - want_x) > 1.5 or want_y is None or abs(y - want_y) > 2:
                    problems.append(f"{where}: {label} {value} of the window from {start} at "
                                    f"{x:.1f},{y:.1f}, the axes say {want_x:.1f},{want_y}")
                    break


def check_stamp_marks(chart, document, field, labels, grouped, top, stamp_axis, fit, zero,
                      problems, where):
    """With --top, the slowest events of the groups drawn, at most N, each
    ringed where its Stamp and its value lie, in rank order."""
    merged = document["merged"]
    listed = []
    for group in merged["groups"]:
        if grouped and f"{group['group']} p{top}" not in labels:
            continue
        listed += group.get("slowest", {}).get(field, [])
    listed.sort(key=lambda e: (-e[field], e["input"], e["record"]))
    expected = listed[:merged.get("top", 0)]
    shown = chart["marks"]
    if len(shown) != len(expected):
        problems.append(f"{where}: {len(shown)} events marked, expected {len(expected)}")
        return
    s0, x0, s1, x1 = stamp_axis
    for mark, event in zip(shown, expected):
        place = f"{event['file']} record {event['record']} at byte offset {event['offset']}"
        if place not in mark["title"] or not mark["title"].endswith(f", stamp {event['stamp']}"):
            problems.append(f"{where}: mark '{mark['title']}', expected {place}")
            continue
        want_x = x0 + (event["stamp"] - s0) * (x1 - x0) / (s1 - s0)
        want_y = zero if event[field] == 0 else fit(event[field])
        x, y = mark["at"]
        if abs(x - want_x) > 1.5 or want_y is None or abs(y - want_y) > 2:
            problems.append(f"{where}: {place} ({event['stamp']}, {event[field]}) marked at "
                            f"{x:.1f},{y:.1f}, the axes say {want_x:.1f},{want_y}")


def comparison_entries(document):
    """The comparison's entries, as a list in both JSON layouts."""
    comparison = document.get("comparison")
    if comparison is None:
        return []
    return comparison["entries"] if isinstance(comparison, dict) else comparison


def compared_both(entry):
    """Whether an entry has events on both sides, and so percentiles compared."""
    count = entry["statistics"]["count"]
    return bool(count["value"]) and bool(count["baseline"])


def symlog(percent):
    """Where the forest plot's axis puts a change: a rise r at log10(1 + r),
    a fall opposite the rise that undoes it (-50% opposite +100%)."""
    if percent <= -100:
        return -math.inf
    rise = percent if percent >= 0 else -100 * percent / (100 + percent)
    return math.copysign(math.log10(1 + rise), percent)


def percent_number(text):
    """'+1,234%' -> 1234.0; '0' -> 0.0."""
    return float(text.replace(",", "").replace("%", "").replace("+", ""))


def text_precision(text):
    """Half the last digit of a number's text: how far it may be from the number."""
    digits = text.rstrip("%")
    return 0.5 * 10 ** -(len(digits) - digits.index(".") - 1) if "." in digits else 0.5


INTERVAL = re.compile(r"\d+(?:\.\d+)?% interval (?:(open at both ends)|up to (\S+), open below"
                      r"|from (\S+), open above|(\S+) to (\S+))\)")
KINDS = {"slower": "slower", "faster": "faster", "no_change": "no-change",
         "not_enough_data": "unsure"}


def check_forest(chart, document, field, case, problems, where):
    """Rows against the JSON; each interval drawn where the axis puts its
    stated ends, open ones (or past the axis) to the edge with an arrowhead."""
    entries = [e for e in comparison_entries(document) if e["field"] == field and compared_both(e)]
    if not entries:
        if chart:
            problems.append(f"{where}: a forest plot with nothing compared")
        return 0
    if not chart:
        problems.append(f"{where}: no forest plot")
        return 0
    percentiles = case["percentiles"]
    expected = []
    for entry in entries:
        for p in percentiles:
            stats = entry["statistics"]["p" + p]
            expected.append((entry, p, f"{entry['group']} p{p} from "
                             f"{thousands(int(stats['baseline']))} to {thousands(int(stats['value']))}: "))
    if len(chart["rows"]) != len(expected):
        problems.append(f"{where}: {len(chart['rows'])} rows, expected {len(expected)}")
        return len(chart["rows"])
    points = [(percent_number(t["label"]), t["at"]) for t in chart["x"]]
    if len(points) < 3:
        problems.append(f"{where}: change axis ticks {[t['label'] for t in chart['x']]}")
        return len(chart["rows"])
    (c0, x0), (c1, x1) = points[0], points[-1]
    slope = (x1 - x0) / (symlog(c1) - symlog(c0))
    fit = lambda percent: x0 + slope * (symlog(percent) - symlog(c0))
    for change, at in points:
        if abs(fit(change) - at) > 1.5:
            problems.append(f"{where}: tick {change}% at {at:.1f}, not on the axis ({fit(change):.1f})")
    if not chart["zero"] or abs(chart["zero"][0] - fit(0)) > 1.5:
        problems.append(f"{where}: the line at 0 is at {chart['zero']}, the axis says {fit(0):.1f}")
    threshold = case["threshold"]
    if sorted(chart["threshold"]) and any(
            abs(x - fit(t)) > 1.5 for x, t in zip(sorted(chart["threshold"]), (-threshold, threshold))):
        problems.append(f"{where}: threshold lines at {chart['threshold']}, the axis says "
                        f"{fit(-threshold):.1f} and {fit(threshold):.1f}")
    if len(chart["threshold"]) != 2:
        problems.append(f"{where}: {len(chart['threshold'])} threshold lines")
    left, _, width, _ = chart["frame"]
    right = left + width
    for row, (entry, p, start) in zip(chart["rows"], expected):
        title = row["title"]
        name = f"{where} {entry['group']} p{p}"
        if not title.startswith(start):
            problems.append(f"{name}: title {title!r}, expected it to start {start!r}")
            continue
        match = INTERVAL.search(title)
        if not match:
            problems.append(f"{name}: no interval in {title!r}")
            continue
        low_text = None if match.group(1) or match.group(2) else match.group(3) or match.group(4)
        high_text = None if match.group(1) or match.group(3) else match.group(2) or match.group(5)
        stated = json_percentile = entry.get("percentiles", {}).get(p)
        if stated:
            for text, key in ((low_text, "low_percent"), (high_text, "high_percent")):
                value = stated["interval"][key]
                if (text is None) != (value is None) or (
                        text is not None and abs(percent_number(text) - value) > text_precision(text) + 1e-9):
                    problems.append(f"{name}: interval end {text} where the JSON has {value}")
            if KINDS.get(json_percentile["verdict"]) != row["kind"]:
                problems.append(f"{name}: drawn {row['kind']}, the JSON says {json_percentile['verdict']}")
        x, _, w, _ = row["line"]
        arrows = row["arrows"]
        ends = []
        optional = 0
        for text, at, edge, is_left in ((low_text, x, left, True), (high_text, x + w, right, False)):
            inside = text is not None and left - 0.5 <= fit(percent_number(text)) <= right + 0.5
            # An end stated at the edge may lie just past it, rounded.
            optional += inside and abs(fit(percent_number(text)) - edge) < 1
            if inside:
                if abs(at - fit(percent_number(text))) > 1.5:
                    problems.append(f"{name}: interval end {text} drawn at {at:.1f}, the axis "
                                    f"says {fit(percent_number(text)):.1f}")
                continue
            ends.append(edge)
            if abs(at - edge) > 0.5:
                problems.append(f"{name}: an open end drawn at {at:.1f}, not to the edge {edge:.1f}")
            tip = [a for a in arrows if abs((a[0] if is_left else a[0] + a[2]) - edge) < 1]
            if not tip:
                problems.append(f"{name}: no arrowhead at the {'left' if is_left else 'right'} edge")
        if not len(ends) <= len(arrows) <= len(ends) + optional:
            problems.append(f"{name}: {len(arrows)} arrowheads for {len(ends)} open ends")
        if row["point"]:
            centre = row["point"][0] + row["point"][2] / 2
            if not x - 1 <= centre <= x + w + 1:
                problems.append(f"{name}: the point at {centre:.1f} is off its bar {x:.1f}..{x + w:.1f}")
    return len(chart["rows"])


def check_panel(page, document, rows, case, problems):
    panel = page["panel"]
    entries = comparison_entries(document)
    if "comparison" not in document:
        if panel:
            problems.append("a what-changed panel without a comparison")
        return
    if not panel:
        problems.append("no what-changed panel")
        return
    if not panel["afterHeader"] or panel["top"] >= page["firstTableOrChart"]:
        problems.append(f"the panel is not the first content: at {panel['top']:.0f}, "
                        f"the first table or chart at {page['firstTableOrChart']:.0f}")
    head = document["comparison"] if isinstance(document["comparison"], dict) else {}
    made = head.get("comparisons", rows)
    if made != rows:
        problems.append(f"the JSON corrects {made} comparisons, the forest plots draw {rows}")
    # Every input and baseline of the cases can be read: each is one run.
    runs = len(document["files"])
    baseline_runs = case["baselines"]
    method = "runs" if runs >= 2 and baseline_runs >= 2 else "events"
    if head and (head["runs"], head["baseline_runs"], head["method"]) != (runs, baseline_runs, method):
        problems.append(f"the JSON's method {head['method']} with {head['runs']} and "
                        f"{head['baseline_runs']} runs, expected {method}, {runs}, {baseline_runs}")
    expected = [f"Confidence level {case['confidence']}%",
                f"threshold of \u00B1{case['threshold_text']}%",
                f"{thousands(made)} percentile comparison{'' if made == 1 else 's'} corrected "
                "together (Holm)",
                f"Method: {method}",
                f"({runs} run{'' if runs == 1 else 's'} against {baseline_runs} baseline "
                f"run{'' if baseline_runs == 1 else 's'})"]
    for text in expected:
        if text not in panel["how"]:
            problems.append(f"the panel does not say {text!r}: {panel['how']!r}")
    counted = re.match(r"(?:The other|All) ([\d,]+) comparisons?", panel["rest"])
    rest = int(counted.group(1).replace(",", "")) if counted else 0
    if len(panel["changes"]) + rest != len(entries):
        problems.append(f"the panel has {len(panel['changes'])} changes and {rest} others, "
                        f"for {len(entries)} comparisons")
    # The gate failed when the exit status is 4, and only then.
    if case["gate"] and (panel["gate"] is None or ("passed" in panel["gate"]) == case["gate_failed"]
                         or (panel["gateFailures"] > 0) != case["gate_failed"]):
        problems.append(f"the panel's gate {panel['gate']!r}, the exit status says "
                        f"{'failed' if case['gate_failed'] else 'passed'}")
    if case["all_changes"] and len(panel["listed"]) != rest:
        problems.append(f"--all-changes lists {len(panel['listed'])} of the other {rest}")
    if head:
        changed = [e for e in entries if e["verdict"] in ("slower", "faster", "mixed")]
        names = [f"{e['field']}, {e['group']}" for e in changed]
        shown = [c.split(":")[0] for c in panel["changes"]]
        if sorted(shown) != sorted(names):
            problems.append(f"the panel lists {shown}, the JSON's changes are {names}")
        # The largest first: by the change each is sure of, its changed
        # percentiles' interval ends nearest 0.
        def assured(entry):
            size = 0
            for p in entry.get("percentiles", {}).values():
                if p["verdict"] == "slower":
                    size = max(size, p["interval"]["low_percent"])
                if p["verdict"] == "faster":
                    size = max(size, -p["interval"]["high_percent"])
            return size
        by_name = {f"{e['field']}, {e['group']}": assured(e) for e in changed}
        sizes = [by_name.get(name, 0) for name in shown]
        if sizes != sorted(sizes, reverse=True):
            problems.append(f"the panel's changes are not the largest first: {list(zip(shown, sizes))}")
        gate = head.get("fail_if_slower", [])
        failures = head.get("gate_failures", [])
        if gate and panel["gate"] is None:
            problems.append("the panel does not say how the gate went")
        elif gate and (("passed" in panel["gate"]) == bool(failures)
                       or panel["gateFailures"] != len(failures)):
            problems.append(f"the panel's gate {panel['gate']!r}, the JSON's failures {failures}")


def fixed(value, decimals):
    """A number as the tables write it: thousands separators, no '-0'."""
    if value is None:
        return "-"
    text = f"{value:,.{decimals}f}"
    return text[1:] if text.startswith("-") and not text.strip("-0.,") else text


def check_changes_table(shown, document, field, percentiles, problems):
    """The table of changes, cell by cell, against the JSON's statistics."""
    names = ["count", "min", "max", "mean", "stddev"] + ["p" + p for p in percentiles]
    expected = []
    for entry in comparison_entries(document):
        if entry["field"] != field:
            continue
        for name in names:
            stat = entry["statistics"][name]
            decimals = 3 if name in ("mean", "stddev") else 0
            row = [entry["group"], name, fixed(stat["value"], decimals),
                   fixed(stat["baseline"], decimals)]
            if stat["change"] is None:
                row += ["-", "-"]
            else:
                # A sign before a rise; a change too small to show is no change.
                change = ("+" if stat["change"] > 0 else "") + fixed(stat["change"], decimals)
                if stat["change_percent"] is None:
                    percent = "0.00%" if stat["value"] == 0 else "-"
                else:
                    percent = (("+" if stat["change_percent"] > 0 else "")
                               + fixed(stat["change_percent"], 2) + "%")
                row += [change, percent]
            expected.append(row)
    if (shown or []) != expected:
        diff = [(a, b) for a, b in zip(shown or [], expected) if a != b]
        problems.append(f"{field} changes differ from the JSON: {diff[:2] or (len(shown or []), len(expected))}")


def check_page(page, url, console, requests, case, problems):
    document, text, percentiles = case["json"], case["text"], case["percentiles"]
    for entry in console:
        if entry.get("level") in ("SEVERE", "WARNING"):
            problems.append(f"console {entry['level']}: {entry['message'][:200]}")
    for request in requests:
        if request != url:
            problems.append(f"a request for {request[:100]}")
    if page["scripts"]:
        problems.append(f"{page['scripts']} scripts on the page")
    if page["width"] > page["window"]:
        problems.append(f"the page is {page['width']} pixels wide in a {page['window']} window")
    if not page["heading"] or not page["title"]:
        problems.append("no title or heading")
    expected_charts = sum(2 for f in FIELDS if whole_of(document["merged"], f).count) + sum(
        1 for f in FIELDS if any(e["field"] == f and compared_both(e)
                                 for e in comparison_entries(document)))
    # With --interval, each field with events also over the recording.
    if document["merged"].get("windows", {}).get("rows"):
        expected_charts += sum(1 for f in FIELDS if whole_of(document["merged"], f).count)
    if len(page["charts"]) != expected_charts:
        problems.append(f"{len(page['charts'])} charts, expected {expected_charts}")
    for chart in page["charts"]:
        if chart["role"] != "img" or len(chart["labels"]) != 2 or not all(
                len(label) > 10 for label in chart["labels"]):
            problems.append(f"chart {chart['id']} lacks its role, title or description")
        # A forest plot is as tall as its rows: one group's five are enough.
        if chart["size"][2] < 800 or chart["size"][3] < (150 if "forest" in chart["kind"] else 300):
            problems.append(f"chart {chart['id']} drawn at {chart['size'][2:]}")
        x, y, w, h = chart["size"]
        for label in chart["texts"]:
            tx, ty, tw, th = label["box"]
            if tx < x - 0.5 or tx + tw > x + w + 0.5 or ty < y - 0.5 or ty + th > y + h + 0.5:
                problems.append(f"chart {chart['id']}: {label['text']!r} is cut at its edge")
            for mx, my, mw, mh in chart["markers"]:
                if tx < mx + mw - 0.5 and mx < tx + tw - 0.5 and ty < my + mh - 0.5 and my < ty + th - 0.5:
                    problems.append(f"chart {chart['id']}: {label['text']!r} over a marker at "
                                    f"{mx + mw / 2:.0f},{my + mh / 2:.0f}")
                    break

    names = [row[0] for row in page["inputs"] or []]
    expected_names = [
        i["name"] if f["source"] == i["name"] else f"{f['source']}: {i['name']}"
        for f in document["files"] for i in f["inputs"]]
    if names != expected_names:
        problems.append(f"inputs {names}, expected {expected_names}")

    tables = text_tables(text)
    files = document["files"]
    named = len(files) > 1 or "baseline" in document
    rows = 0
    for field in FIELDS:
        if page["fields"][field]["present"]:
            rows += check_forest(page["fields"][field]["forest"], document, field, case, problems,
                                 f"{field} forest")
    check_panel(page, document, rows, case, problems)
    for field in FIELDS:
        shown = page["fields"][field]
        if not shown["present"]:
            problems.append(f"no {field} section")
            continue
        whole = whole_of(document["merged"], field)
        label = files[0]["source"] if len(files) == 1 else "all inputs"
        legend = [f"{label} ({thousands(whole.count)} events)"]
        if "baseline" in document:
            base = whole_of(document["baseline"], field)
            legend.append(f"{baseline_label(document, case)} "
                          f"({thousands(base.count)} events)")
        legend.append("percentiles")
        if document["merged"].get("top"):
            legend.append("slowest events, titled with their rank")
        check_histogram(shown["histogram"], whole, percentiles, legend, problems,
                        f"{field} histogram")
        check_spectrum(shown["spectrum"], expected_lines(document, field, case), percentiles,
                       problems, f"{field} spectrum")
        if "windows" in document["merged"]:
            check_stamps(shown["stamps"], document, field, percentiles, problems,
                         f"{field} over the recording")

        # The tables, cell by cell, against the text format's rows.
        expected_rows = []
        sections = [(f["source"], f["source"]) for f in files]
        if len(files) > 1:
            sections.append(("all inputs", f"merged over {len(files)} inputs"))
        if "baseline" in document and case["baselines"] == 1:
            name = baseline_label(document, case)
            sections.append((name, name))
        for name, title in sections:
            for row in tables.get(title, []):
                if row[0] == field:
                    expected_rows.append(([name] if named else []) + row[1:])
        got_rows = shown["statistics"] or []
        if case["baselines"] > 1:
            # Each baseline's rows, then their merge's, after the inputs'.
            names = [f"baseline {n}" for n in case["baseline_names"]] + ["all baselines"]
            blocks = [row[0] for row in got_rows if row[0] in names]
            if sorted(set(blocks), key=blocks.index) != names:
                problems.append(f"{field} statistics: baseline blocks {blocks}, expected {names}")
            got_rows = [row for row in got_rows if row[0] not in names]
        if got_rows != expected_rows:
            problems.append(f"{field} statistics {shown['statistics']}, expected {expected_rows}")
        if "comparison" in document:
            check_changes_table(shown["changes"], document, field, percentiles, problems)


# --- the cases ---

def event_record(tid, evt, stamp, prio, dwell, mill):
    fields = (1, 32, tid, evt, stamp, prio)
    return b"".join(v.to_bytes(4, "little", signed=True) for v in fields) + \
        dwell.to_bytes(4, "little") + mill.to_bytes(4, "little")


def many_groups_recording(path):
    """Fourteen event codes of different sizes, for the ten largest and the rest."""
    records = []
    for code in range(2, 16):
        for i in range(10 + 7 * code):
            dwell = (i * 2654435761 + code * 97) % (200 * code) + 50
            mill = (i * 40503 + code) % 5000 + (0 if i % 17 == 0 else 20)
            records.append(event_record(i % 4, code, i, code % 3, dwell, mill))
    with open(path, "wb") as out:
        out.write(b"".join(records))


def wide_range_recording(path):
    """Values over eight decades and more, so that the value axis' last label
    lies at the chart's right edge; some mill times 0."""
    records = []
    for i in range(600):
        dwell = round(10 ** (i / 599 * 8.02))
        mill = 0 if i % 50 == 0 else round(10 ** (i / 599 * 9.6))
        records.append(event_record(i % 4, 2 + i % 3, i, 0, dwell, mill))
    with open(path, "wb") as out:
        out.write(b"".join(records))


def run(program, args, cwd):
    done = subprocess.run([program, *args], cwd=cwd, capture_output=True, check=False)
    if done.returncode not in (0, 3, 4):
        sys.exit(f"kumv-stats {args}: exit status {done.returncode}: {done.stderr.decode()}")
    return done.stdout.decode(), done.returncode


def option(args, name, default):
    return args[args.index(name) + 1] if name in args else default


def make_case(program, examples, folder, name, args):
    page = os.path.join(folder, name + ".html")
    text, status = run(program, ["--html", page, *args], examples)
    document = json.loads(run(program, ["--format", "json", *args], examples)[0])
    threshold = option(args, "--threshold", "1").rstrip("%")
    return {"name": name, "page": page, "text": text, "json": document,
            "percentiles": document["percentiles"],
            "confidence": option(args, "--confidence", "95"),
            "threshold": float(threshold), "threshold_text": threshold,
            "gate": "--fail-if-slower" in args, "gate_failed": status == 4,
            "all_changes": "--all-changes" in args, "baselines": args.count("--baseline"),
            "baseline_names": [args[i + 1] for i, a in enumerate(args) if a == "--baseline"]}


def check_url(browser, url, case):
    console, requests = browser.open(url)
    page = browser.run(READ_PAGE)
    problems = []
    check_page(page, url, console, requests, case, problems)
    return problems


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: html_in_browser.py KUMV_STATS EXAMPLES_DIR")
    program, examples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    # Other names for the two programs may be given in the environment.
    chromium = shutil.which(os.environ.get("KUMV_CHROMIUM", "chromium"))
    driver = shutil.which(os.environ.get("KUMV_CHROMEDRIVER", "chromedriver"))
    if not chromium or not driver:
        print("FAILED: chromium and chromedriver are not installed; "
              "tools/install_test_packages.sh installs them")
        return 1

    folder = tempfile.mkdtemp(prefix="kumv-stats-browser-")
    browser = None
    try:
        many = os.path.join(folder, "fourteen_codes.mnv")
        many_groups_recording(many)
        wide = os.path.join(folder, "wide_range.mnv")
        wide_range_recording(wide)
        cases = [
            make_case(program, examples, folder, "by_evt", ["--by", "evt", "latency.mnv"]),
            make_case(program, examples, folder, "several",
                      ["latency.mnv", "seven_events.mnv", "worked_example.mnv"]),
            make_case(program, examples, folder, "two_events", ["worked_example.mnv"]),
            make_case(program, examples, folder, "baseline",
                      ["--baseline", "bimodal.mnv", "latency.mnv"]),
            make_case(program, examples, folder, "pooled",
                      ["--by", "evt", "--max-groups", "12", "--percentiles", "50,99,99.9",
                       "--baseline", "latency.mnv", many]),
            make_case(program, examples, folder, "wide_range", [wide]),
            make_case(program, examples, folder, "options",
                      ["--by", "evt", "--confidence", "90", "--threshold", "2.5%",
                       "--all-changes", "--fail-if-slower", "p99:5%", "--baseline",
                       "long_tail_cut.mnv", "latency.mnv"]),
            make_case(program, examples, folder, "runs",
                      ["--baseline", "bimodal.mnv", "--baseline", "seven_events.mnv",
                       "latency.mnv", "worked_example.mnv", "seven_events.mnv"]),
            make_case(program, examples, folder, "windows",
                      ["--interval", "3000", "latency.mnv", "tail_before.mnv"]),
            make_case(program, examples, folder, "windows_by_evt",
                      ["--by", "evt", "--interval", "5000", "latency.mnv"]),
            make_case(program, examples, folder, "windows_top",
                      ["--top", "5", "--interval", "3000", "latency.mnv", "tail_after.mnv"]),
            make_case(program, examples, folder, "windows_top_by_evt",
                      ["--by", "evt", "--top", "2", "--interval", "5000", "latency.mnv"]),
            make_case(program, examples, folder, "selected",
                      ["--by", "evt", "--evt", "2-5,7", "--dwell", "300:", "--above",
                       "dwell=2000", "--baseline", "bimodal.mnv", "latency.mnv"]),
            make_case(program, examples, folder, "gate",
                      ["--by", "evt", "--fail-if-slower", "p90:5%,p50:2%", "--baseline",
                       "latency.mnv", "bimodal.mnv"]),
        ]
        browser = Browser(driver, chromium, os.path.join(folder, "profile"))
        failed = 0
        for case in cases:
            problems = check_url(browser, "file://" + case["page"], case)
            print(f"{case['name']}: {'ok' if not problems else 'FAILED'}")
            for problem in problems[:20]:
                print("  " + problem)
            failed += bool(problems)

        # Doctored copies of the first page: each must be caught.
        with open(cases[0]["page"], encoding="utf-8") as source:
            original = source.read()
        first_bar = re.search(r'<rect class="bar"[^>]*>.*?</rect>\n', original)
        first_mark = re.search(r">p99 ([\d,]+)</text>", original)
        doctored = {
            "fetching": original.replace(
                "</body>", '<img src="http://127.0.0.1:9/x.png" alt=""></body>'),
            "scripted": original.replace("</body>", "<script>document.title='x'</script></body>"),
            "empty": re.sub(r"<svg .*?</svg>\n", "", original, flags=re.S),
            "bar missing": original.replace(first_bar.group(0), "", 1),
            "wrong percentile": original.replace(
                first_mark.group(0), ">p99 " + thousands(
                    int(first_mark.group(1).replace(",", "")) + 1) + "</text>", 1),
        }
        # And of the page with a baseline and groups.
        compared = cases[4]
        with open(compared["page"], encoding="utf-8") as source:
            original = source.read()
        interval = re.search(r'<line class="interval" x1="([\d.]+)" y1="([\d.]+)" x2="([\d.]+)"',
                             original)
        short = f'<line class="interval" x1="{interval.group(1)}" y1="{interval.group(2)}" ' \
                f'x2="{(float(interval.group(1)) + float(interval.group(3))) / 2:.1f}"'
        panel = re.search(r'<section class="panel".*?</section>\n', original, re.S).group(0)
        line = re.search(r'<polyline class="line" points="[^"]*" fill="none" stroke="(#[0-9A-F]{6})"',
                         original[original.index('id="dwell-spectrum"'):])
        colour = line.group(1)
        second = re.search(r'(<polyline class="line" points="[^"]*" fill="none" stroke=")'
                           r'(?!' + colour + r')(#[0-9A-F]{6})(" stroke-width="[\d.]+"/>)',
                           original[original.index('id="dwell-spectrum"'):])
        doctored_compared = {
            "interval cut short": original.replace(interval.group(0), short, 1),
            "panel after the tables": original.replace(panel, "", 1).replace(
                "</footer>\n", "</footer>\n" + panel, 1),
            "colour repeated": original.replace(
                second.group(0), second.group(1) + colour + second.group(3), 1),
            "label over a marker": re.sub(
                r'(<g class="legend-entry" [^>]*><title>[^<]*</title><line[^>]*/><g[^>]*>'
                r'<[^>]*/></g><text x=")42"', r'\g<1>16"', original, count=1),
        }
        doctored = {name: (html, cases[0]) for name, html in doctored.items()}
        doctored.update({name: (html, compared) for name, html in doctored_compared.items()})
        for name, (html, case) in doctored.items():
            if html == (original if case is compared else None):
                print(f"doctored page '{name}': the doctoring changed nothing")
                failed += 1
                continue
            path = os.path.join(folder, name.replace(" ", "_") + ".html")
            with open(path, "w", encoding="utf-8") as out:
                out.write(html)
            problems = check_url(browser, "file://" + path, case)
            print(f"doctored page '{name}': {len(problems)} problems found"
                  + (f", the first: {problems[0]}" if problems else ""))
            failed += not problems
        print(f"{len(cases) + len(doctored) - failed} passed, {failed} failed")
        return 1 if failed else 0
    finally:
        if browser:
            browser.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
