#!/usr/bin/env python3
"""kumv-stats' CSV with every combination of --baseline, a selection, --above,
--interval and --top, read with Python's csv module: one header whose columns
come in a fixed order, each only with its option, and every row as wide as
the header with its figures under the right names.

Run: csv_every_option.py KUMV_STATS EXAMPLES_DIR
"""
import csv
import io
import itertools
import os
import shutil
import subprocess
import sys
import tempfile

# Each option, its arguments, and the columns it adds, in the header's order.
OPTIONS = [
    ("baseline", ["--baseline", "tail_before.mnv"],
     ["ks_distance", "ks_p_value", "verdict", "rank_sum_slower", "rank_sum_faster",
      "rank_sum_tied", "rank_sum_p_value", "rank_sum_adjusted_p_value", "percentile", "value",
      "baseline", "confidence", "threshold", "change_low", "change_high", "change_low_percent",
      "change_high_percent", "p_value", "adjusted_p_value"]),
    ("selection", ["--evt", "2-4"], ["selection"]),
    ("above", ["--above", "3000"], ["above_limit", "above_count", "above_share"]),
    ("interval", ["--interval", "20000"], ["window_start", "window_end"]),
    ("top", ["--top", "2"],
     ["rank", "file", "record", "offset", "stamp", "tid", "evt", "prio", "dwell", "mill"]),
]
LEAD = ["scope", "input", "group", "field", "count", "min", "max", "mean", "stddev", "p50", "p99"]


def run(program, cwd, *args):
    done = subprocess.run([program, *args], capture_output=True, check=False, cwd=cwd)
    if done.returncode != 0:
        sys.exit(f"{args}: exit status {done.returncode}: {done.stderr.decode()}")
    return done.stdout.decode()


def check(table, given, odd):
    header, rows = table[0], table[1:]
    expected = LEAD + [c for name, _, columns in OPTIONS if name in given for c in columns]
    assert header == expected, (given, header)
    scopes = set()
    for row in rows:
        assert len(row) == len(header), (given, len(header), row)
        cells = dict(zip(header, row))
        scope = cells["scope"]
        scopes.add(scope)
        if "selection" in given:
            assert cells["selection"] == "--evt 2-4", (given, row)
        if scope.startswith("window"):
            assert cells["count"] and cells["max"], (given, row)
            assert cells["window_end"] or cells["window_start"] == "late", (given, row)
        elif scope.endswith("slowest"):
            assert cells["rank"] in ("1", "2") and cells["file"] in (odd, "latency.mnv",
                                                                      "tail_before.mnv"), row
            assert cells[cells["field"]] and int(cells["record"]) > 0, (given, row)
            assert cells["group"] == f"evt={cells['evt']}", (given, row)
            if "selection" in given:
                assert int(cells["evt"]) in (2, 3, 4), (given, row)
            assert not cells["count"], (given, row)
        elif scope in ("input", "merged", "baseline"):
            assert cells["count"], (given, row)
            if "above" in given:
                assert cells["above_limit"] == "3000" and cells["above_count"], (given, row)
        elif scope == "change_percentile":
            assert cells["percentile"] and cells["verdict"] and not cells["count"], (given, row)
    expected_scopes = {"input", "merged"}
    if "baseline" in given:
        expected_scopes |= {"baseline", "change", "change_percent", "change_percentile"}
    if "interval" in given:
        expected_scopes |= {"window", "window_merged"}
        if "baseline" in given:
            expected_scopes.add("window_baseline")
    if "top" in given:
        expected_scopes.add("slowest")
        if "baseline" in given:
            expected_scopes.add("baseline_slowest")
    assert scopes == expected_scopes, (given, scopes)


def main():
    program, examples = os.path.abspath(sys.argv[1]), sys.argv[2]
    work = tempfile.mkdtemp()
    try:
        # A name the CSV must quote: its commas must not shift the cells.
        odd = 'a "quoted", spaced name.mnv'
        shutil.copy(os.path.join(examples, "tail_after.mnv"), os.path.join(work, odd))
        for name in ("latency.mnv", "tail_before.mnv"):
            shutil.copy(os.path.join(examples, name), work)
        combinations = 0
        for chosen in itertools.product([False, True], repeat=len(OPTIONS)):
            given = {name for (name, _, _), on in zip(OPTIONS, chosen) if on}
            args = ["--by", "evt", "--percentiles", "50,99", "--format", "csv"]
            for (name, option, _), on in zip(OPTIONS, chosen):
                if on:
                    args += option
            text = run(program, work, *args, "latency.mnv", odd)
            check(list(csv.reader(io.StringIO(text, newline=""))), given, odd)
            combinations += 1
    finally:
        shutil.rmtree(work)
    print(f"CSV rows as wide as the header in all {combinations} combinations")


if __name__ == "__main__":
    main()
