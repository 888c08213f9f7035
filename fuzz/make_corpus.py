#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/.

Run it again after changing a seed; files that libFuzzer added to the corpus
(named by their hash) are left alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u32(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def event(tid, evt, stamp, prio, dwell, mill):
    return u32(1, 32, tid, evt, stamp, prio, dwell, mill)


def record(rtype, length, payload=0):
    return u32(rtype, length) + bytes(payload)


# Four records, 116 bytes: an event, a type 5 of 12 bytes, a type 1 of 40
# bytes and an event 1 whose dwell time is its stamp.
WORKED = (event(7, 3, 1500, 12, 250, 40) + record(5, 12, 4) + record(1, 40, 32)
          + event(7, 1, 0, 12, 640, 40))
assert len(WORKED) == 116


def scan_control(mask, pipe=False, piece=None, bad_spot=None, skip_past=None, open_fails=False,
                 block=None, ring=False, spot_length=None):
    flags = mask
    limit = 0
    if pipe:
        flags |= 0x08
    if piece is not None:
        flags |= 0x10
    if bad_spot is not None:
        flags |= 0x20
        limit = bad_spot
    if skip_past is not None:
        flags |= 0x40
        limit = skip_past
    if open_fails:
        flags |= 0x80
    # Byte 4: 0 reads in the program's own blocks, n in blocks of 31 + n bytes.
    # Byte 5: bit 0 the ring read ahead, bit 1 a bad spot of byte 6 + 1 bytes.
    reading = (1 if ring else 0) | (2 if spot_length is not None else 0)
    return (bytes([flags, (piece or 1) - 1]) + struct.pack("<H", limit)
            + bytes([(block or 31) - 31, reading, (spot_length or 1) - 1]))


def spread_events():
    data = b""
    values = [0, 1, 5, 99, 100, 1050, 999, 1101, 2000, 40000, 5000000, 2147483648, 4294967295]
    for i, v in enumerate(values * 3):
        data += event(i, 2 + i % 3, -i, i % 7, v, (v * 3 + i) & 0xFFFFFFFF)
    return data


RECORD_SCAN = {
    "empty": scan_control(2),
    "worked-dump": scan_control(1) + WORKED,
    "worked-report": scan_control(2) + WORKED,
    "worked-chart": scan_control(4) + WORKED,
    "worked-all": scan_control(7) + WORKED,
    "worked-pipe-pieces": scan_control(7, pipe=True, piece=3) + WORKED,
    "worked-file-pieces": scan_control(3, piece=5) + WORKED,
    "cut-header": scan_control(1) + WORKED + u32(1)[:3],
    "cut-body": scan_control(1) + WORKED + event(1, 2, 3, 4, 5, 6)[:20],
    "length-past-end": scan_control(1) + event(1, 2, 3, 4, 5, 6) + record(1, 4000, 8),
    "type1-length40": scan_control(1) + record(1, 40, 32) + event(1, 2, 3, 4, 5, 6),
    "minus-one-dwell": scan_control(7) + event(1, 1, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF)
                       + event(2, 9, -42, 0, 0xFFFFFFFF, 7),
    "long-stamp": scan_control(1) + event(1, 2, 123456789, 3, 4, 5) + event(1, 2, -1234567, 3, 4, 5),
    "bad-spot-in-body": scan_control(1, bad_spot=40) + WORKED,
    "bad-spot-in-header": scan_control(1, bad_spot=3) + WORKED,
    "bad-spot-pipe-skip": scan_control(1, pipe=True, bad_spot=70) + WORKED,
    "skip-fails": scan_control(7, skip_past=0) + event(1, 2, 3, 4, 5, 6) + record(9, 100, 4),
    "open-fails": scan_control(2, open_fails=True) + WORKED,
    "spread-values": scan_control(6) + spread_events(),
    "spread-values-pipe": scan_control(7, pipe=True, piece=7) + spread_events(),
}
for length in range(8):
    RECORD_SCAN["length-%d" % length] = (scan_control(1) + event(1, 2, 3, 4, 5, 6)
                                         + record(3, length) + event(1, 2, 3, 4, 5, 6))
# Small blocks put headers, bodies and skip ends on block ends.
for block in (32, 33, 39, 40, 64):
    RECORD_SCAN["worked-block-%d" % block] = scan_control(1, block=block) + WORKED
    RECORD_SCAN["worked-block-%d-pipe" % block] = scan_control(7, pipe=True, piece=5, block=block) + WORKED
RECORD_SCAN["bad-spot-on-block-end"] = scan_control(1, bad_spot=64, block=64) + WORKED
RECORD_SCAN["long-skip-small-block"] = scan_control(1, block=40) + record(5, 300) + event(1, 2, 3, 4, 5, 6)
RECORD_SCAN["length-0-pipe"] = scan_control(1, pipe=True) + record(3, 0) + event(1, 2, 3, 4, 5, 6)
# The ring read ahead: records and skips across its blocks, a skip past all
# that was read ahead, and a bad spot read ahead that a skip passes over (a
# file seeks past it; a pipe must fail).
RECORD_SCAN["ring-worked-block-40"] = scan_control(7, ring=True, block=40) + WORKED
RECORD_SCAN["ring-worked-pipe-pieces"] = scan_control(7, ring=True, pipe=True, piece=5,
                                                      block=33) + WORKED
RECORD_SCAN["ring-long-skip"] = (scan_control(1, ring=True, block=40) + event(1, 2, 3, 4, 5, 6)
                                 + record(5, 400) + event(1, 2, 3, 4, 5, 6))
for pipe in (False, True):
    RECORD_SCAN["ring-skip-over-bad-spot%s" % ("-pipe" if pipe else "")] = (
        scan_control(1, ring=True, pipe=pipe, bad_spot=100, spot_length=50, block=64)
        + event(1, 2, 3, 4, 5, 6) + record(5, 300) + event(7, 8, 9, 10, 11, 12))
RECORD_SCAN["ring-header-in-bad-spot"] = (scan_control(1, ring=True, bad_spot=60, spot_length=20)
                                          + event(1, 2, 3, 4, 5, 6) + record(5, 40)
                                          + event(7, 8, 9, 10, 11, 12))


def histogram_control(hold, coding=0, bins=100, capacity=10, reach=5, settle_after=0):
    return bytes([(1 if hold else 0) | coding << 1, bins - 43, capacity | reach << 4, settle_after])


HISTOGRAM = {
    "empty-holding": histogram_control(True),
    "empty-not-holding": histogram_control(False, bins=50),
    "holding-worked": histogram_control(True) + u32(1000, 1010, 990, 1005, 1020, 980, 1001, 1002,
                                                    1003, 1004, 1050, 1200, 1101),
    "not-holding-50": histogram_control(False, bins=50) + u32(7, 3, 120),
    "not-holding-from-zero": histogram_control(False) + u32(0, 60, 150),
    "new-bin-below-old-range": histogram_control(True) + u32(*([1050] * 11), 999, 1000, 1001,
                                                            1002, 1003,
                                                            *range(1101, 1192, 10), 1201),
    "equal-to-held": histogram_control(True) + u32(*([1050] * 11), *([2000] * 11)),
    "reach-limits": histogram_control(True) + u32(*([1050] * 11), 994, 993, 1103, 1104),
    "settle-only-held": histogram_control(True) + u32(5000, 7, 4294967295, 100, 2147483648),
    "extremes": histogram_control(True) + u32(*([0] * 11), *([4294967295] * 12), 2147483648),
    "widest-ladder": histogram_control(False, bins=43) + u32(0, 4294967295, 123456789, 3000000000),
    "settle-part-way": histogram_control(True, settle_after=12) + u32(*range(500, 530), 9, 90000),
    "no-capacity": histogram_control(True, capacity=0, reach=0) + u32(10, 20000, 3, 70000000),
    "base-and-shorts": histogram_control(True, coding=1) + u32(4294900000)
                       + struct.pack("<8H", 0, 1, 65535, 300, 4000, 12, 65000, 7),
    "base-and-bytes": histogram_control(False, coding=2, bins=50) + u32(1000) + bytes(range(0, 256, 9)),
    "shifted": histogram_control(True, coding=3, capacity=3, reach=1)
               + bytes([1, 0, 1, 31, 255, 24, 3, 4, 9, 9, 200, 20, 1, 28]),
}

COMMAND_LINE = {
    "no-arguments": b"",
    "question": b"-?",
    "question-x": b"-?x",
    "first-is-switch": b"-D\0-?",
    "lone-hyphen": b"-",
    "name-only": b"worked.kmv",
    "all-switches": b"worked.kmv\0-D\0-S\0-C",
    "lower-case": b"worked.kmv\0-d\0-s\0-c\0-d",
    "ds": b"worked.kmv\0-DS",
    "invalid-then-question": b"worked.kmv\0-x\0-?",
    "question-stops": b"worked.kmv\0-C\0-?\0-x",
    "switch-lone-hyphen": b"worked.kmv\0-",
    "second-name": b"worked.kmv\0other.kmv\0-D",
    "empty-name": b"\0-D",
    "missing": b"missing.kmv\0-S",
    # Byte 1 n repeats the last character n more times, byte 2 n 256 * n times.
    "name-255": b"a\x01\xfe",
    "name-256": b"a\x01\xff",
    "name-very-long": b"a\x02\xff",
    "switch-255": b"worked.kmv\0-D\x01\xfd",
    "switch-256": b"worked.kmv\0-D\x01\xfe",
    "switch-very-long": b"worked.kmv\0-x\x02\x40",
    "question-very-long": b"-?\x02\x10",
}

STATS_COMMAND_LINE = {
    "one-file": b"rec.mnv",
    "everything": b"--by\0evt,tid,prio\0--max-groups\0" b"5\0--percentiles\0" b"50,99.9,100\0--format\0csv\0-j\0" b"2\0a\0json:b",
    "equals": b"--format=json\0--by=prio\0--baseline=base.mnv\0-",
    "help": b"--help",
    "version": b"--version",
    "bad-group": b"--by\0stamp\0f",
    "bad-percentile": b"--percentiles\0" b"0.0000000001\0f",
    "stdin-twice": b"-\0json:-",
    "no-file": b"--by\0evt",
    "double-dash": b"--\0--by",
}


def comparison_values(side, values, shift=0):
    """Values of one side of fuzz_comparison: two bytes, then side and shift."""
    return b"".join(struct.pack("<HB", v & 0xFFFF, (side << 7) | shift) for v in values)


# Byte 0 the percentile, byte 1 the level, then the values.
COMPARISON = {
    "empty-sides": bytes([0, 3]),
    "one-side": bytes([2, 3]) + comparison_values(0, range(100, 300)),
    "shifted": bytes([0, 3]) + comparison_values(0, range(100, 400, 3))
    + comparison_values(1, range(130, 430, 3)),
    "tail": bytes([3, 4]) + comparison_values(0, [500] * 60 + [9000] * 2, 4)
    + comparison_values(1, [500] * 62, 4),
    "ties-far": bytes([5, 6]) + comparison_values(0, [65535] * 5, 16)
    + comparison_values(1, [65534] * 5, 16),
    "few": bytes([1, 0]) + comparison_values(0, [7]) + comparison_values(1, [9]),
}


def write(target, seeds):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, "seed-" + name), "wb") as out:
            out.write(data)


write("fuzz_record_scan", RECORD_SCAN)
write("fuzz_histogram", HISTOGRAM)
write("fuzz_command_line", COMMAND_LINE)
write("fuzz_stats_command_line", STATS_COMMAND_LINE)
write("fuzz_comparison", COMPARISON)
