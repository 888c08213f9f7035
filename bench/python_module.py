#!/usr/bin/python3
"""The Python module against its floors, on one recording of event records.

Each figure is the median of RUNS runs, each in a fresh process, paired with
a run of what it is measured against right before or after it (the order
alternating), so that a shared machine's drift falls on both:

  read_events   against the read floor (bench/read_floor, the whole process),
                with the peer beside it: numpy.fromfile of the same file as
                32-byte records and the event rule applied (an events-only
                file: numpy cannot skip records by their length);
  memory        read_events' peak RSS less the interpreter's with numpy and
                kumv imported, less the array's own bytes;
  summarise     against kumv-stats on the same file (the whole process).

Times inside Python are taken around the call alone, not the interpreter's
start. Usage: bench/python_module.py BUILD_DIR RECORDING [RUNS]
(BUILD_DIR: a release or bench build with the module, e.g. build/release).
"""
import os
import statistics
import subprocess
import sys
import time

BUILD, RECORDING = sys.argv[1], sys.argv[2]
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
ENV = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))

# One measurement in a fresh interpreter: prints the call's seconds, then the
# peak RSS and the RSS before the call, in KiB.
CHILD = r"""
import resource, sys, time
import numpy, kumv
what, path = sys.argv[1], sys.argv[2]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
if what == "read_events":
    result = kumv.read_events(path)
    size = result.nbytes
elif what == "fresh_pages":
    # What any array of the events costs before a byte is read: the system
    # gives the pages of a fresh block cleared, at its first write to each.
    events = int(sys.argv[3])
    block = numpy.empty(events * 40, numpy.uint8)
    block[::4096] = 1
    size = block.nbytes
elif what == "fromfile":
    records = numpy.fromfile(path, dtype=numpy.dtype([
        ("type", "<i4"), ("length", "<i4"), ("tid", "<i4"), ("evt", "<i4"), ("stamp", "<i4"),
        ("prio", "<i4"), ("dwell", "<u4"), ("mill", "<u4")]))
    code1 = records["evt"] == 1
    records["stamp"] = numpy.where(code1, records["dwell"].view("<i4"), records["stamp"])
    records["dwell"] = numpy.where(code1, 0, records["dwell"])
    size = records.nbytes
else:
    kumv.summarise(path)
    size = 0
seconds = time.perf_counter() - start
print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, before, size)
"""


def in_python(what, *more):
    out = subprocess.run([sys.executable, "-c", CHILD, what, RECORDING, *more], env=ENV, check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2]), int(out[3])


def process(*command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def paired(measure, against):
    """Medians of the measure, of what it is against, and of their ratios."""
    ours, theirs, ratios = [], [], []
    for run in range(RUNS):
        if run % 2:
            other = against()
            mine = measure()
        else:
            mine = measure()
            other = against()
        ours.append(mine)
        theirs.append(other)
        ratios.append(mine / other)
    return statistics.median(ours), statistics.median(theirs), statistics.median(ratios)


def main():
    floor = lambda: process(os.path.join(BUILD, "bench", "read_floor"), RECORDING)
    stats = lambda: process(os.path.join(BUILD, "src", "kumv-stats"), RECORDING)
    in_python("read_events")  # warms the cache
    memory = []
    peer_memory = []

    def read_events():
        seconds, peak, before, size = in_python("read_events")
        memory.append((peak - before) * 1024 - size)
        return seconds

    def fromfile():
        seconds, peak, before, size = in_python("fromfile")
        peer_memory.append((peak - before) * 1024 - size)
        return seconds

    size = os.path.getsize(RECORDING)
    print(f"{RECORDING}: {size / 2**20:.0f} MiB; medians of {RUNS} paired runs")
    ours, floor_time, ratio = paired(read_events, floor)
    print(f"read_events          {ours:7.3f} s  read floor {floor_time:7.3f} s  x floor {ratio:5.2f}")
    print(f"  memory beyond the array: {statistics.median(memory) / 2**20:6.1f} MiB")
    # The fresh pages of an array of as many events as the file could hold.
    pages = statistics.median(in_python("fresh_pages", str(size // 32))[0] for _ in range(RUNS))
    print(f"  of which the array's fresh pages alone: {pages:7.3f} s; x (floor + those) "
          f"{ours / (floor_time + pages):5.2f}")
    peer, floor_time, ratio = paired(fromfile, floor)
    print(f"numpy.fromfile peer  {peer:7.3f} s  read floor {floor_time:7.3f} s  x floor {ratio:5.2f}")
    print(f"  memory beyond the array: {statistics.median(peer_memory) / 2**20:6.1f} MiB")
    ours, theirs, ratio = paired(lambda: in_python("summarise")[0], stats)
    print(f"summarise            {ours:7.3f} s  kumv-stats {theirs:7.3f} s  x kumv-stats {ratio:5.2f}")


if __name__ == "__main__":
    main()
