"""kumv.read_events and kumv.iter_events against KUMV's own dump."""

import gc
import io
import os
import signal
import struct
import subprocess
import sys
import threading
import warnings

import fsspec
import numpy
import pytest

import kumv
from conftest import EXAMPLES, Recording, dumped_events, generate


def as_dump(events):
    """Events as the dump gives them: without the offset."""
    return [(int(e["record"]), int(e["stamp"]), int(e["tid"]), int(e["evt"]), int(e["prio"]),
             int(e["dwell"]), int(e["mill"])) for e in events]


class ShortReads(io.RawIOBase):
    """A stream as a pipe gives it: short reads, no seeking."""

    def __init__(self, data):
        self._data = bytes(data)
        self._at = 0

    def readable(self):
        return True

    def readinto(self, buffer):
        piece = self._data[self._at:self._at + min(len(buffer), 7)]
        buffer[:len(piece)] = piece
        self._at += len(piece)
        return len(piece)


class OnlyRead:
    """An object with nothing but read(), giving short reads."""

    def __init__(self, data):
        self._stream = ShortReads(data)

    def read(self, size):
        return self._stream.read(size)


def every_kind(recording):
    """Events of every kind among skips: code 1, negative fields, times past 2^31,
    records of other types, an event record of the wrong length."""
    recording.event(7, 3, 1500, 12, 250, 40)
    recording.other(5, 12)
    recording.event(-3, 1, 999, -7, 0xFFFFFF00, 0x80000000)
    recording.other(1, 40)  # an event's type, the wrong length: skipped
    recording.event(2, 4, -150, 0, 0xFFFFFFFF, 0)
    recording.other(9, 8)
    for i in range(600):
        recording.event(i % 5, 2 + i % 3, i * 10, i % 4, i * 7, i * 3)
    return recording


EVENT_HEADER = struct.pack("<ii", 1, 32)

SOURCES = {
    "path": lambda path: path,
    "pathlike": lambda path: __import__("pathlib").Path(path),
    "file": lambda path: open(path, "rb"),
    "pipe-like": lambda path: ShortReads(open(path, "rb").read()),
    "read-only": lambda path: OnlyRead(open(path, "rb").read()),
}


@pytest.mark.parametrize("kind", SOURCES)
def test_events_are_those_of_the_dump_from_every_source(tmp_path, recording, kind):
    path = every_kind(recording).write(tmp_path / "r.mnv")
    events = kumv.read_events(SOURCES[kind](path))
    assert events.dtype == kumv.EVENT_DTYPE
    assert as_dump(events) == dumped_events(path)
    assert [tuple(int(v) for v in e) for e in events] == recording.events


@pytest.mark.parametrize("name", sorted(n for n in os.listdir(EXAMPLES) if n.endswith(".mnv")))
def test_the_samples_read_as_the_dump(name):
    path = os.path.join(EXAMPLES, name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kumv.DamageWarning)
        events = kumv.read_events(path)
    assert as_dump(events) == dumped_events(path)


def test_generated_recordings_with_skips_sentinels_and_a_cut(tmp_path):
    path = generate(tmp_path / "g.mnv", "-n", "50000", "--seed", "5", "--skip-every", "97",
                    "--sentinel-every", "1000", "--cut", "13")
    with pytest.warns(kumv.DamageWarning, match=r"record \d+ at byte offset \d+"):
        events = kumv.read_events(path)
    assert as_dump(events) == dumped_events(path)
    with pytest.warns(kumv.DamageWarning):
        chunks = list(kumv.iter_events(open(path, "rb"), chunk=4096))
    assert [len(c) for c in chunks[:-1]] == [4096] * (len(chunks) - 1)
    assert numpy.array_equal(numpy.concatenate(chunks), events)


def test_an_in_memory_fsspec_file_streams(tmp_path, recording):
    path = every_kind(recording).write(tmp_path / "r.mnv")
    fs = fsspec.filesystem("memory")
    with fs.open("/bucket/r.mnv", "wb") as out:
        out.write(open(path, "rb").read())
    with fs.open("/bucket/r.mnv", "rb") as source:
        events = kumv.read_events(source)
    assert as_dump(events) == dumped_events(path)


@pytest.mark.parametrize("tail", [b"\x01", EVENT_HEADER + bytes(5), EVENT_HEADER + bytes(23)])
def test_damage_returns_the_events_before_it_or_raises_when_strict(tmp_path, recording, tail):
    # A header, or an event's body, cut by the end of the file.
    recording.event(1, 2, 3, 4, 5, 6).event(1, 2, 4, 4, 5, 6)
    path = tmp_path / "cut.mnv"
    path.write_bytes(bytes(recording.data) + tail)
    with pytest.warns(kumv.DamageWarning) as caught:
        events = kumv.read_events(str(path))
    assert len(events) == 2
    assert str(caught[0].message) == (
        f"{path}: damaged: record 3 at byte offset 64: the record is cut by the end of the "
        "file; the events before it are returned")
    with pytest.raises(kumv.DamagedRecordingError, match="record 3 at byte offset 64"):
        kumv.read_events(str(path), strict=True)


def test_a_skip_past_the_end_is_the_damage(tmp_path, recording):
    recording.event(1, 2, 3, 4, 5, 6).other(5, 1000, body=b"")
    path = recording.write(tmp_path / "r.mnv")
    with pytest.raises(kumv.DamagedRecordingError,
                       match=r"record 2 at byte offset 32: the record is cut by the end"):
        kumv.read_events(path, strict=True)


def test_the_selection_is_kumv_stats_one(tmp_path):
    path = generate(tmp_path / "g.mnv", "-n", "20000", "--seed", "3")
    every = kumv.read_events(path)
    cases = [
        (dict(evt="2,5-6"), numpy.isin(every["evt"], [2, 5, 6])),
        (dict(tid=[1, (3, 4)]), numpy.isin(every["tid"], [1, 3, 4])),
        (dict(stamp=(1000, None)), every["stamp"] >= 1000),
        (dict(dwell="500:900", mill=(None, 700)),
         (every["dwell"] >= 500) & (every["dwell"] <= 900) & (every["mill"] <= 700)),
        (dict(evt=999), numpy.zeros(len(every), bool)),
        (dict(prio=numpy.int64(3), tid=numpy.arange(1, 3)),
         (every["prio"] == 3) & numpy.isin(every["tid"], [1, 2])),
        (dict(evt=range(3, 9, 2)), numpy.isin(every["evt"], [3, 5, 7])),
    ]
    for selection, keep in cases:
        assert numpy.array_equal(kumv.read_events(path, **selection), every[keep]), selection
        chunks = list(kumv.iter_events(path, chunk=1000, **selection))
        assert numpy.array_equal(numpy.concatenate(chunks) if chunks else every[:0],
                                 every[keep]), selection


@pytest.mark.parametrize("bad, message", [
    (dict(evt="x"), "--evt"),
    (dict(stamp=(5, 1)), "--stamp"),
    (dict(tid=1.5j), "tid"),
    (dict(prio=True), "prio"),
    (dict(evt=[2.5]), "evt"),
])
def test_a_bad_selection_is_refused(tmp_path, bad, message):
    path = tmp_path / "r.mnv"
    path.write_bytes(b"")
    with pytest.raises((ValueError, TypeError), match=message):
        kumv.read_events(str(path), **bad)


def test_sources_that_are_not_recordings(tmp_path):
    with pytest.raises(FileNotFoundError):
        kumv.read_events(str(tmp_path / "missing.mnv"))
    with pytest.raises(IsADirectoryError):
        kumv.read_events(str(tmp_path))
    with pytest.raises(TypeError, match="binary"):
        kumv.read_events(io.StringIO("text"))
    with pytest.raises(TypeError, match="BytesIO"):
        kumv.read_events(b"\x01\x00")
    assert len(kumv.read_events(io.BytesIO(b""))) == 0


def test_a_file_object_that_fails_raises_its_own_error(recording):
    class Failing(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, buffer):
            raise ConnectionError("the store went away")

    with pytest.raises(ConnectionError, match="the store went away"):
        kumv.read_events(Failing())


def test_a_scan_lets_other_threads_run(tmp_path, recording):
    # The scan waits in the system for a FIFO's bytes, which this thread
    # writes: with the interpreter's lock held by the scan, it never could.
    every_kind(recording)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    results = {}
    reader = threading.Thread(target=lambda: results.update(events=kumv.read_events(str(fifo))))
    reader.start()
    with open(fifo, "wb") as out:
        out.write(recording.data)
    reader.join(timeout=60)
    assert not reader.is_alive()
    assert [tuple(int(v) for v in e) for e in results["events"]] == recording.events


@pytest.mark.parametrize("name, options, error", [
    ("r.mnv", dict(chunk=0), ValueError),
    ("r.mnv", dict(chunk=-5), ValueError),
    ("r.mnv", dict(chunk=2.0), TypeError),
    ("r.mnv", dict(chunk=True), TypeError),
    ("r.mnv", dict(evt="x"), ValueError),
    ("missing.mnv", {}, FileNotFoundError),
])
def test_iter_events_refuses_at_the_call_not_at_the_first_chunk(tmp_path, name, options, error):
    (tmp_path / "r.mnv").write_bytes(b"")
    with pytest.raises(error):
        kumv.iter_events(str(tmp_path / name), **options)


@pytest.mark.parametrize("chunk, sizes", [
    (numpy.int64(250), [250, 250, 103]),
    (2**64, [603]),
])
def test_a_chunk_of_any_integer_type_and_size(tmp_path, recording, chunk, sizes):
    path = every_kind(recording).write(tmp_path / "r.mnv")
    assert [len(events) for events in kumv.iter_events(path, chunk)] == sizes


# Opens a recording as a file object of one kind; the peak memory of
# read_events past the array is printed in MiB.
PEAK_CHILD = r"""
import io, resource, sys
import fsspec, kumv
kind, path = sys.argv[1], sys.argv[2]
if kind == "file":
    source = open(path, "rb")
elif kind == "BytesIO":
    source = io.BytesIO(open(path, "rb").read())
else:
    fs = fsspec.filesystem("memory")
    fs.pipe("/peak.mnv", open(path, "rb").read())
    source = fs.open("/peak.mnv", "rb")
source.read(32)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
events = kumv.read_events(source)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
assert len(events) == 1999999 and source.read() == b""
print((after - before) / 1024 - events.nbytes / 2**20)
"""


@pytest.fixture(scope="module")
def large_recording(tmp_path_factory):
    return generate(tmp_path_factory.mktemp("large") / "large.mnv", "-n", "2000000")


@pytest.mark.parametrize("kind", ["file", "BytesIO", "fsspec"])
def test_a_file_object_of_known_size_is_read_into_the_array_and_little_more(large_recording,
                                                                             kind):
    done = subprocess.run([sys.executable, "-c", PEAK_CHILD, kind, large_recording],
                          capture_output=True, text=True, check=True)
    assert float(done.stdout) < 16


def test_a_signal_stops_a_long_read_from_a_path(tmp_path):
    # The writer signals this thread after the first events and then writes
    # on: a read that runs the signal's handler only once it is over takes
    # them all, one that runs it between batches stops and leaves the
    # writer with a broken pipe.
    class Interrupted(Exception):
        pass

    def interrupted(signum, frame):
        raise Interrupted()

    events = Recording()
    for i in range(1 << 18):
        events.event(i % 7, 2 + i % 5, i, i % 3, i, i)
    batch = bytes(events.data)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    outcome = {}

    def write():
        try:
            with open(fifo, "wb") as out:
                out.write(batch)
                os.kill(os.getpid(), signal.SIGUSR1)
                for _ in range(4):
                    out.write(batch)
            outcome["written"] = True
        except BrokenPipeError:
            outcome["written"] = False

    previous = signal.signal(signal.SIGUSR1, interrupted)
    writer = threading.Thread(target=write)
    writer.start()
    try:
        with pytest.raises(Interrupted) as raised:
            read = kumv.read_events(str(fifo))
            del read
        # The interrupted read's frames hold the FIFO open until let go.
        del raised
        gc.collect()
    finally:
        signal.signal(signal.SIGUSR1, previous)
        writer.join()
    assert outcome == {"written": False}
