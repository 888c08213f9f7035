#!/usr/bin/env python3
"""Independent reference model of KUMV's standard output.

Given a recording file and the command-line switches, prints exactly what
`KUMV <file> <switches>` prints: the banners, the dump lines, the scan
messages, the statistics report and the frequency charts.  It exists to
produce the golden files under tests/golden/ without running the C++
program, so that the two implementations check each other byte for byte.

Scope: files that open.  The open-failure path, the usage text and the
start-up error are not modelled.

Usage: reference_model.py <file> [-D] [-S] [-C] [--name NAME]
  --name NAME  the file name to show in the opening banner (default <file>)

Python 3.11, standard library only.
"""

from __future__ import annotations

import math
import struct
import sys

U32 = 1 << 32

TITLE = "Kuvo Monivex Analyser"
PROGRAM = "KUMNV"
VERSION = "1.0.1 build: 03"

MSG_EOF = "MNV0102I: End of File has been reached while reading the Monivex Recording file."

WIDTH_LADDER = {
    1: 5,
    5: 10,
    10: 50,
    50: 100,
    100: 500,
    500: 1_000,
    1_000: 5_000,
    5_000: 10_000,
    10_000: 50_000,
    50_000: 100_000,
    100_000: 500_000,
    500_000: 1_000_000,
    1_000_000: 5_000_000,
    5_000_000: 10_000_000,
    10_000_000: 100_000_000,
    100_000_000: 100_000_000,
}


# --------------------------------------------------------------------------
# printf conversions, C semantics on a signed 32-bit value


def as_i32(value: int) -> int:
    """The value as "%i" sees it: its low 32 bits, two's complement."""
    value %= U32
    return value - U32 if value >= 1 << 31 else value


def fmt_i(value: int) -> str:
    """printf "%i"."""
    return str(as_i32(value))


def fmt_prec_i(precision: int, value: int) -> str:
    """printf "%.*i": at least `precision` digits, zeros after the sign."""
    v = as_i32(value)
    if precision == 0 and v == 0:
        return ""  # C writes no digit at all for a zero with precision 0
    digits = str(abs(v)).rjust(precision, "0")
    return "-" + digits if v < 0 else digits


def fmt_zero_width_i(width: int, value: int) -> str:
    """printf "%0<width>i": zeros after the sign, sign counted in the width."""
    v = as_i32(value)
    digits = str(abs(v))
    if v < 0:
        return "-" + digits.rjust(width - 1, "0")
    return digits.rjust(width, "0")


def fmt_4f(x: float) -> str:
    """printf "%.4f" (glibc rounds exactly, as Python does); NaN as "nan"."""
    if math.isnan(x):
        return "nan"
    return "%.4f" % x


# --------------------------------------------------------------------------
# The self-ranging histogram


class Histogram:
    """Equal-width bins whose range refits itself to the values added.

    Bounds are kept as exact integers, so a range end past 2^32 - 1 stays
    exact; only `bin_at` reduces its bounds to 32 bits.
    """

    def __init__(self, bin_count: int, outlier_capacity: int, outlier_reach: int):
        self.bin_count = bin_count
        self.capacity = outlier_capacity
        self.reach = outlier_reach
        self.bins = [0] * bin_count
        self.width = 0
        self.range_low = 0
        self.range_high = 0
        self.binned_total = 0
        self.hold = True
        self.settled = False
        self.low: list[int] = []
        self.high: list[int] = []
        # Which rarely-taken paths the run went through, for the golden report.
        self.notes: set[str] = set()

    # -- adding ------------------------------------------------------------

    def add(self, value: int) -> None:
        assert 0 <= value < U32
        if not self._route(value):
            self._place(value)

    def _place(self, value: int) -> None:
        # The first bin whose end lies above the value; callers pass values
        # inside the range only.
        assert self.range_low <= value < self.range_high, (value, self.range_low, self.range_high)
        k = (value - self.range_low) // self.width
        self.bins[k] += 1
        self.binned_total += 1

    def _route(self, value: int) -> bool:
        if not self.hold:
            if value < self.range_low or value >= self.range_high:
                self._refit(value)
            return False
        if value < self.range_low or self.binned_total == 0:
            self._hold(self.low, value, keep_smaller=True)
            return True
        if value < self.range_high:
            return False
        self._hold(self.high, value, keep_smaller=False)
        return True

    def _hold(self, held: list[int], value: int, keep_smaller: bool) -> None:
        if len(held) != self.capacity:
            held.append(value)
            return
        # Exchange walk: the list keeps the most extreme values and the least
        # extreme one is carried out; equal values are not exchanged.
        carried = value
        for slot in range(len(held)):
            stored = held[slot]
            if (stored > carried) if keep_smaller else (stored < carried):
                held[slot] = carried
                carried = stored
        self.notes.add("full-list refit")
        self._refit(carried)
        self._place(carried)

    # -- refitting ---------------------------------------------------------

    def _refit(self, value: int) -> None:
        if self.binned_total == 0:
            start, end, width = self._fit(value, value)
            self.range_low, self.range_high, self.width = start, end, width
        else:
            span_low, span_high = self._occupied_span()
            lo = min(value, span_low)
            hi = max(value, span_high)
            start, end, width = self._fit(lo, hi)
            moved = [0] * self.bin_count
            for j, count in enumerate(self.bins):
                if count == 0:
                    continue
                old_lower = self.range_low + j * self.width
                # The new bin that holds the old bin's lower bound.
                if start <= old_lower < end:
                    moved[(old_lower - start) // width] += count
                else:
                    raise AssertionError("a counted bin fell outside the new range")
            self.bins = moved
            self.range_low, self.range_high, self.width = start, end, width
            if end >= U32:
                self.notes.add("range end past 32 bits")
        self._merge(self.low)
        self._merge(self.high)

    def _merge(self, held: list[int]) -> None:
        # Only values inside the new range are counted; the rest stay held.
        slot = 0
        while slot < len(held):
            v = held[slot]
            if self.range_low <= v < self.range_high:
                del held[slot]
                self._place(v)
            else:
                if held is self.low and v >= self.range_low:
                    self.notes.add("held low value past the range end stays held")
                if held is self.high and v < self.range_high:
                    self.notes.add("held high value below the range start stays held")
                slot += 1

    def _fit(self, lo: int, hi: int) -> tuple[int, int, int]:
        n = self.bin_count
        if self.binned_total == 0:
            start = 0 if lo < n else lo - n // 2 - 1
            return start, start + n, 1
        d = self.width
        while True:
            base = (min(lo, self.range_low) // d) * d
            e = (lo - base) // d
            f = (hi - base) // d
            if f - e >= n:
                d = WIDTH_LADDER[d]
                continue
            shift = (n - (f - e)) // 2
            start = base + (e - shift) * d if e - shift >= 0 else base
            return start, start + n * d, d

    def _occupied_span(self) -> tuple[int, int]:
        occupied = [k for k, c in enumerate(self.bins) if c]
        if not occupied:
            return 0, 0
        first, last = occupied[0], occupied[-1]
        return (self.range_low + first * self.width,
                self.range_low + (last + 1) * self.width - 1)

    # -- reading -----------------------------------------------------------

    def _settle(self) -> None:
        # Limits from the range as it stands before any merge; a refit while
        # merging does not move them.
        reach = self.reach * self.width
        low_limit = self.range_low - reach
        high_limit = self.range_high + reach
        self.hold = False
        self._settle_walk(self.low, lambda v: v >= low_limit)
        self._settle_walk(self.high, lambda v: v < high_limit)
        self.settled = True

    def _settle_walk(self, held: list[int], within_reach) -> None:
        slot = 0
        while slot < len(held):
            v = held[slot]
            if within_reach(v):
                del held[slot]
                before = list(held[:slot])
                self.add(v)
                if held[:slot] != before:
                    # A refit merged a value in front of the walk, so the
                    # slots after it moved forward under the walk.
                    self.notes.add("settle walk: slots shifted under the walk")
            else:
                slot += 1

    def bin_at(self, index: int) -> tuple[int, int, int]:
        """(count, lower bound, upper bound); bounds reduced to 32 bits."""
        if index < 0 or index >= self.bin_count:
            return U32 - 1, -1, -1
        if not self.settled:
            self._settle()
        lower = (self.range_low + index * self.width) % U32
        upper = (lower + self.width - 1) % U32
        return self.bins[index], lower, upper


# --------------------------------------------------------------------------
# Statistics report


def report_section(h: Histogram, title: str, out: list[str]) -> None:
    out.append(title)
    out.append("")
    _, _, upper99 = h.bin_at(99)
    digit_width = len(fmt_i(upper99))

    started = False
    total = 0
    weighted = 0
    rows = []
    for i in range(99, -1, -1):
        count, lower, upper = h.bin_at(i)
        if count:
            started = True
        if started:
            out.append(" %s - %s: %s." % (fmt_prec_i(digit_width, lower),
                                         fmt_prec_i(digit_width, upper), fmt_i(count)))
        total = (total + count) % U32
        weighted = (weighted + count * ((lower + upper) >> 1)) % (1 << 64)
        rows.append((count, (lower + upper) >> 1))
    out.append("")

    mean = float(weighted) / float(total) if total else math.nan
    modal_value = 0.0
    modal_freq = 0
    running = 0
    median = 0.0
    dev_sum = 0.0
    half = total >> 1
    for count, mid in rows:
        if count == 0:
            continue
        m = float(mid)
        if count > modal_freq:
            modal_value = m
            modal_freq = count
        running = (running + count) % U32
        if running >= half and median == 0.0:
            median = m
        dev_sum += float(count) * ((m - mean) * (m - mean))
    std_dev = math.sqrt(dev_sum / float(total)) if total else math.nan

    out.append(" Count: %s, Mean: %s, Standard Deviation: %s, Modal value: %s (f=%s), Median: %s."
               % (fmt_i(total), fmt_4f(mean), fmt_4f(std_dev), fmt_4f(modal_value),
                  fmt_i(modal_freq), fmt_4f(median)))
    if h.low:
        out.append(" Low outliers: " + ", ".join(fmt_i(v) for v in h.low) + ".")
    if h.high:
        out.append(" High outliers: " + ", ".join(fmt_i(v) for v in h.high) + ".")


def report_statistics(dwell: Histogram, mill: Histogram, out: list[str]) -> None:
    out.append("")
    report_section(dwell, "Dwell Times.", out)
    out.append("")
    out.append("")
    report_section(mill, "Mill Times.", out)
    out.append("")


# --------------------------------------------------------------------------
# Frequency chart


def pad(n: int) -> str:
    # As many spaces as asked, also past ten, so rows stay aligned.
    return " " * max(n, 0)


def draw_frequency_chart(h: Histogram, title: str, out: list[str]) -> None:
    scale = Histogram(50, 10, 5)
    scale.hold = False
    for i in range(99, -1, -1):
        count, _, _ = h.bin_at(i)
        if count:
            scale.add(count)

    out.append("")
    out.append("   Frequency Analysis of %s." % title)
    out.append("")

    _, _, top_upper = scale.bin_at(49)
    w = len(fmt_i((top_upper + 1) % U32))

    counts = [h.bin_at(i)[0] for i in range(100)]
    for r in range(49, -1, -1):
        _, threshold, upper = scale.bin_at(r)
        label = (upper + 1) % U32
        columns = "".join("*" if threshold < c else " " for c in counts)
        if (r + 1) % 5 == 0:
            out.append("  %s -|%s" % (fmt_prec_i(w, label), columns))
        else:
            out.append("  %s  |%s" % (pad(w), columns))

    out.append("  %s   |" % pad(w) + "---------|" * 11)

    _, _, upper99 = h.bin_at(99)
    p = len(fmt_i(upper99))
    gap = pad(10 - p) if p <= 10 else " "
    line = "  %s   " % pad(w)
    for i in range(0, 100, 10):
        line += fmt_prec_i(p, h.bin_at(i)[1]) + gap
    line += fmt_prec_i(p, (upper99 + 1) % U32) + gap
    out.append(line)
    out.append("")


# --------------------------------------------------------------------------
# Record scan and run


def analyse_recording(data: bytes, mask: int, out: list[str],
                      notes: set[str] | None = None) -> tuple[Histogram, Histogram]:
    dwell = Histogram(100, 10, 5)
    mill = Histogram(100, 10, 5)
    record_number = 1
    record_count = 0
    pos = 0
    size = len(data)
    while True:
        header = data[pos:pos + 8] if pos < size else b""
        if len(header) < 8:
            out.append(MSG_EOF)
            break
        pos += 8
        rtype, length = struct.unpack("<ii", header)
        if rtype != 1 or length != 32:
            code = "MNV0103I" if rtype != 1 else "MNV0105W"
            out.append("%s: Skipping record %s of type %s and length %s."
                       % (code, record_number, fmt_i(rtype), fmt_i(length)))
            # Unsigned distance, never backwards; past the end is no failure.
            pos += (length - 8) % U32
        else:
            body = data[pos:pos + 24] if pos < size else b""
            if len(body) < 24:
                out.append(MSG_EOF)
                break
            pos += 24
            tid, evt, stamp, prio, dwell_v, mill_v = struct.unpack("<iiiiii", body)
            if evt == 1:
                stamp = dwell_v
                dwell_v = 0
            if mask & 1:
                out.append("+%s, TID=%s, Evt=%s, Prio=%s, Dwell=%s, Mill=%s."
                           % (fmt_zero_width_i(7, stamp), fmt_i(tid), fmt_i(evt),
                              fmt_i(prio), fmt_i(dwell_v), fmt_i(mill_v)))
            if mask & 6:
                dwell.add(dwell_v % U32)
                mill.add(mill_v % U32)
        record_count += 1
        record_number += 1
    if mask & 2:
        report_statistics(dwell, mill, out)
    if mask & 4:
        draw_frequency_chart(dwell, "Dwell Times", out)
        draw_frequency_chart(mill, "Mill Times", out)
    out.append("MNV0101I: Analysis completed on %d records." % record_count)
    if notes is not None:
        notes.update("dwell: " + n for n in dwell.notes)
        notes.update("mill: " + n for n in mill.notes)
    return dwell, mill


def parse_switches(switches: list[str], out: list[str]) -> int:
    mask = 0
    for arg in switches:
        if not arg.startswith("-"):
            continue
        letter = arg[1:2]
        if letter in ("D", "d"):
            mask |= 1
        elif letter in ("S", "s"):
            mask |= 2
        elif letter in ("C", "c"):
            mask |= 4
        elif letter == "?":
            raise ValueError("the usage text is not modelled")
        else:
            out.append("MNV0002E: Invalid program switch '%s' has been ignored." % arg)
    return mask or 2


def run(data: bytes, name: str, switches: list[str],
        notes: set[str] | None = None) -> str:
    """The whole standard output of `KUMV <name> <switches>` for a file that opens."""
    out: list[str] = []
    mask = parse_switches(switches, out)
    out.append("%s (%s) Version: %s analysing: %s" % (TITLE, PROGRAM, VERSION, name))
    out.append("")
    out.append("")
    analyse_recording(data, mask, out, notes)
    out.append("")
    out.append("")
    out.append("%s (%s) Version: %s analysis completed." % (TITLE, PROGRAM, VERSION))
    return "".join(line + "\n" for line in out)


def main(argv: list[str]) -> int:
    args = list(argv[1:])
    name = None
    if "--name" in args:
        i = args.index("--name")
        name = args[i + 1]
        del args[i:i + 2]
    if not args or args[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    path = args[0]
    with open(path, "rb") as f:
        data = f.read()
    sys.stdout.buffer.write(run(data, name if name is not None else path, args[1:]).encode("latin-1"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
