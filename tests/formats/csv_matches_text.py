#!/usr/bin/env python3
"""kumv-stats' CSV, read with Python's csv module, holds the numbers of its
text format: every count, minimum, maximum and percentile equal, the mean and
the standard deviation equal to the text's rounding. File names with commas,
quotes and spaces survive the quoting.

Run: csv_matches_text.py KUMV_STATS EXAMPLES_DIR
"""
import csv
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
from decimal import Decimal


def run(program, *args):
    done = subprocess.run([program, *args], capture_output=True, check=False)
    if done.returncode != 0:
        sys.exit(f"{args}: exit status {done.returncode}: {done.stderr.decode()}")
    return done.stdout.decode()


def text_rows(text):
    """(input, group, field) -> the cells of the text tables, by column name."""
    rows = {}
    title = None
    columns = None
    for line in text.splitlines():
        if not line:
            title = columns = None
        elif title is None:
            title = re.match(r"^(.*): [\d,]+ bytes, ", line).group(1)
        elif columns is None:
            columns = line.split()
        else:
            cells = line.split()
            rows[(title, cells[1], cells[0])] = dict(zip(columns, cells))
    return rows


def number(cell):
    return Decimal(cell.replace(",", ""))


def main():
    program, examples = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp()
    try:
        odd = os.path.join(work, 'a "quoted", spaced name.mnv')
        shutil.copy(os.path.join(examples, "seven_events.mnv"), odd)
        inputs = [os.path.join(examples, "latency.mnv"), odd]
        for grouping in ([], ["--by", "evt"], ["--by", "tid,prio"]):
            args = [*grouping, "--percentiles", "50,99,99.9,100", *inputs]
            text = text_rows(run(program, *args))
            table = list(csv.DictReader(io.StringIO(run(program, "--format", "csv", *args), newline="")))
            checked = 0
            for row in table:
                title = row["input"] if row["scope"] == "input" else "merged over 2 inputs"
                cells = text[(title, row["group"], row["field"])]
                for name in ("count", "min", "max", "p50", "p99", "p99.9", "p100"):
                    assert number(cells[name]) == number(row[name]), (title, row, name)
                for name in ("mean", "stddev"):
                    difference = abs(number(cells[name]) - number(row[name]))
                    assert difference <= Decimal("0.0005"), (title, row, name)
                checked += 1
            assert checked == len(text), (checked, len(text))
            assert any(row["input"] == odd for row in table), "the odd name survives"
    finally:
        shutil.rmtree(work)
    print("CSV matches text")


if __name__ == "__main__":
    main()
