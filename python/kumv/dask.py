"""kumv.summarise over many recordings on Dask, merged in a tree.

Each file is summarised by a task of its own on a worker and the summaries
are merged in a tree of ``split_every`` at a time, in the order of the paths,
so the result is the Summary that ``kumv.summarise(paths)`` and kumv-stats
give over the same paths, byte for byte. A summary travels between workers as
its JSON (a Summary pickles so).
"""

import errno
import io
import json
import os

import dask

from kumv import Summary, _checked, _summary_options
from kumv._kumv import SummaryState as _SummaryState
from kumv._kumv import summarise as _summarise

__all__ = ["summarise"]


def summarise(paths, client=None, split_every=8, strict=False, **options):
    """A Summary of the recordings at ``paths``, each read on a Dask worker.

    A path is a local path (as the workers see it, 'json:' summaries
    included) or an fsspec URL ('s3://bucket/r.mnv', 'memory://r.mnv',
    'file:///data/r.mnv'), opened on the worker and read as it streams; its
    name in the summary is the URL. ``client``: a distributed Client; None
    takes Dask's current scheduler (the active Client if there is one, else
    local threads). ``options`` are kumv.summarise's (by, percentiles,
    max_groups, the selection, above, top, interval, max_windows). An input
    not read or damaged is noted here with an InputWarning, or raised as
    DamagedRecordingError with strict=True, as kumv.summarise does.
    """
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    paths = [_path(path) for path in paths]
    if not paths:
        raise ValueError("paths: no recordings to summarise")
    if not isinstance(split_every, int) or split_every < 2:
        raise ValueError(f"split_every: a number of at least 2, not {split_every!r}")
    # The options are checked here, before any task runs.
    arguments = _summary_options(**options)
    _SummaryState(arguments)
    # Keys of their own on every call: a file may have changed since the last.
    level = [dask.delayed(_summary_of)(path, arguments) for path in paths]
    while len(level) > 1:
        level = [dask.delayed(_merged)(*level[start:start + split_every])
                 for start in range(0, len(level), split_every)]
    if client is None:
        summary = level[0].compute()
    else:
        summary = client.compute(level[0]).result()
    return _checked(summary, strict)


def _path(path):
    if isinstance(path, os.PathLike):
        path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if not isinstance(path, str):
        raise TypeError(f"paths: local paths or fsspec URLs as str, not {type(path).__name__}")
    return path


def _summary_of(path, arguments):
    """The summary of one file, on a worker; its notes go back inside it."""
    if "://" not in path:
        return Summary(_summarise([os.fsencode(path)], [os.fsencode(path)], arguments, 1))
    import fsspec

    try:
        stream = fsspec.open(path, "rb").open()
    except OSError as error:
        return _unopened(path, error, arguments)
    with stream:
        return Summary(_summarise([stream], [os.fsencode(path)], arguments, 1))


def _unopened(url, error, arguments):
    """A URL that could not be opened, noted in its summary as kumv-stats notes a path."""
    document = json.loads(_summarise([io.BytesIO()], [os.fsencode(url)], arguments, 1).to_json())
    number = error.errno or _ERRNO.get(type(error))
    problem = f"{os.strerror(number)} (code {number})" if number else f"{error}"
    for summary in (document["files"][0], document["merged"]):
        summary["inputs"][0].update(status="unreadable", problem=f"cannot open: {problem}")
        summary["groups"] = []
    return Summary.from_json(json.dumps(document))


# The error numbers of the errors an object store raises without one.
_ERRNO = {FileNotFoundError: errno.ENOENT, PermissionError: errno.EACCES}


def _merged(*summaries):
    """Summaries merged in their order: their inputs follow one another."""
    whole = summaries[0]._state.copy()
    for part in summaries[1:]:
        whole.merge(part._state)
    return Summary(whole)
