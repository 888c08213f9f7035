"""kumv.dask.summarise on a local cluster of 2 worker processes against
kumv-stats --jobs 2 over the same recordings, and what the difference is made
of. Run by bench/python_dask.sh: python_dask.py KUMV-STATS RUNS RECORDING...
"""

import pickle
import resource
import statistics
import subprocess
import sys
import time

import dask
import distributed

import kumv
import kumv.dask


def timed(work):
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def median_time(work, runs):
    work()  # warm-up
    return statistics.median(timed(work)[0] for _ in range(runs))


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def empty_tree(count, client, split_every=8):
    """The graph kumv.dask makes, of tasks that do nothing: the scheduling alone."""
    level = [dask.delayed(abs)(i) for i in range(count)]
    while len(level) > 1:
        level = [dask.delayed(max)(*level[at:at + split_every])
                 for at in range(0, len(level), split_every)]
    return client.compute(level[0]).result()


def main():
    stats, runs, paths = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    command = [stats, "--jobs", "2", "--format", "json", *paths]
    want = subprocess.run(command, capture_output=True, check=True).stdout.decode()
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    stats_time = median_time(lambda: subprocess.run(command, capture_output=True, check=True),
                             runs)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    stats_cpu = (after.ru_utime + after.ru_stime - children.ru_utime - children.ru_stime) / (
        runs + 1)

    start, cluster = timed(lambda: distributed.LocalCluster(
        n_workers=2, processes=True, threads_per_worker=1, host="127.0.0.1",
        dashboard_address=None))
    connect, client = timed(lambda: distributed.Client(cluster, set_as_default=False))
    with cluster, client:
        def checked():
            # Every run's result, lest a figure be of a wrong one.
            if kumv.dask.summarise(paths, client=client).to_json() != want:
                sys.exit("python_dask.py: kumv.dask's JSON is not kumv-stats' on the same files")

        before = sum(client.run(cpu_seconds).values())
        dask_time = median_time(checked, runs)
        worker_cpu = (sum(client.run(cpu_seconds).values()) - before) / (runs + 1)
        tree_time = median_time(lambda: empty_tree(len(paths), client), runs)
    threads_time = median_time(lambda: kumv.dask.summarise(paths), runs)

    # The parts, in this process: each file's scan on one thread, the
    # summaries' pickles (what travels between the processes) and the merge.
    scans = [median_time(lambda path=path: kumv.summarise(path, jobs=1), 1) for path in paths]
    parts = [kumv.summarise(path, jobs=1) for path in paths]
    sizes = [len(pickle.dumps(part)) for part in parts]
    whole = kumv.dask._merged(*parts)
    round_trip = median_time(lambda: [pickle.loads(pickle.dumps(part)) for part in parts], runs)
    merge_time = median_time(lambda: kumv.dask._merged(*parts), runs)

    rows = [
        ("kumv-stats --jobs 2", f"{stats_time:8.3f} s"),
        ("  its CPU a run", f"{stats_cpu:8.3f} s"),
        ("kumv.dask, 2 worker processes", f"{dask_time:8.3f} s  {dask_time / stats_time:.2f}x "
                                          "kumv-stats --jobs 2"),
        ("  workers' CPU a run", f"{worker_cpu:8.3f} s"),
        ("kumv.dask, local threads", f"{threads_time:8.3f} s  {threads_time / stats_time:.2f}x"),
        ("of which, or besides:", ""),
        ("  cluster start (once)", f"{start:8.3f} s"),
        ("  client connect (once)", f"{connect:8.3f} s"),
        ("  scans on 1 core, summed / 2", f"{sum(scans) / 2:8.3f} s  (each file alone, "
                                          "this process)"),
        ("  the same tree, empty tasks", f"{tree_time * 1000:8.1f} ms (scheduling: "
                                         f"{len(paths)} scans and their merges)"),
        ("  pickle of a file's summary", f"{statistics.median(sizes):8.0f} bytes (median); "
                                         f"merged {len(pickle.dumps(whole))} bytes"),
        ("  pickle and unpickle, all", f"{round_trip:8.3f} s"),
        ("  merge of all, 1 core", f"{merge_time * 1000:8.1f} ms"),
    ]
    for label, figure in rows:
        print(f"{label:32} {figure}")


if __name__ == "__main__":
    main()
