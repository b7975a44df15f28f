"""N identifiers made across a dask cluster with futures, checked exactly.

Needs zavrik with the dask extra, from a checkout: pip install ".[dask]"
(numpy, pyarrow, dask and distributed); nothing else.

    python examples/dask_futures_ids.py [--count N] [--len L] [--per-task K]
                                        [--workers W] [--threads T] [--scheduler ADDRESS]

Each task makes K identifiers in its worker process and returns them as one
numpy array of fixed-width bytes ('S<len>'). Four things matter on the way:

- The identifiers leave zavrik as one Arrow string array,
  pa.array(zavrik.n_with_cuid(K, len)): the pool's workers write the texts
  straight into its buffers, and no Python object is made per identifier.
  The array's data buffer, texts side by side, is then the 'S<len>' array
  itself, with no copy. That array travels best: the engine sends it as one
  buffer, where it pickles an Arrow array; a list of str, which it
  serializes object by object, is orders of magnitude slower (the list trap
  of bench/scale.py).
- A task returns texts, never zavrik's result objects: those cannot be
  pickled, so the result could not come back to the client.
- A task should make about 10**5 identifiers: much smaller tasks spend their
  time in the scheduler rather than making identifiers.
- Each worker process has its own pool: set ZAVRIK_NUM_THREADS in the workers
  to their thread count, as main() does for a local cluster.

No process coordinates with another: every worker makes its identifiers on
its own, and they are still distinct.
"""

from __future__ import annotations

import argparse
import contextlib
import operator
import time

import numpy as np
import pyarrow as pa

import zavrik

PER_TASK = 100_000


def fixed_width(texts: pa.Array) -> np.ndarray:
    """An Arrow string array as a numpy array of dtype 'S<width>'.

    When every text has the same width, the usual case, the result is a view
    of the Arrow data buffer: no copy, no per-item work. A digest with fewer
    digits than asked for gives a shorter identifier (rare below len 90, the
    rule at len 0 and above 100); then the array takes the widest, and numpy
    pads the others with NUL bytes, which compare as absent, so each stays a
    distinct value.
    """
    if isinstance(texts, pa.ChunkedArray):
        texts = texts.combine_chunks()
    count = len(texts)
    offset_type = np.int64 if pa.types.is_large_string(texts.type) else np.int32
    _, offset_buffer, data = texts.buffers()
    offsets = np.frombuffer(offset_buffer, dtype=offset_type)[texts.offset:texts.offset + count + 1]
    widths = np.diff(offsets)
    if count and texts.null_count == 0 and widths[0] > 0 and (widths == widths[0]).all():
        width = int(widths[0])
        start = int(offsets[0])
        return np.frombuffer(data, dtype=f"S{width}", count=count, offset=start)
    return np.array(texts.to_pylist(), dtype="S")


def id_block(count: int, length: int = 24) -> np.ndarray:
    """count identifiers of the given len as a numpy array of dtype 'S<len>'."""
    return fixed_width(pa.array(zavrik.n_with_cuid(count, length)))


def task_sizes(count: int, per_task: int) -> list[int]:
    """count split into tasks of per_task, the last one smaller."""
    full, rest = divmod(count, per_task)
    return [per_task] * full + ([rest] if rest else [])


def make_ids(client, count: int, length: int = 24, per_task: int = PER_TASK) -> list:
    """Futures of id_block arrays that hold count identifiers in all."""
    return [
        client.submit(id_block, size, length, pure=False)
        for size in task_sizes(count, per_task)
    ]


# ------------------------------------------------------------ exact check
#
# Whether n fixed-width texts hold a repeat, without sorting the texts
# themselves (a sort of byte strings compares them byte by byte) and without
# a set of n Python objects (gigabytes at 10**8). Each text is folded into one
# 64-bit hash; only the hashes are sorted, and only the few texts whose hash
# occurs twice are compared in full. Equal texts always have equal hashes, so
# no repeat is missed whatever the hash is like; a good hash only keeps the
# list of texts to compare short.

_MULTIPLIERS = np.array(
    [0x9E3779B97F4A7C15, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9, 0xD6E8FEB86659FD93],
    dtype=np.uint64,
)


def _words(texts: np.ndarray) -> np.ndarray:
    """The bytes of each text as 64-bit words, zero-padded to a whole word."""
    width = texts.dtype.itemsize
    padded = -(-width // 8) * 8
    if padded == width:
        return np.ascontiguousarray(texts).view(np.uint64).reshape(len(texts), width // 8)
    raw = np.zeros((len(texts), padded), dtype=np.uint8)
    raw[:, :width] = np.ascontiguousarray(texts).view(np.uint8).reshape(len(texts), width)
    return raw.view(np.uint64)


def text_hashes(texts: np.ndarray) -> np.ndarray:
    """A 64-bit hash of each fixed-width text."""
    words = _words(texts)
    hashes = np.zeros(len(texts), dtype=np.uint64)
    for column in range(words.shape[1]):
        multiplier = _MULTIPLIERS[column % len(_MULTIPLIERS)]
        hashes ^= words[:, column]
        hashes *= multiplier
        hashes ^= hashes >> np.uint64(29)
    return hashes


def repeated_hashes(hashes: np.ndarray) -> np.ndarray:
    """The hash values that occur more than once (sorted, each once)."""
    ordered = np.sort(hashes)
    same = ordered[1:] == ordered[:-1]
    return np.unique(ordered[1:][same])


def count_repeats(candidates: np.ndarray) -> int:
    """Texts beyond the first of each value, by exact comparison."""
    if len(candidates) == 0:
        return 0
    return len(candidates) - len(np.unique(candidates))


def duplicate_count(blocks) -> int:
    """How many texts repeat one before them, over arrays of one dtype."""
    blocks = list(blocks)
    hashes = [text_hashes(block) for block in blocks]
    repeated = repeated_hashes(np.concatenate(hashes)) if hashes else np.array([], np.uint64)
    candidates = [block[np.isin(h, repeated)] for block, h in zip(blocks, hashes)]
    return count_repeats(np.concatenate(candidates)) if candidates else 0


def _hash_ranges(ranges: int, *blocks: np.ndarray) -> list:
    """The sorted hashes of blocks, cut into `ranges` equal ranges of hash values."""
    hashes = np.sort(np.concatenate([text_hashes(block) for block in blocks]))
    bounds = np.array([(2**64 * i) // ranges for i in range(1, ranges)], dtype=np.uint64)
    return np.split(hashes, np.searchsorted(hashes, bounds))


def _repeated_in_range(*parts: np.ndarray) -> np.ndarray:
    return repeated_hashes(np.concatenate(parts))


def _pick(repeated: np.ndarray, *blocks: np.ndarray) -> np.ndarray:
    """The texts of blocks whose hash is among the repeated ones."""
    return np.concatenate([block[np.isin(text_hashes(block), repeated)] for block in blocks])


def duplicate_count_on_cluster(client, futures) -> int:
    """duplicate_count of arrays that stay on the workers.

    Each worker hashes the arrays it holds and cuts its sorted hashes into
    one range of hash values per worker; each range is then gathered on one
    worker and searched for repeats, so the work and the traffic (8 bytes a
    text) are spread over the cluster. Only the texts whose hash repeats come
    to the client, to be compared in full.
    """
    from distributed import wait

    if not futures:
        return 0
    wait(futures)
    holders = client.who_has(futures)
    held: dict = {}
    for future in futures:
        held.setdefault(holders[future.key][0], []).append(future)
    ranges = len(held)
    cut = {worker: client.submit(_hash_ranges, ranges, *mine, workers=[worker], pure=False)
           for worker, mine in held.items()}
    pieces = [[client.submit(operator.getitem, whole, i, workers=[worker])
               for worker, whole in cut.items()] for i in range(ranges)]
    repeated = np.concatenate(client.gather(
        [client.submit(_repeated_in_range, *parts, pure=False) for parts in pieces]))
    candidates = client.gather([client.submit(_pick, repeated, *mine, workers=[worker], pure=False)
                                for worker, mine in held.items()])
    return count_repeats(np.concatenate(candidates))


# ----------------------------------------------------------------- program

def add_cluster_options(parser: argparse.ArgumentParser) -> None:
    """--workers, --threads and --scheduler: the cluster a program runs on."""
    parser.add_argument("--workers", type=int, default=None,
                        help="local worker processes (default: dask's, one per CPU at --threads 1)")
    parser.add_argument("--threads", type=int, default=1,
                        help="threads per local worker (default: %(default)s)")
    parser.add_argument("--scheduler", default=None,
                        help="address of a running scheduler (default: a local cluster)")


@contextlib.contextmanager
def cluster_client(arguments):
    """A client of the scheduler given, or of a local cluster made for it and closed after it."""
    from distributed import Client, LocalCluster

    with contextlib.ExitStack() as stack:
        if arguments.scheduler:
            yield stack.enter_context(Client(arguments.scheduler))
            return
        # One pool thread for each thread of a worker: the default, one per
        # CPU in every worker process, oversubscribes the machine. The
        # cluster is closed here, after the client and before the
        # interpreter exits: left to the exit, its workers outlive their
        # scheduler and report every failed heartbeat.
        cluster = stack.enter_context(LocalCluster(
            n_workers=arguments.workers, threads_per_worker=arguments.threads, processes=True,
            env={"ZAVRIK_NUM_THREADS": str(arguments.threads)},
            # The dashboard on the loopback, on any free port: dask's
            # default listens on every interface.
            dashboard_address="127.0.0.1:0",
        ))
        yield stack.enter_context(Client(cluster))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=10**7,
                        help="identifiers in all (default: %(default)s)")
    parser.add_argument("--len", type=int, default=24, dest="length",
                        help="len of each identifier (default: %(default)s)")
    parser.add_argument("--per-task", type=int, default=PER_TASK,
                        help="identifiers per task (default: %(default)s)")
    add_cluster_options(parser)
    arguments = parser.parse_args(argv)
    with cluster_client(arguments) as client:
        return run(client, arguments)


def run(client, arguments) -> int:
    start = time.perf_counter()
    futures = make_ids(client, arguments.count, arguments.length, arguments.per_task)
    blocks = client.gather(futures)
    made = time.perf_counter() - start
    ids = np.concatenate(blocks)
    print(f"{len(ids)} ids of len {arguments.length} in {made:.2f} s "
          f"({len(ids) / made / 1e6:.2f} million a second), first {ids[0].decode()}")
    start = time.perf_counter()
    repeats = duplicate_count([ids])
    print(f"duplicates: {repeats} (checked exactly in {time.perf_counter() - start:.2f} s)")
    return 1 if repeats else 0


if __name__ == "__main__":
    raise SystemExit(main())
