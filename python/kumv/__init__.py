"""Events and summaries of Monivex recordings, as KUMV and kumv-stats read them.

``read_events`` and ``iter_events`` give a recording's events as numpy
structured arrays; ``summarise`` gives a :class:`Summary` of one or more
recordings, exact, mergeable and written as kumv-stats writes it.
``kumv.dask.summarise`` runs the same over many files on a Dask cluster.
"""

import io
import operator
import os
import sys
import warnings

from kumv._kumv import EventStream as _EventStream
from kumv._kumv import SummaryState as _SummaryState
from kumv._kumv import summarise as _summarise

__all__ = [
    "DamagedRecordingError",
    "DamageWarning",
    "EVENT_DTYPE",
    "InputWarning",
    "Summary",
    "iter_events",
    "read_events",
    "summarise",
]


class DamagedRecordingError(ValueError):
    """A recording is damaged (cut short, or a read failed) and ``strict`` was asked."""


class DamageWarning(UserWarning):
    """A recording is damaged: the events before the damage were returned."""


class InputWarning(UserWarning):
    """A note of kumv-stats on a summary: an input not read or damaged, keys pooled,
    windows without percentiles, shorter lists of slowest events."""


def _list_text(value, name):
    """A selection LIST as kumv-stats takes it: a whole number, a str, or whole numbers and
    (low, high) pairs."""
    if isinstance(value, str):
        return value
    if isinstance(value, range) and value.step == 1 and len(value) > 0:
        return f"{value.start}-{value.stop - 1}"
    if not isinstance(value, bool):
        try:
            return str(operator.index(value))
        except TypeError:
            pass
    try:
        items = list(value)
    except TypeError:
        raise TypeError(f"{name}: a value, a str such as '3,5,10-20', or a list of values "
                        f"and (low, high) pairs, not {type(value).__name__}") from None
    parts = []
    for item in items:
        if isinstance(item, tuple) and len(item) == 2:
            parts.append(f"{_whole(item[0], name)}-{_whole(item[1], name)}")
        else:
            parts.append(str(_whole(item, name)))
    return ",".join(parts)


def _band_text(value, name):
    """A band FROM:TO as kumv-stats takes it, from a str or a (low, high) pair (None: open)."""
    if isinstance(value, str):
        return value
    try:
        low, high = value
    except (TypeError, ValueError):
        raise TypeError(f"{name}: a str such as '100:200' or a (low, high) pair") from None
    low = "" if low is None else _whole(low, name)
    high = "" if high is None else _whole(high, name)
    return f"{low}:{high}"


def _selection_options(evt=None, tid=None, prio=None, stamp=None, dwell=None, mill=None):
    options = []
    for name, value in (("evt", evt), ("tid", tid), ("prio", prio)):
        if value is not None:
            options.append(f"--{name}={_list_text(value, name)}")
    for name, value in (("stamp", stamp), ("dwell", dwell), ("mill", mill)):
        if value is not None:
            options.append(f"--{name}={_band_text(value, name)}")
    return options


def _summary_options(by=None, percentiles=None, max_groups=None, above=None, top=None,
                     interval=None, max_windows=None, **selection):
    # Each value joined to its option, so that a negative one is read as a
    # value and refused with kumv-stats' own message, not taken for an option.
    options = []
    if by is not None and not isinstance(by, str):
        try:
            by = ",".join(by)
        except TypeError:
            raise TypeError("by: fields such as 'evt,prio' or ['evt', 'prio'], not "
                            f"{type(by).__name__}") from None
    if by:
        options.append(f"--by={by}")
    if max_groups is not None:
        options.append(f"--max-groups={_whole(max_groups, 'max_groups')}")
    if percentiles is not None:
        options.append("--percentiles=" + (percentiles if isinstance(percentiles, str)
                                           else ",".join(str(p) for p in percentiles)))
    options += _selection_options(**selection)
    if above is not None:
        if isinstance(above, dict):
            above = ",".join(f"{field}={_whole(limit, 'above')}" for field, limit in above.items())
        options.append(f"--above={above}")
    if top is not None:
        options.append(f"--top={_whole(top, 'top')}")
    if interval is not None:
        options.append(f"--interval={_whole(interval, 'interval')}")
    if max_windows is not None:
        options.append(f"--max-windows={_whole(max_windows, 'max_windows')}")
    return options


def _whole(value, name):
    """A count as an int, from any integer type but bool."""
    if not isinstance(value, bool):
        try:
            return operator.index(value)
        except TypeError:
            pass
    raise TypeError(f"{name}: a whole number, not {type(value).__name__}")


def _source(source):
    """A path as the system's bytes (any name the system has, UTF-8 or not), or the file
    object itself; and its name as a str."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        return os.fsencode(path), os.fsdecode(path)
    if isinstance(source, (bytes, bytearray, memoryview)):
        raise TypeError("a source is a path or a binary file object; wrap bytes in io.BytesIO")
    if not (hasattr(source, "readinto") or hasattr(source, "read")):
        raise TypeError(f"a source is a path or a binary file object, not {type(source).__name__}")
    if isinstance(source, io.TextIOBase):
        raise TypeError("a recording is read in binary mode: open it with 'rb'")
    name = getattr(source, "path", None) or getattr(source, "name", None)
    return source, name if isinstance(name, str) else "<file object>"


def _bytes_left(source):
    """The bytes a seekable file object holds from where it stands (its place is kept);
    0 when it cannot tell."""
    if isinstance(source, bytes):
        return 0
    try:
        if not source.seekable():
            return 0
        here = source.tell()
        end = source.seek(0, io.SEEK_END)
        source.seek(here)
        return max(end - here, 0)
    except (AttributeError, OSError, TypeError, ValueError):
        return 0


def _damage(stream, name, strict):
    problem = stream.problem
    if problem is None:
        return
    text = f"{name}: damaged: {problem}"
    if strict:
        raise DamagedRecordingError(text)
    warnings.warn(text + "; the events before it are returned", DamageWarning, stacklevel=3)


def read_events(source, *, evt=None, tid=None, prio=None, stamp=None, dwell=None, mill=None,
                strict=False):
    """All the events of a recording as one numpy structured array (EVENT_DTYPE).

    A source is a path or a binary file object. Records of other types are
    skipped, an event of code 1 carries its stamp in the dwell field, as in
    KUMV. The selection arguments take what kumv-stats' options take (evt,
    tid, prio: '3,5,10-20', a value or a list; stamp, dwell, mill: 'FROM:TO'
    or a (low, high) pair). On damage the events before it are returned and a
    DamageWarning names the record and its offset; with strict=True,
    DamagedRecordingError is raised instead.
    """
    opened, name = _source(source)
    stream = _EventStream(opened, os.fsencode(name),
                          _selection_options(evt, tid, prio, stamp, dwell, mill),
                          _bytes_left(opened))
    events = stream.read()
    _damage(stream, name, strict)
    return events


def iter_events(source, chunk=1 << 20, *, evt=None, tid=None, prio=None, stamp=None,
                dwell=None, mill=None, strict=False):
    """The events of a recording as arrays of ``chunk`` events (the last may hold fewer).

    For recordings larger than memory; arguments as for read_events. Bad
    arguments and a path that cannot be opened raise here, at the call; the
    damage warning (or error, with strict=True) comes after the events
    before the damage.
    """
    chunk = _whole(chunk, "chunk")
    if chunk < 1:
        raise ValueError(f"chunk: a number of events of at least 1, not {chunk}")
    opened, name = _source(source)
    stream = _EventStream(opened, os.fsencode(name),
                          _selection_options(evt, tid, prio, stamp, dwell, mill))
    return _chunks(stream, min(chunk, sys.maxsize), name, strict)


def _chunks(stream, chunk, name, strict):
    while True:
        events = stream.read(chunk)
        if len(events) > 0:
            yield events
        if stream.ended:
            break
    _damage(stream, name, strict)


class Summary:
    """Exact statistics and percentiles per group over one or more recordings.

    Made by ``summarise``; merged with ``merge`` or ``+``; written as
    kumv-stats writes it (``to_json``, ``to_csv``, ``str``), read back with
    ``Summary.from_json``; picklable.
    """

    __slots__ = ("_state",)

    def __init__(self, state):
        if not isinstance(state, _SummaryState):
            raise TypeError("a Summary is made by kumv.summarise or Summary.from_json")
        self._state = state

    @property
    def options(self):
        """The kumv-stats options it was made with, as a tuple of str."""
        return tuple(self._state.options)

    def merge(self, other):
        """A new Summary of the inputs of both; ValueError when made with other options."""
        if not isinstance(other, Summary):
            raise TypeError(f"a Summary merges with a Summary, not {type(other).__name__}")
        merged = self._state.copy()
        merged.merge(other._state)
        return Summary(merged)

    def __add__(self, other):
        if not isinstance(other, Summary):
            return NotImplemented
        return self.merge(other)

    def to_json(self):
        """The summary as ``kumv-stats --format json`` writes it, byte for byte."""
        return self._state.to_json()

    @classmethod
    def from_json(cls, text):
        """A Summary from a document that kumv-stats or to_json wrote."""
        if isinstance(text, (bytes, bytearray)):
            text = text.decode("utf-8")
        return cls(_SummaryState.from_json(text))

    def to_csv(self):
        """The table of ``kumv-stats --format csv``."""
        return self._state.to_csv()

    def to_pandas(self):
        """The CSV's table as a pandas DataFrame: one row per scope, input, group and field."""
        import pandas

        return pandas.read_csv(io.StringIO(self.to_csv()))

    def __str__(self):
        return self._state.to_text()

    def __repr__(self):
        return f"<kumv.Summary {' '.join(self.options)}>"

    def __eq__(self, other):
        return isinstance(other, Summary) and self.to_json() == other.to_json()

    __hash__ = None

    def __getstate__(self):
        return self.to_json()

    def __setstate__(self, text):
        self._state = _SummaryState.from_json(text)


def summarise(sources, *, by=None, percentiles=None, max_groups=None, evt=None, tid=None,
              prio=None, stamp=None, dwell=None, mill=None, above=None, top=None,
              interval=None, max_windows=None, jobs=None, strict=False):
    """A Summary of one source or a list of them, as kumv-stats makes it.

    Sources are paths (recordings, or 'json:' summaries as kumv-stats takes
    them) read up to ``jobs`` at once (default: one per core), and binary
    file objects. Options are kumv-stats' (by='evt,prio', percentiles=[50,
    99.9], max_groups, the selection of read_events, above, top, interval,
    max_windows). An input not read or damaged is noted with an InputWarning
    (the summary covers what could be read), or raised as
    DamagedRecordingError with strict=True.
    """
    if isinstance(sources, (str, os.PathLike)) or hasattr(sources, "read") or hasattr(
            sources, "readinto"):
        sources = [sources]
    opened = [_source(source) for source in sources]
    if not opened:
        raise ValueError("no sources: a summary is of one recording at least")
    if jobs is not None:
        jobs = _whole(jobs, "jobs")
        if not 1 <= jobs <= 256:
            raise ValueError(f"jobs: a number from 1 to 256, as kumv-stats' --jobs, not {jobs}")
    options = _summary_options(by=by, percentiles=percentiles, max_groups=max_groups,
                               above=above, top=top, interval=interval,
                               max_windows=max_windows, evt=evt, tid=tid, prio=prio,
                               stamp=stamp, dwell=dwell, mill=mill)
    state = _summarise([source for source, _ in opened],
                       [os.fsencode(name) for _, name in opened], options, jobs or 0)
    return _checked(Summary(state), strict)


def _checked(summary, strict):
    beyond = summary._state.windows_beyond()
    if beyond:
        # No summary, but an input not read or damaged is still said.
        for note in summary._state.notes(inputs_alone=True):
            warnings.warn(note, InputWarning, stacklevel=3)
        raise ValueError(beyond)
    notes = summary._state.notes()
    if strict and summary._state.failed():
        raise DamagedRecordingError("\n".join(notes))
    for note in notes:
        warnings.warn(note, InputWarning, stacklevel=3)
    return summary


def _event_dtype():
    import numpy

    return numpy.dtype([("record", "<i8"), ("offset", "<u8"), ("stamp", "<i4"), ("tid", "<i4"),
                        ("evt", "<i4"), ("prio", "<i4"), ("dwell", "<u4"), ("mill", "<u4")])


EVENT_DTYPE = _event_dtype()
