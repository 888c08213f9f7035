"""What the tests of the Python module share: the built programs, recordings
built record by record, and KUMV's dump read back as events."""

import os
import re
import struct
import subprocess

import pytest

KUMV = os.environ.get("KUMV_BINARY", "KUMV")
KUMV_STATS = os.environ.get("KUMV_STATS_BINARY", "kumv-stats")
KUMV_GEN = os.environ.get("KUMV_GEN_BINARY", "kumv-gen")
EXAMPLES = os.environ.get("KUMV_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..",
                                                        "examples"))


# Options as the module takes them, and as kumv-stats does.
OPTION_CASES = {
    "plain": ({}, []),
    "grouped": (dict(by="evt,prio", percentiles=[50, 99.9]),
                ["--by", "evt,prio", "--percentiles", "50,99.9"]),
    "drill-down": (dict(by=["tid"], tid=[(1, 3)], above={"dwell": 2000}, top=3, interval=5000),
                   ["--by", "tid", "--tid", "1-3", "--above", "dwell=2000", "--top", "3",
                    "--interval", "5000"]),
    "pooled": (dict(by="tid", max_groups=2), ["--by", "tid", "--max-groups", "2"]),
    "windows bounded": (dict(interval=20000, max_windows=500),
                        ["--interval", "20000", "--max-windows", "500"]),
}


class Recording:
    """A recording built record by record, with each event's number and offset."""

    def __init__(self):
        self.data = bytearray()
        self.records = 0
        self.events = []  # (record, offset, stamp, tid, evt, prio, dwell, mill) as read

    def event(self, tid, evt, stamp, prio, dwell, mill):
        self.records += 1
        offset = len(self.data)
        self.data += struct.pack("<ii6I", 1, 32, tid & 0xFFFFFFFF, evt & 0xFFFFFFFF,
                                 stamp & 0xFFFFFFFF, prio & 0xFFFFFFFF, dwell, mill)
        if evt == 1:
            # Code 1: the stamp is in the dwell field, the dwell time is 0.
            stamp, dwell = struct.unpack("<i", struct.pack("<I", dwell))[0], 0
        self.events.append((self.records, offset, stamp, tid, evt, prio, dwell, mill))
        return self

    def other(self, kind, length, body=None):
        """A record of another type (or an event of the wrong length), skipped by its length."""
        self.records += 1
        self.data += struct.pack("<ii", kind, length)
        self.data += body if body is not None else bytes(max(length - 8, 0))
        return self

    def write(self, path):
        with open(path, "wb") as out:
            out.write(self.data)
        return str(path)


@pytest.fixture
def recording():
    return Recording()


_DUMP_LINE = re.compile(r"\+(-?\d+), TID=(-?\d+), Evt=(-?\d+), Prio=(-?\d+), "
                        r"Dwell=(-?\d+), Mill=(-?\d+)\.")
_SKIP_LINE = re.compile(r"Skipping record (\d+) ")


def dumped_events(path):
    """The events of `KUMV path -D` with their record numbers: (record, stamp, tid, evt,
    prio, dwell, mill), the times unsigned."""
    out = subprocess.run([KUMV, path, "-D"], capture_output=True, check=False).stdout
    events = []
    record = 0
    for line in out.decode("latin-1").splitlines():
        skipped = _SKIP_LINE.search(line)
        if skipped:
            record = int(skipped.group(1))
            continue
        match = _DUMP_LINE.fullmatch(line)
        if match:
            record += 1
            stamp, tid, evt, prio, dwell, mill = (int(v) for v in match.groups())
            events.append((record, stamp, tid, evt, prio, dwell & 0xFFFFFFFF, mill & 0xFFFFFFFF))
    return events


def run_stats(*arguments):
    """kumv-stats' standard output, standard error and exit status."""
    done = subprocess.run([KUMV_STATS, *arguments], capture_output=True, check=False)
    return done.stdout.decode(), done.stderr.decode(), done.returncode


def generate(path, *arguments):
    subprocess.run([KUMV_GEN, *arguments, "-o", str(path)], check=True, capture_output=True)
    return str(path)
