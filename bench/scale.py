"""zavrik at scale on a dask cluster of one worker process per CPU.

    python bench/scale.py [--count N] [--len L] [--per-task K] [--uuid-count M]
                          [--workers W] [--no-pool-sizes | --only-pool-sizes]
                          [--rounds R] [--default-pool] [--smoke]
    python -m bench scale -- [the same options]

In one run, on one LocalCluster (W processes of one thread each, with
ZAVRIK_NUM_THREADS=1 in the workers unless --default-pool):

  1. zavrik          N ids of len L made by tasks of K (examples/dask_futures_ids.py),
                     each returning one 'S<L>' array; ids per second from the
                     first submit until every array is held by a worker.
     floor           the same, with each task returning a constant 'S<L>' array
                     of the same size: what the engine itself costs. Recipe and
                     floor are timed in turn, the median of R rounds; the ratio
                     is printed beside its target (>= 60 %).
     making alone    one task's id_block timed inside every worker at once,
                     outside the engine: where the rest of the recipe's time goes.
     DataFrame       N rows in ten partitions per worker, with an id column
                     (examples/dask_dataframe_ids.py), persisted, against the
                     same frame with a constant Arrow string column of the same
                     size; median of R rounds each, the ratio beside its
                     target (>= 60 %) and beside the share of the floor that
                     the making alone leaves, and the exact repeat count of
                     its ids.
  2. small tasks     N/10 ids in tasks of K/10, for the cost of small tasks.
  3. exact check     how many of the N ids repeat an earlier one, exactly
                     (hash on the workers, sort the hashes, compare the few
                     texts whose hash repeats), and its time.
  4. gather          the N ids into the client as arrays, and its time.
  5. uuid4           str(uuid.uuid4()) made the same way ('S36' arrays, tasks
                     of K) on the same cluster, M of them; ids per second and
                     the ratio to 1.
  6. list trap       the gather of one task's 10**4 ids returned as a list of
                     str, against the same as an array.
  7. memory          peak RSS of the client and of the largest worker, and
                     the sum over the workers.

Then, unless --no-pool-sizes, the pool inside the workers: ids per second
for N/10 ids on clusters of W x 1 and W/2 x 2 (processes x threads) with
zavrik's pool at its default and at ZAVRIK_NUM_THREADS=1 and 2, all five
clusters up at once and timed in turn, the median of --rounds rounds (3),
so that a machine whose load changes weighs on all of them alike. dask sets
OMP_NUM_THREADS=1 in its workers; zavrik does not read it, and the figures
show what its own setting does.

What it prints goes to bench/results/scale.md as well (or --output), with
the machine and the commit; --smoke runs everything at tiny sizes on two
workers and writes nothing: it checks that the benchmark runs, and its
figures mean nothing.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import logging
import os
import resource
import sys
import time
import uuid
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))  # spawned workers inherit the path
sys.path.insert(0, str(ROOT / "bench"))

import dask_dataframe_ids as frame_recipe  # noqa: E402
import dask_futures_ids as recipe  # noqa: E402
from machine import write_run_results  # noqa: E402

UUID_WIDTH = 36
LIST_TRAP_COUNT = 10**4
# The share of the engine's own speed the recipes should reach.
FLOOR_TARGET = 0.60


def constant_block(count: int, length: int) -> np.ndarray:
    """The floor: an 'S<len>' array of count equal texts, made afresh by each task."""
    return np.full(count, b"c" * length, dtype=f"S{length}")


def add_constant_column(partition, column: str, length: int):
    """The DataFrame floor: a constant Arrow string column of the recipe's size."""
    import pandas as pd
    import pyarrow as pa

    count = len(partition)
    offsets = np.arange(0, (count + 1) * length, length, dtype=np.int32)
    data = np.full(count * length, ord("c"), dtype=np.uint8)
    texts = pa.StringArray.from_buffers(count, pa.py_buffer(offsets), pa.py_buffer(data))
    column_values = pd.Series(pd.arrays.ArrowExtensionArray(texts), index=partition.index, name=column)
    return partition.assign(**{column: column_values})


def id_texts(partition, column: str = "id") -> np.ndarray:
    """A partition's ids as the fixed-width array the exact check reads."""
    import pyarrow as pa

    return recipe.fixed_width(pa.array(partition[column].array))


def making_alone(count: int, length: int, repeats: int = 5) -> float:
    """Seconds per id of one task's making alone in this worker, the best of a few."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        recipe.id_block(count, length)
        best = min(best, time.perf_counter() - start)
    return best / count


def verdict(ratio: float) -> str:
    return f"{ratio:.0%} of the floor (target >= {FLOOR_TARGET:.0%}: {'ok' if ratio >= FLOOR_TARGET else 'MISS'})"


def uuid4_block(count: int) -> np.ndarray:
    """count str(uuid.uuid4()) texts as an 'S36' array, made as id_block makes its."""
    joined = "".join([str(uuid.uuid4()) for _ in range(count)]).encode("ascii")
    return np.frombuffer(joined, dtype=f"S{UUID_WIDTH}")


def id_list(count: int, length: int) -> list:
    """The slow way: count identifiers as a list of str."""
    texts: list = []
    import zavrik

    zavrik.n_with_cuid(count, length).pipe(texts.append)
    return texts


def peak_rss_bytes() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def worker_state() -> dict:
    """A worker's peak RSS, its thread count and the setting dask gives it."""
    return {"peak": peak_rss_bytes(), "threads": len(os.listdir("/proc/self/task")),
            "omp": os.environ.get("OMP_NUM_THREADS")}


def cluster(workers: int, threads: int, env: dict | None = None):
    from distributed import LocalCluster

    return LocalCluster(
        n_workers=workers, threads_per_worker=threads, processes=True,
        dashboard_address="127.0.0.1:0", memory_limit=0, env=env or {}, silence_logs=logging.ERROR,
    )


def timed_make(client, make, sizes, *args) -> tuple[list, float]:
    from distributed import wait

    start = time.perf_counter()
    futures = [client.submit(make, size, *args, pure=False) for size in sizes]
    wait(futures)
    return futures, time.perf_counter() - start


def warm_up(client, length: int) -> None:
    # Every worker imports the recipe, builds its pool and runs each kind of
    # task once before anything is timed.
    workers = list(client.scheduler_info()["workers"])
    for address in workers:
        client.gather([client.submit(recipe.id_block, 1000, length, pure=False, workers=[address]),
                       client.submit(uuid4_block, 1000, pure=False, workers=[address]),
                       client.submit(constant_block, 1000, length, pure=False, workers=[address])])


def gib(count: int) -> str:
    return f"{count / 2**30:.2f} GiB"


def main_run(client, arguments) -> None:
    from distributed import wait

    count, length, per_task = arguments.count, arguments.length, arguments.per_task
    warm_up(client, length)

    import statistics

    sizes = recipe.task_sizes(count, per_task)
    rates: dict = {"zavrik": [], "floor": []}
    futures: list = []
    for _ in range(arguments.rounds):
        del futures
        floor, made = timed_make(client, constant_block, sizes, length)
        rates["floor"].append(count / made)
        del floor
        # The recipe's last round is kept for the exact check below.
        futures, made = timed_make(client, recipe.id_block, sizes, length)
        rates["zavrik"].append(count / made)
    rate, floor_rate = (statistics.median(rates[name]) for name in ("zavrik", "floor"))
    print(f"zavrik        {count:>13,} ids of len {length}  {rate / 1e6:8.2f} million ids/s  "
          f"(tasks of {per_task:,}; median of {arguments.rounds})")
    print(f"floor         {count:>13,} constant texts of len {length}  {floor_rate / 1e6:8.2f} million/s  "
          f"-> zavrik at {verdict(rate / floor_rate)}")
    # Where the recipe's time goes: one task's id_block alone, in every worker
    # at once, as the run has them busy.
    alone = statistics.median(client.run(making_alone, per_task, length).values())
    workers = len(client.scheduler_info()["workers"])
    making_rate = workers / alone
    print(f"making alone  {alone * 1e9:.0f} ns per id in one worker, all busy: at most "
          f"{making_rate / 1e6:.2f} million ids/s on {workers} workers")

    small_tasks = max(per_task // 10, 1)
    small_count = max(count // 10, 1)
    small, made = timed_make(client, recipe.id_block, recipe.task_sizes(small_count, small_tasks), length)
    del small
    print(f"small tasks   {small_count:>13,} ids of len {length} in {made:7.2f} s  "
          f"{small_count / made / 1e6:8.2f} million ids/s  (tasks of {small_tasks:,})")

    start = time.perf_counter()
    duplicates = recipe.duplicate_count_on_cluster(client, futures)
    checked = time.perf_counter() - start
    print(f"exact check   {duplicates} duplicates among {count:,} ids, in {checked:.2f} s")

    start = time.perf_counter()
    blocks = client.gather(futures)
    gathered = time.perf_counter() - start
    held = sum(block.nbytes for block in blocks)
    print(f"gather        {count:,} ids as 'S{length}' arrays ({gib(held)}) into the client in {gathered:.2f} s")
    del blocks, futures

    dataframe_duplicates = dataframe_run(client, arguments, making_rate)

    uuid_count = arguments.uuid_count
    futures, made = timed_make(client, uuid4_block, recipe.task_sizes(uuid_count, per_task))
    uuid_rate = uuid_count / made
    del futures
    print(f"uuid4         {uuid_count:>13,} str(uuid.uuid4()) in {made:7.2f} s  "
          f"{uuid_rate / 1e6:8.2f} million ids/s  -> zavrik {rate / uuid_rate:.1f} x uuid4")

    trap = {}
    for name, make in (("list of str", id_list), ("array", recipe.id_block)):
        future = client.submit(make, LIST_TRAP_COUNT, length, pure=False)
        wait(future)
        start = time.perf_counter()
        client.gather(future)
        trap[name] = time.perf_counter() - start
        del future
    print(f"list trap     gathering one task's {LIST_TRAP_COUNT:,} ids: "
          + ", ".join(f"{name} {seconds * 1e3:.1f} ms" for name, seconds in trap.items())
          + f"  ({trap['list of str'] / trap['array']:.0f} x)")

    states = list(client.run(worker_state).values())
    peaks = [state["peak"] for state in states]
    print(f"peak memory   client {gib(peak_rss_bytes())}; largest worker {gib(max(peaks))}; "
          f"all {len(peaks)} workers {gib(sum(peaks))}")
    if duplicates or dataframe_duplicates:
        raise SystemExit(f"scale.py: {duplicates} + {dataframe_duplicates} duplicate ids")


def dataframe_run(client, arguments, making_rate: float) -> int:
    """The DataFrame recipe against its constant-column floor, and the share of
    that floor the making alone (making_rate ids/s) leaves it; returns its
    repeat count."""
    import statistics

    from distributed import futures_of, wait

    count, length = arguments.count, arguments.length
    # Laid out as the recipe lays its frame out.
    partitions = frame_recipe.PARTITIONS_PER_THREAD * sum(client.nthreads().values())

    def persisted(add) -> tuple:
        frame = frame_recipe.example_frame(count, partitions)
        frame = frame.map_partitions(add, "id", length, meta=add(frame._meta, "id", length))
        start = time.perf_counter()
        frame = frame.persist()
        wait(frame)
        return frame, time.perf_counter() - start

    # Both kinds of partition once, untimed, as warm_up does for the tasks.
    for add in (add_constant_column, frame_recipe.add_id_column):
        warm = frame_recipe.example_frame(10_000, len(client.scheduler_info()["workers"]))
        warm.map_partitions(add, "id", length, meta=add(warm._meta, "id", length)).persist().compute()
    rates: dict = {"zavrik": [], "floor": []}
    frame = None
    for _ in range(arguments.rounds):
        del frame
        floor, made = persisted(add_constant_column)
        rates["floor"].append(count / made)
        del floor
        frame, made = persisted(frame_recipe.add_id_column)
        rates["zavrik"].append(count / made)
    rate, floor_rate = (statistics.median(rates[name]) for name in ("zavrik", "floor"))
    print(f"DataFrame     {count:>13,} rows in {partitions} partitions  {rate / 1e6:8.2f} million ids/s; "
          f"constant column {floor_rate / 1e6:.2f} million/s -> zavrik at {verdict(rate / floor_rate)}, "
          f"where the making alone leaves at most {making_rate / floor_rate:.0%}")
    start = time.perf_counter()
    blocks = [client.submit(id_texts, part, pure=False) for part in futures_of(frame)]
    duplicates = recipe.duplicate_count_on_cluster(client, blocks)
    print(f"              {duplicates} duplicates among its {count:,} ids, checked exactly in "
          f"{time.perf_counter() - start:.2f} s")
    del blocks, frame
    return duplicates


def pool_sizes(arguments, workers: int) -> None:
    import contextlib
    import statistics

    from distributed import Client

    count = max(arguments.count // 10, 1)
    half = max(workers // 2, 1)
    layouts = [(workers, 1, None), (workers, 1, "1"),
               (half, 2, None), (half, 2, "1"), (half, 2, "2")]
    print(f"\npool inside the workers: {count:,} ids of len {arguments.length}, tasks of "
          f"{arguments.per_task:,}; median of {arguments.rounds} rounds, one cluster of each kind "
          "at a time in every round")
    with contextlib.ExitStack() as stack:
        clients = []
        for processes, threads, setting in layouts:
            env = {} if setting is None else {"ZAVRIK_NUM_THREADS": setting}
            local = stack.enter_context(cluster(processes, threads, env))
            clients.append(stack.enter_context(Client(local)))
            warm_up(clients[-1], arguments.length)
        rates: list = [[] for _ in layouts]
        for _ in range(arguments.rounds):
            for client, taken in zip(clients, rates):
                futures, made = timed_make(client, recipe.id_block,
                                           recipe.task_sizes(count, arguments.per_task), arguments.length)
                del futures
                taken.append(count / made)
        states = [next(iter(client.run(worker_state).values())) for client in clients]
    for (processes, threads, setting), taken, state in zip(layouts, rates, states):
        label = f"{processes} x {threads}, ZAVRIK_NUM_THREADS={setting or 'unset'}"
        print(f"  {label:<36} {statistics.median(taken) / 1e6:7.2f} million ids/s  "
              f"(OMP_NUM_THREADS={state['omp']} in the workers; {state['threads']} threads in one)")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=10**8, help="zavrik ids in all")
    parser.add_argument("--len", type=int, default=24, dest="length", help="len of each id")
    parser.add_argument("--per-task", type=int, default=recipe.PER_TASK, help="ids per task")
    parser.add_argument("--uuid-count", type=int, default=2 * 10**7, help="uuid4 texts in all")
    parser.add_argument("--workers", type=int, default=None, help="worker processes (one per CPU)")
    parser.add_argument("--no-pool-sizes", action="store_true", help="skip the pool-size runs")
    parser.add_argument("--only-pool-sizes", action="store_true", help="only the pool-size runs")
    parser.add_argument("--default-pool", action="store_true",
                        help="main run with zavrik's pool at its default size, not ZAVRIK_NUM_THREADS=1")
    parser.add_argument("--rounds", type=int, default=3,
                        help="rounds of the recipe-against-floor and pool-size runs")
    parser.add_argument("--smoke", action="store_true", help="tiny sizes on two workers")
    parser.add_argument("--output", default=None, help="results file (bench/results/scale.md)")
    arguments = parser.parse_args(argv)
    if arguments.smoke:
        arguments.count, arguments.uuid_count, arguments.per_task = 20_000, 5_000, 2_000
        arguments.workers = arguments.workers or 2
        arguments.rounds = 1
    return arguments


class Transcript(io.TextIOBase):
    """Standard output, kept as well for the results file."""

    def __init__(self, out) -> None:
        self.out, self.kept = out, io.StringIO()

    def write(self, text: str) -> int:
        self.kept.write(text)
        return self.out.write(text)

    def flush(self) -> None:
        self.out.flush()


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    arguments = parse_arguments(argv)
    output = arguments.output or (None if arguments.smoke else ROOT / "bench" / "results" / "scale.md")
    transcript = Transcript(sys.stdout)
    with contextlib.redirect_stdout(transcript):
        run(arguments)
    if output:
        import dask
        import distributed

        import zavrik

        write_run_results(
            output, "zavrik at scale on a dask cluster", " ".join(["python bench/scale.py", *argv]),
            [f"dask {dask.__version__}, distributed {distributed.__version__}, numpy {np.__version__}, "
             f"zavrik from {Path(zavrik.__file__).name}"],
            ["```", transcript.kept.getvalue().rstrip("\n"), "```"])
    return 0


def run(arguments) -> None:
    from distributed import Client

    workers = arguments.workers or len(os.sched_getaffinity(0))
    load = os.getloadavg()
    print(f"{workers} worker processes x 1 thread; {os.cpu_count()} CPUs; "
          f"load average before {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    if arguments.smoke:
        print("smoke sizes: the figures mean nothing")
    if not arguments.only_pool_sizes:
        # As the README advises: one pool thread for the one thread of each worker.
        env = {} if arguments.default_pool else {"ZAVRIK_NUM_THREADS": "1"}
        print(f"main run: ZAVRIK_NUM_THREADS={env.get('ZAVRIK_NUM_THREADS', 'unset')} in the workers")
        with cluster(workers, 1, env) as local, Client(local) as client:
            main_run(client, arguments)
    if not arguments.no_pool_sizes:
        pool_sizes(arguments, workers)
    load = os.getloadavg()
    print(f"load average after {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
