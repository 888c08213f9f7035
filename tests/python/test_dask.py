"""kumv.dask.summarise on a local cluster of two worker processes, and on
threads, against kumv-stats over the same paths."""

import concurrent.futures
import fcntl
import io
import os
import signal
import struct
import subprocess
import termios
import time
import warnings

import dask
import distributed
import fsspec
import pytest

import kumv
import kumv.dask
from conftest import KUMV_STATS, OPTION_CASES, generate, run_stats


@pytest.fixture(scope="module")
def client():
    # A worker that fetches a summary from the killed one retries to connect
    # for this long before the scheduler makes the summary again.
    with dask.config.set({"distributed.comm.timeouts.connect": "5s"}):
        with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                      host="127.0.0.1", dashboard_address=None) as cluster:
            # Not the default scheduler: client=None must mean local threads here.
            with distributed.Client(cluster, set_as_default=False) as connected:
                yield connected


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    folder = tmp_path_factory.mktemp("recordings")
    paths = []
    for i in range(41):
        arguments = ["-n", str(400 + 53 * i), "--seed", str(i + 1), "--threads", str(2 + i % 7)]
        if i % 3 == 0:
            arguments += ["--skip-every", str(5 + i % 11)]
        paths.append(generate(folder / f"r{i:02}.mnv", *arguments))
    return paths




def noted(summarise, *arguments, **options):
    """A summary and the text of the InputWarnings given while it was made."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        summary = summarise(*arguments, **options)
    return summary, [str(warning.message) for warning in caught
                     if issubclass(warning.category, kumv.InputWarning)]


def summarised(*arguments, **options):
    return noted(kumv.dask.summarise, *arguments, **options)


def same(got, want):
    """Documents equal byte for byte; else where they part (pytest's own diff
    of one-line documents this long would take minutes)."""
    if got != want:
        at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                  min(len(got), len(want)))
        around = slice(max(at - 120, 0), at + 120)
        pytest.fail(f"they part at byte {at} of {len(got)} and {len(want)}:\n"
                    f"got  ...{got[around]}\nwant ...{want[around]}")


def stats_notes(err):
    return [line.removeprefix("kumv-stats: ") for line in err.splitlines()]


@pytest.mark.parametrize("case", OPTION_CASES)
def test_the_cluster_gives_kumv_stats_json(client, recordings, case):
    options, arguments = OPTION_CASES[case]
    # Three at a time: a tree four levels deep over the 41 files.
    summary, notes = summarised(recordings, client=client, split_every=3, **options)
    same(summary.to_json(), run_stats("--format", "json", *arguments, *recordings)[0])
    # The notes of kumv.summarise in this process (kumv-stats' notes of the
    # inputs; those of the merge it leaves to the JSON).
    assert notes == noted(kumv.summarise, recordings, **options)[1]


def test_inputs_not_read_or_damaged_are_warned_on_the_caller(client, recordings, tmp_path):
    cut = generate(tmp_path / "cut.mnv", "-n", "300", "--cut", "7")
    missing = str(tmp_path / "missing.mnv")
    # A URL that the workers cannot open (their memory is not ours).
    paths = [missing, recordings[0], "memory://kumv-dask/nowhere.mnv", cut]
    summary, notes = summarised(paths, client=client)
    done = subprocess.run([KUMV_STATS, "--format", "json", *paths], capture_output=True,
                          cwd=tmp_path, check=False)
    same(summary.to_json(), done.stdout.decode())
    assert notes == stats_notes(done.stderr.decode())
    assert len(notes) == 3
    with pytest.raises(kumv.DamagedRecordingError, match="cut by the end"):
        kumv.dask.summarise([recordings[1], cut], client=client, strict=True)


def test_threads_read_fsspec_urls_as_they_stream(recordings, tmp_path):
    # In this process's memory, which only local threads see, and on disk
    # under the same name as kumv-stats reads it ("memory://x" is the path
    # "memory:/x").
    memory = fsspec.filesystem("memory")
    (tmp_path / "memory:" / "kumv-dask").mkdir(parents=True)
    paths = []
    for i, path in enumerate(recordings[:12]):
        if i % 2:
            paths.append(path)
            continue
        with open(path, "rb") as recording:
            data = recording.read()
        memory.pipe(f"/kumv-dask/{i}.mnv", data)
        (tmp_path / "memory:" / "kumv-dask" / f"{i}.mnv").write_bytes(data)
        paths.append(f"memory://kumv-dask/{i}.mnv")
    try:
        summary, notes = summarised(paths, split_every=2, by="evt")
    finally:
        memory.rm("/kumv-dask", recursive=True)
    done = subprocess.run([KUMV_STATS, "--format", "json", "--by", "evt", *paths],
                          capture_output=True, cwd=tmp_path, check=False)
    assert done.returncode == 0
    same(summary.to_json(), done.stdout.decode())
    assert notes == []


REFUSALS = {
    "no paths": (([],), {}, ValueError, "no recordings"),
    "a file object": (([io.BytesIO()],), {}, TypeError, "URLs as str"),
    "split_every 1": ((["r.mnv"],), dict(split_every=1), ValueError, "split_every"),
    "a bad option": ((["r.mnv"],), dict(by="colour"), ValueError, "--by"),
    "an unknown option": ((["r.mnv"],), dict(jobs=2), TypeError, "jobs"),
}


@pytest.mark.parametrize("case", REFUSALS)
def test_refusals_before_any_task(case):
    arguments, options, error, match = REFUSALS[case]
    with pytest.raises(error, match=match):
        # No scheduler would run anything: refused here, on the caller.
        kumv.dask.summarise(*arguments, client=object(), **options)


def until(condition, running):
    """What `condition` answers once it answers, polled while the summary runs."""
    while (found := condition()) in (None, False):
        assert not running.done(), running.result()
        time.sleep(0.01)
    return found


def writer(fifo):
    """The FIFO opened for writing once a reader has it open, else None."""
    try:
        return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return None


def readers(fifo, pids=None):
    """The processes other than this one that have the FIFO open."""
    found = []
    for pid in pids or [int(name) for name in os.listdir("/proc") if name.isdigit()]:
        try:
            links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
        except OSError:
            continue
        if str(fifo) in links and pid != os.getpid():
            found.append(pid)
    return found or None


def unread(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def feed(fd, data):
    os.set_blocking(fd, True)
    with os.fdopen(fd, "wb") as out:
        out.write(data)


def test_a_worker_killed_mid_run_gives_the_same_json(client, recordings, tmp_path):
    # One input is a FIFO: the worker that reads it gets half the recording
    # and is killed while it waits for the rest; its nanny starts another and
    # the scheduler runs its tasks again (the summaries it held included),
    # each run of the FIFO's task served the whole recording.
    fifo = tmp_path / "slow.mnv"
    os.mkfifo(fifo)
    with open(recordings[5], "rb") as recording:
        data = recording.read()
    paths = recordings[:20] + [str(fifo)] + recordings[20:]
    pids = list(client.run(os.getpid).values())
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        running = pool.submit(summarised, paths, client=client, split_every=4, by="evt")
        try:
            held = until(lambda: writer(fifo), running)
            os.write(held, data[:len(data) // 2])
            killed = until(lambda: readers(fifo, pids), running)
            until(lambda: unread(held) == 0, running)
            os.kill(killed[0], signal.SIGKILL)
            # The bytes after this go to the next run of the task only.
            until(lambda: readers(fifo, killed) is None, running)
            until(lambda: readers(fifo), running)
            feed(held, data)
            while not running.done():
                # A reader that has the FIFO open has been served.
                served = None if readers(fifo) else writer(fifo)
                if served is None:
                    time.sleep(0.01)
                else:
                    feed(served, data)
        finally:
            # Whatever failed: the end of the file to every reader, so the
            # summary ends.
            while not running.done():
                ended = writer(fifo)
                if ended is not None:
                    os.close(ended)
                time.sleep(0.01)
        summary, notes = running.result()
    stats = subprocess.Popen([KUMV_STATS, "--format", "json", "--by", "evt", *paths],
                             stdout=subprocess.PIPE)
    feed(os.open(fifo, os.O_WRONLY), data)
    out = stats.communicate()[0].decode()
    assert stats.returncode == 0
    same(summary.to_json(), out)
    assert notes == []
    assert killed[0] not in client.run(os.getpid).values()
