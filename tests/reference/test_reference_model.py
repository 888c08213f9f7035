#!/usr/bin/env python3
"""Checks the reference model against hand-worked cases: the 116-byte scan,
the four histogram walks, the 25-line report and the 56-line chart.

Run: python3 tests/reference/test_reference_model.py
"""

from __future__ import annotations

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import reference_model as rm  # noqa: E402


def event(tid, evt, stamp, prio, dwell, mill):
    return struct.pack("<8i", 1, 32, tid, evt, stamp, prio, dwell, mill)


def raw(rtype, length, tail=b""):
    return struct.pack("<ii", rtype, length) + tail


def histogram_with(width, range_low, bins, low=(), high=(), settled=True):
    """A 100-bin histogram put straight into a settled state."""
    h = rm.Histogram(100, 10, 5)
    h.width = width
    h.range_low = range_low
    h.range_high = range_low + 100 * width
    for k, c in bins.items():
        h.bins[k] = c
    h.binned_total = sum(bins.values())
    h.low = list(low)
    h.high = list(high)
    h.hold = not settled
    h.settled = settled
    return h


def state(h):
    return (h.width, h.range_low, h.range_high, h.binned_total,
            {k: c for k, c in enumerate(h.bins) if c}, list(h.low), list(h.high))


class NumberFormats(unittest.TestCase):
    def test_printf_table(self):
        cases = [
            # (function, args, expected)
            (rm.fmt_i, (0,), "0"),
            (rm.fmt_i, (2**31 - 1,), "2147483647"),
            (rm.fmt_i, (2**31,), "-2147483648"),
            (rm.fmt_i, (2**32 - 1,), "-1"),
            (rm.fmt_prec_i, (3, 0), "000"),
            (rm.fmt_prec_i, (3, 39), "039"),
            (rm.fmt_prec_i, (2, 1234), "1234"),
            (rm.fmt_prec_i, (4, 2**32 - 5), "-0005"),
            (rm.fmt_prec_i, (10, 3_000_000_000), "-1294967296"),
            (rm.fmt_zero_width_i, (7, 1500), "0001500"),
            (rm.fmt_zero_width_i, (7, -42), "-000042"),
            (rm.fmt_zero_width_i, (7, 123456789), "123456789"),
            (rm.fmt_4f, (8.660254037844387,), "8.6603"),
            (rm.fmt_4f, (1.1661903789690602,), "1.1662"),
            (rm.fmt_4f, (0.00005,), "0.0001"),  # 0.00005 is stored just above the half
            (rm.fmt_4f, (0.125,), "0.1250"),
            (rm.fmt_4f, (2.00005,), "2.0000"),  # stored just below the half
            (rm.fmt_4f, (float("nan"),), "nan"),
            (rm.fmt_4f, (-float("nan"),), "nan"),
        ]
        for fn, args, expected in cases:
            with self.subTest(fn=fn.__name__, args=args):
                self.assertEqual(fn(*args), expected)


class RecordScan(unittest.TestCase):
    def recording_116(self):
        data = (event(7, 3, 1500, 12, 250, 40)
                + raw(5, 12, b"\0" * 4)
                + raw(1, 40, b"\0" * 32)
                + event(7, 1, 0, 12, 640, 40))
        self.assertEqual(len(data), 116)
        return data

    def test_worked_example_dump_only(self):
        out = []
        dwell, mill = rm.analyse_recording(self.recording_116(), 1, out)
        self.assertEqual(out, [
            "+0001500, TID=7, Evt=3, Prio=12, Dwell=250, Mill=40.",
            "MNV0103I: Skipping record 2 of type 5 and length 12.",
            "MNV0105W: Skipping record 3 of type 1 and length 40.",
            "+0000640, TID=7, Evt=1, Prio=12, Dwell=0, Mill=40.",
            "MNV0102I: End of File has been reached while reading the Monivex Recording file.",
            "MNV0101I: Analysis completed on 4 records.",
        ])
        # With the dump alone nothing reaches the histograms.
        self.assertEqual(dwell.low, [])
        self.assertEqual(mill.low, [])

    def test_worked_example_feeds_the_changed_dwell(self):
        # Two events only: both are held low until the report settles them.
        # 250 is re-added first (width 1 from 199), then 0 widens to width 5 from 0.
        dwell, mill = rm.analyse_recording(self.recording_116(), 2, [])
        self.assertEqual(state(dwell), (5, 0, 500, 2, {0: 1, 50: 1}, [], []))
        self.assertEqual(state(mill), (1, 0, 100, 2, {40: 2}, [], []))

    def test_whole_run_frame(self):
        text = rm.run(self.recording_116(), "f.mnv", ["-D"])
        lines = text.split("\n")
        self.assertEqual(lines[0], "Kuvo Monivex Analyser (KUMNV) Version: 1.0.1 build: 03 analysing: f.mnv")
        self.assertEqual(lines[1:3], ["", ""])
        self.assertEqual(lines[-5:], ["MNV0101I: Analysis completed on 4 records.", "", "",
                                      "Kuvo Monivex Analyser (KUMNV) Version: 1.0.1 build: 03 analysis completed.",
                                      ""])
        self.assertTrue(text.endswith("\n"))

    def test_scan_edges(self):
        eof = rm.MSG_EOF
        cases = [
            ("empty file", b"", 1, [eof, "MNV0101I: Analysis completed on 0 records."]),
            ("cut header", raw(5, 8)[:5], 1, [eof, "MNV0101I: Analysis completed on 0 records."]),
            ("cut body", event(1, 2, 3, 4, 5, 6)[:31], 1,
             [eof, "MNV0101I: Analysis completed on 0 records."]),
            ("length 8 moves nothing", raw(5, 8) + event(1, 2, -42, 4, -1, 6), 1,
             ["MNV0103I: Skipping record 1 of type 5 and length 8.",
              "+-000042, TID=1, Evt=2, Prio=4, Dwell=-1, Mill=6.",
              eof, "MNV0101I: Analysis completed on 2 records."]),
            ("length below 8 jumps past the end", raw(9, 3) + event(1, 2, 3, 4, 5, 6), 1,
             ["MNV0103I: Skipping record 1 of type 9 and length 3.",
              eof, "MNV0101I: Analysis completed on 1 records."]),
            ("length past the end", raw(2, 1000) + b"\0" * 10, 1,
             ["MNV0103I: Skipping record 1 of type 2 and length 1000.",
              eof, "MNV0101I: Analysis completed on 1 records."]),
            ("long stamp", event(1, 2, 123456789, 4, 5, 6), 1,
             ["+123456789, TID=1, Evt=2, Prio=4, Dwell=5, Mill=6.",
              eof, "MNV0101I: Analysis completed on 1 records."]),
        ]
        for name, data, mask, expected in cases:
            with self.subTest(name):
                out = []
                rm.analyse_recording(data, mask, out)
                self.assertEqual(out, expected)

    def test_sentinel_dwell_enters_unsigned(self):
        out = []
        dwell, _ = rm.analyse_recording(event(1, 2, 3, 4, -1, 6), 2, out)
        self.assertEqual((dwell.range_low, dwell.range_high), (2**32 - 52, 2**32 + 48))
        # Bin 99 ends at 2^32 + 47, reported as 47: digit width 2.
        self.assertEqual(out[:4], [rm.MSG_EOF, "", "Dwell Times.", ""])
        self.assertEqual(out[4:7], [" -01 - -01: 1.", " -02 - -02: 0.", " -03 - -03: 0."])
        self.assertEqual(out[55:57], [" -52 - -52: 0.", ""])
        self.assertEqual(out[57], " Count: 1, Mean: 4294967295.0000, Standard Deviation: 0.0000, "
                                  "Modal value: 4294967295.0000 (f=1), Median: 4294967295.0000.")


class HistogramExamples(unittest.TestCase):
    def test_example_1_holding_mode(self):
        h = rm.Histogram(100, 10, 5)
        for v in (1000, 1010, 990, 1005, 1020, 980, 1001, 1002, 1003, 1004):
            h.add(v)
        self.assertEqual(h.low, [1000, 1010, 990, 1005, 1020, 980, 1001, 1002, 1003, 1004])
        self.assertEqual(h.binned_total, 0)
        h.add(1050)
        self.assertEqual(state(h), (1, 999, 1099, 9,
                                    {1: 1, 11: 1, 6: 1, 21: 1, 2: 1, 3: 1, 4: 1, 5: 1, 51: 1},
                                    [990, 980], []))
        h.add(1200)
        h.add(1101)
        self.assertEqual(h.high, [1200, 1101])
        self.assertEqual(h.bin_at(51), (0, 1250, 1254))
        self.assertEqual(state(h), (5, 995, 1495, 11,
                                    {1: 5, 2: 1, 3: 1, 5: 1, 11: 1, 21: 1, 41: 1},
                                    [990, 980], []))

    def test_example_2_non_holding_50_bins(self):
        h = rm.Histogram(50, 10, 5)
        h.hold = False
        h.add(7)
        self.assertEqual(state(h), (1, 0, 50, 1, {7: 1}, [], []))
        h.add(3)
        h.add(120)
        self.assertEqual(state(h), (5, 0, 250, 3, {0: 1, 1: 1, 24: 1}, [], []))

    def test_example_3_range_from_zero(self):
        h = rm.Histogram(100, 10, 5)
        h.hold = False
        for v in (0, 60, 150):
            h.add(v)
        self.assertEqual(state(h), (5, 0, 500, 3, {0: 1, 12: 1, 30: 1}, [], []))

    def test_example_4_new_bin_below_old_range(self):
        h = rm.Histogram(100, 10, 5)
        for _ in range(11):
            h.add(1050)
        self.assertEqual((h.width, h.range_low, h.bins[51]), (1, 999, 11))
        for v in (999, 1000, 1001, 1002, 1003):
            h.add(v)
        for v in range(1101, 1192, 10):
            h.add(v)
        self.assertEqual(len(h.high), 10)
        h.add(1201)
        expected_bins = {0: 1, 1: 4, 11: 11}
        for v in list(range(1111, 1192, 10)) + [1201, 1101]:
            k = (v - 995) // 5
            expected_bins[k] = expected_bins.get(k, 0) + 1
        self.assertEqual(state(h), (5, 995, 1495, 27, expected_bins, [], []))
        self.assertEqual(h.bins[41], 1)
        self.assertEqual(h.bins[23], 1)
        self.assertEqual(h.bins[21], 1)

    def test_equal_values_not_exchanged(self):
        h = rm.Histogram(100, 10, 5)
        for _ in range(11):
            h.add(1050)
        for _ in range(10):
            h.add(2000)
        self.assertEqual(h.high, [2000] * 10)
        h.add(2000)
        self.assertEqual(state(h), (10, 1030, 2030, 22, {2: 11, 97: 11}, [], []))

    def test_exchange_walk_capacity_3(self):
        h = rm.Histogram(100, 3, 5)
        h.high = [1500, 1300, 1400]
        h.low = [20, 5, 12]
        h.width, h.range_low, h.range_high, h.binned_total = 1, 100, 200, 1
        h.bins[0] = 1
        carried = []
        h._refit = lambda v: carried.append(v)  # observe only the carried value
        h._place = lambda v: None
        h.add(1350)
        h.add(8)
        self.assertEqual(h.high, [1500, 1350, 1400])
        self.assertEqual(h.low, [8, 5, 12])
        self.assertEqual(carried, [1300, 20])

    def test_first_fits(self):
        for first, low, high in ((1050, 999, 1099), (99, 0, 100), (100, 49, 149)):
            with self.subTest(first=first):
                h = rm.Histogram(100, 10, 5)
                h.hold = False
                h.add(first)
                self.assertEqual((h.range_low, h.range_high, h.width), (low, high, 1))

    def test_reach_limits(self):
        for low, high, kept_low, kept_high in ((994, 1103, [], []), (993, 1104, [993], [1104])):
            with self.subTest(low=low, high=high):
                h = rm.Histogram(100, 10, 5)
                for _ in range(11):
                    h.add(1050)
                h.add(low)
                h.add(high)
                h.bin_at(0)
                self.assertEqual((h.low, h.high), (kept_low, kept_high))

    def test_ladder_skips_fifty_million(self):
        h = rm.Histogram(100, 10, 5)
        h.hold = False
        h.add(0)
        h.add(900_000_000)
        self.assertEqual(h.width, 10_000_000)
        h.add(2_000_000_000)
        self.assertEqual(h.width, 100_000_000)
        h.add(2**32 - 1)
        self.assertEqual((h.width, h.range_low, h.range_high), (100_000_000, 0, 10_000_000_000))
        self.assertEqual(h.bin_at(99), (0, 9_900_000_000 % 2**32, 9_999_999_999 % 2**32))

    def test_bin_at_out_of_range_does_not_settle(self):
        h = rm.Histogram(100, 10, 5)
        h.add(5)
        self.assertEqual(h.bin_at(-1), (2**32 - 1, -1, -1))
        self.assertEqual(h.bin_at(100), (2**32 - 1, -1, -1))
        self.assertFalse(h.settled)
        self.assertEqual(h.low, [5])

    def test_empty_histogram_reads(self):
        h = rm.Histogram(100, 10, 5)
        self.assertEqual(h.bin_at(0), (0, 0, 2**32 - 1))
        self.assertEqual(h.bin_at(99), (0, 0, 2**32 - 1))

    def test_sum_invariant_over_random_streams(self):
        import random
        rng = random.Random(7)
        for trial in range(200):
            h = rm.Histogram(100, 10, 5)
            n = rng.randrange(0, 60)
            for _ in range(n):
                kind = rng.random()
                if kind < 0.7:
                    v = rng.randrange(1000, 1100)
                elif kind < 0.9:
                    v = rng.randrange(0, 2**32)
                else:
                    v = rng.choice((0, 2**32 - 1))
                h.add(v)
                self.assertEqual(h.binned_total + len(h.low) + len(h.high), _ + 1)
            h.bin_at(0)
            self.assertEqual(sum(h.bins) + len(h.low) + len(h.high), n)
            self.assertEqual(sum(h.bins), h.binned_total)


class ReportExample(unittest.TestCase):
    def test_25_lines(self):
        dwell = histogram_with(10, 0, {3: 2, 2: 5, 0: 1}, high=(2210, 1500))
        mill = rm.Histogram(100, 10, 5)
        for v in (7, 5, 4, 4, 4):  # held low, then fitted as width 1 from 0 on settling
            mill.add(v)
        out = []
        rm.report_statistics(dwell, mill, out)
        self.assertEqual(state(mill)[:5], (1, 0, 100, 5, {7: 1, 5: 1, 4: 3}))
        self.assertEqual(out, [
            "",
            "Dwell Times.",
            "",
            " 030 - 039: 2.",
            " 020 - 029: 5.",
            " 010 - 019: 0.",
            " 000 - 009: 1.",
            "",
            " Count: 8, Mean: 24.0000, Standard Deviation: 8.6603, Modal value: 24.0000 (f=5), Median: 24.0000.",
            " High outliers: 2210, 1500.",
            "",
            "",
            "Mill Times.",
            "",
            " 07 - 07: 1.",
            " 06 - 06: 0.",
            " 05 - 05: 1.",
            " 04 - 04: 3.",
            " 03 - 03: 0.",
            " 02 - 02: 0.",
            " 01 - 01: 0.",
            " 00 - 00: 0.",
            "",
            " Count: 5, Mean: 4.8000, Standard Deviation: 1.1662, Modal value: 4.0000 (f=3), Median: 5.0000.",
            "",
        ])

    def section(self, h):
        out = []
        rm.report_section(h, "T.", out)
        return out

    def test_report_edges(self):
        empty = self.section(rm.Histogram(100, 10, 5))
        self.assertEqual(empty, ["T.", "", "", " Count: 0, Mean: nan, Standard Deviation: nan, "
                                               "Modal value: 0.0000 (f=0), Median: 0.0000."])
        only99 = self.section(histogram_with(1, 0, {99: 4}))
        self.assertEqual(len(only99), 100 + 4)
        self.assertEqual(only99[-1], " Count: 4, Mean: 99.0000, Standard Deviation: 0.0000, "
                                     "Modal value: 99.0000 (f=4), Median: 99.0000.")
        tie = self.section(histogram_with(1, 0, {3: 2, 1: 2}))
        self.assertIn("Modal value: 3.0000 (f=2)", tie[-1])
        one = self.section(histogram_with(5, 100, {0: 1}, low=(12,)))
        self.assertEqual(one[-2:], [" Count: 1, Mean: 102.0000, Standard Deviation: 0.0000, "
                                    "Modal value: 102.0000 (f=1), Median: 102.0000.",
                                    " Low outliers: 12."])
        self.assertEqual(one[2], " 100 - 104: 1.")  # bin 99 ends at 599: three digits
        big = self.section(histogram_with(1000, 10000, {0: 1_000_000}))
        self.assertIn("Mean: 10499.0000", big[-1])
        median0 = self.section(histogram_with(1, 0, {0: 3, 2: 1}))
        self.assertIn("Median: 0.0000.", median0[-1])
        unsorted = self.section(histogram_with(1, 0, {1: 1}, high=(2210, 1500, 1800)))
        self.assertEqual(unsorted[-1], " High outliers: 2210, 1500, 1800.")


class ChartExample(unittest.TestCase):
    def test_56_lines(self):
        h = histogram_with(5, 0, {10: 3, 11: 7, 12: 1})
        out = []
        rm.draw_frequency_chart(h, "Dwell Times", out)
        self.assertEqual(len(out), 56)

        def row(cols):
            return "".join("*" if i in cols else " " for i in range(100))

        expected = ["", "   Frequency Analysis of Dwell Times.", ""]
        for r in range(49, -1, -1):
            stars = {i for i, c in ((10, 3), (11, 7), (12, 1)) if r < c}
            if (r + 1) % 5 == 0:
                expected.append("  %02d -|%s" % (r + 1, row(stars)))
            else:
                expected.append("      |" + row(stars))
        expected.append("       |" + "---------|" * 11)
        expected.append("       " + "".join("%03d       " % v for v in range(0, 501, 50)))
        expected.append("")
        self.assertEqual(out, expected)
        # Spot checks of single lines.
        self.assertEqual(out[48], "  05 -|" + " " * 11 + "*" + " " * 88)
        self.assertEqual(out[52], "      |" + " " * 10 + "***" + " " * 87)
        self.assertEqual(len(out[53]), 2 + 116)

    def test_empty_histogram_chart(self):
        out = []
        rm.draw_frequency_chart(rm.Histogram(100, 10, 5), "Mill Times", out)
        self.assertEqual(out[3], "  0 -|" + " " * 100)
        self.assertEqual(out[4], "     |" + " " * 100)
        self.assertEqual(out[54], "      " + "00        " * 11)

    def test_large_counts_lift_bottom_threshold(self):
        # Scale receives 1200, 1010, 1000: width 5 from 1000, label width 4 (1250).
        h = histogram_with(1, 0, {0: 1000, 1: 1010, 2: 1200})
        out = []
        rm.draw_frequency_chart(h, "X", out)
        self.assertEqual(out[3], "  1250 -|" + " " * 100)
        self.assertEqual(out[48], "  1025 -|  *" + " " * 97)
        self.assertEqual(out[52], " " * 8 + "|" + " **" + " " * 97)
        self.assertTrue(all(line[9] != "*" for line in out[3:53]))  # bin 0 never starred


if __name__ == "__main__":
    unittest.main(verbosity=1)
