#!/usr/bin/python3
"""The peer a user would otherwise pick: numpy over the same recording.

Reads a recording of event records only (as kumv-gen writes them) into memory
at once, applies the event rule (event 1 carries its stamp where the dwell
time would be, so its dwell time counts as 0), and prints per field the
count, minimum, maximum, mean, population standard deviation and the
nearest-rank percentiles 50, 90, 99, 99.9 and 99.99.

With kumv-stats' CSV of the same recording as a second argument, it prints
instead how far kumv-stats' merged figures lie from its own.

Usage: numpy_peer.py RECORDING [KUMV_STATS_CSV]
"""
import csv
import sys

import numpy as np

PERCENTILES = [50, 90, 99, 99.9, 99.99]


def figures(path):
    words = np.fromfile(path, dtype="<u4")
    if words.size % 8 != 0:
        sys.exit("%s: not a whole number of 32-byte records" % path)
    records = words.reshape(-1, 8)
    if not np.all((records[:, 0] == 1) & (records[:, 1] == 32)):
        sys.exit("%s: the peer reads only recordings of event records" % path)
    dwell = np.where(records[:, 3] == 1, 0, records[:, 6])
    result = {}
    for name, values in (("dwell", dwell), ("mill", records[:, 7])):
        result[name] = {
            "count": values.size,
            "min": int(values.min()),
            "max": int(values.max()),
            "mean": float(values.mean(dtype=np.float64)),
            "stddev": float(values.std(dtype=np.float64)),
            "percentiles": [float(p) for p in
                            np.percentile(values, PERCENTILES, method="inverted_cdf")],
        }
    return result


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    peer = figures(sys.argv[1])
    if len(sys.argv) == 2:
        for name, f in peer.items():
            print(name, f["count"], f["min"], f["max"], "%.3f" % f["mean"], "%.3f" % f["stddev"],
                  *("%g" % p for p in f["percentiles"]))
        return
    with open(sys.argv[2], newline="") as text:
        rows = [row for row in csv.DictReader(text) if row["scope"] == "input"]
    for row in rows:
        f = peer[row["field"]]
        exact = all(int(row[key]) == f[key] for key in ("count", "min", "max"))
        mean_gap = abs(float(row["mean"]) - f["mean"])
        stddev_gap = abs(float(row["stddev"]) - f["stddev"])
        worst = max(abs(float(row["p%g" % q]) - p) / max(p, 1.0)
                    for q, p in zip(PERCENTILES, f["percentiles"]))
        print("%s: count, min and max %s; mean differs by %.3g, stddev by %.3g; "
              "percentiles within %.3f %%" % (row["field"], "equal" if exact else "DIFFER",
                                               mean_gap, stddev_gap, worst * 100))

if __name__ == "__main__":
    main()
