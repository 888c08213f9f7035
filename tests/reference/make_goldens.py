#!/usr/bin/env python3
"""Writes the end-to-end golden files under tests/golden/.

Five small recordings, made from fixed seeds, and for each of them the
expected standard output of `KUMV <name>.mnv -S`, `-C` and `-D -S -C`, as the
reference model computes it.  The test runs the binary from tests/golden
with the bare file name, so that is the name the banner shows.

Run:   python3 tests/reference/make_goldens.py            (writes the files)
       python3 tests/reference/make_goldens.py --check    (verifies the checked-in files)

Python 3.11, standard library only.
"""

from __future__ import annotations

import math
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import reference_model as rm  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GOLDEN_DIR = os.path.join(ROOT, "tests", "golden")

SWITCH_SETS = {
    "S": ["-S"],
    "C": ["-C"],
    "DSC": ["-D", "-S", "-C"],
}

SENTINEL = 0xFFFFFFFF  # what the recorder writes for an unknown dwell time
THREADS = (101, 102, 117, 205, 311)


class Recording:
    """Builds a recording record by record, with a running time stamp."""

    def __init__(self, rng: random.Random, first_stamp: int):
        self.rng = rng
        self.stamp = first_stamp
        self.data = bytearray()
        self.events = 0

    def event(self, dwell: int, mill: int, evt: int | None = None) -> None:
        rng = self.rng
        if evt is None:
            evt = rng.choice((2, 3, 3, 4, 5, 6, 7, 9))
        tid = rng.choice(THREADS)
        prio = rng.choice((4, 8, 8, 12, 16, 24))
        self.data += struct.pack("<iiiiiiII", 1, 32, tid, evt, self.stamp, prio,
                                 dwell & 0xFFFFFFFF, mill & 0xFFFFFFFF)
        self.events += 1
        self.stamp += rng.randrange(40, 400)

    def other(self, rtype: int, length: int) -> None:
        """A record the scanner skips: header and `length` - 8 payload bytes."""
        payload = bytes(self.rng.randrange(256) for _ in range(length - 8))
        self.data += struct.pack("<ii", rtype, length) + payload

    def sprinkle_others(self, every: int) -> None:
        # Markers, configuration blocks and header-only records, and now and
        # then an event-type record of another layout.
        if self.events and self.events % every == 0:
            rtype, length = self.rng.choice(((2, 16), (4, 24), (6, 8), (1, 40), (8, 48)))
            self.other(rtype, length)


def clamp_u32(v: float) -> int:
    return max(0, min(int(round(v)), 0xFFFFFFFE))


def tight_cluster() -> bytes:
    # A steady loop: dwell and mill times in a narrow band.  The stamps start
    # before the trigger, so the first dump lines show negative offsets.
    rng = random.Random(1101)
    rec = Recording(rng, -2480)
    for i in range(320):
        rec.event(clamp_u32(rng.gauss(1240, 9)), clamp_u32(rng.gauss(312, 3)))
        if i in (40, 150, 260):
            rec.other(2, 16)
        if i == 200:
            rec.other(6, 8)
    return bytes(rec.data)


def long_tail() -> bytes:
    # Log-normal service times.  The recorder writes FF FF FF FF for a dwell
    # time it could not measure; a dozen of them is more than the high list
    # holds, so the dwell range must stretch to the top of 32 bits.  The mill
    # times keep their long tail and a few far-off values held apart.  The
    # recording was cut off inside its last event.
    rng = random.Random(2202)
    rec = Recording(rng, 150)
    n = 480
    sentinel_at = set(rng.sample(range(30, n), 12))
    far_mill_at = dict(zip(rng.sample(range(30, n), 4), (250_000, 1_800_000, 96_000, 4_000_000)))
    for i in range(n):
        dwell = clamp_u32(math.exp(rng.gauss(6.2, 0.9)))
        mill = clamp_u32(math.exp(rng.gauss(3.6, 1.1)))
        if i in sentinel_at:
            dwell = SENTINEL
        if i in far_mill_at:
            mill = far_mill_at[i]
        evt = 1 if i in (77, 301) else None
        rec.event(dwell, mill, evt)
        rec.sprinkle_others(61)
    whole = bytes(rec.data)
    last = struct.pack("<iiiiiiII", 1, 32, 102, 3, rec.stamp, 8, 512, 40)
    return whole + last[:20]


def bimodal() -> bytes:
    # Two kinds of request: short cache hits and long misses.
    rng = random.Random(3303)
    rec = Recording(rng, 0)
    for i in range(400):
        if rng.random() < 0.62:
            dwell, mill = rng.gauss(820, 45), rng.gauss(148, 9)
        else:
            dwell, mill = rng.gauss(2650, 130), rng.gauss(430, 22)
        evt = 1 if i in (55, 260) else None
        rec.event(clamp_u32(dwell), clamp_u32(mill), evt)
        rec.sprinkle_others(53)
    return bytes(rec.data)


def outliers_low_high() -> bytes:
    # A cluster with a dozen values far below it and a dozen far above it, in
    # both fields.  That is two more than each outlier list holds, so the two
    # least extreme of each dozen (a little way off the cluster) are carried
    # out and widen the range, while the ten most extreme stay held, out of
    # reach, through settling.  Two of the far dwell times are the recorder's
    # FF FF FF FF.
    rng = random.Random(4404)
    rec = Recording(rng, 9000)
    n = 360
    slots = rng.sample(range(25, n), 48)
    dwell_low = dict(zip(slots[0:12], (3, 17, 40, 8, 3_900, 120, 61, 2, 95, 33, 4_240, 150)))
    dwell_high = dict(zip(slots[12:24], (90_000, 250_000, 5_880, 1_000_000, SENTINEL, 333_333,
                                         48_000, 2_500_000, 125_000, 6_350, 600_000, SENTINEL)))
    mill_low = dict(zip(slots[24:36], (1, 4, 9, 540, 2, 6, 3, 12, 5, 575, 7, 0)))
    mill_high = dict(zip(slots[36:48], (5_000, 12_000, 705, 7_777, 30_000, 9_100, 64_000, 4_800,
                                        760, 18_500, 250_000, 41_000)))
    for i in range(n):
        dwell = clamp_u32(rng.gauss(5000, 60))
        mill = clamp_u32(rng.gauss(640, 8))
        dwell = dwell_low.get(i, dwell_high.get(i, dwell))
        mill = mill_low.get(i, mill_high.get(i, mill))
        rec.event(dwell, mill)
        rec.sprinkle_others(47)
    return bytes(rec.data)


def seven_events() -> bytes:
    # Seven events, one of them an Evt 1 record, with a marker record and an
    # event-type record of the wrong length between them.  Fewer events than
    # an outlier list holds: everything is still held when the report reads.
    rng = random.Random(5505)
    rec = Recording(rng, 1500)
    rec.event(1200, 45, 3)
    rec.event(1350, 60, 4)
    rec.other(5, 12)
    rec.event(640, 52, 1)  # Evt 1: the stamp shows 640 and the dwell time becomes 0
    rec.event(980, 38, 3)
    rec.other(1, 40)
    rec.event(4100, 300, 7)
    rec.event(1275, 41, 3)
    rec.event(1190, 49, 2)
    return bytes(rec.data)


RECORDINGS = {
    "tight_cluster": tight_cluster,
    "long_tail": long_tail,
    "bimodal": bimodal,
    "outliers_low_high": outliers_low_high,
    "seven_events": seven_events,
}


def expected_files() -> dict[str, bytes]:
    files: dict[str, bytes] = {}
    for name, build in RECORDINGS.items():
        data = build()
        file_name = name + ".mnv"
        files[file_name] = data
        for tag, switches in SWITCH_SETS.items():
            text = rm.run(data, file_name, switches)
            files["%s.%s.out" % (name, tag)] = text.encode("ascii")
    return files


def main(argv: list[str]) -> int:
    files = expected_files()
    if "--check" in argv[1:]:
        stale = []
        for rel, content in files.items():
            path = os.path.join(GOLDEN_DIR, rel)
            try:
                with open(path, "rb") as f:
                    if f.read() != content:
                        stale.append(rel)
            except FileNotFoundError:
                stale.append(rel)
        for rel in stale:
            print("differs or missing: " + rel)
        return 1 if stale else 0
    os.makedirs(GOLDEN_DIR, exist_ok=True)
    for rel, content in files.items():
        with open(os.path.join(GOLDEN_DIR, rel), "wb") as f:
            f.write(content)
        print("%-36s %6d bytes" % (rel, len(content)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
