"""An identifier column for every row of a large dask DataFrame.

Needs zavrik with the dask extra, from a checkout: pip install ".[dask]"
(pandas, pyarrow, dask[dataframe] and distributed); nothing else.

    python examples/dask_dataframe_ids.py [--rows N] [--partitions P] [--len L]
                                          [--workers W] [--threads T] [--scheduler ADDRESS]

with_ids(frame) adds the column partition by partition: each partition's
worker makes as many identifiers as the partition has rows in one bulk call,
pa.array(zavrik.n_with_cuid(rows, len)), which zavrik's pool writes
straight into one Arrow string array; the engine moves it as a few buffers.
A column built from a list of str would be moved object by object, which is
orders of magnitude slower. The workers never coordinate, and the
identifiers are still distinct across all of them.

The column is made when the frame is computed, so computing the same frame
twice gives two different columns: persist it (or write it out) once if its
identifiers must stay the same.
"""

from __future__ import annotations

import argparse
import time

import numpy as np
import pandas as pd
import pyarrow as pa

import zavrik

# A whole number of partitions for each worker thread: otherwise the last
# wave of tasks leaves most workers idle.
PARTITIONS_PER_THREAD = 10


def id_array(count: int, length: int = 24) -> pa.Array:
    """count identifiers of the given len as one Arrow string array.

    zavrik's pool writes the texts straight into the array's buffers: no
    Python object is made per identifier, and identifiers of varying width
    (len 0, or the rare short digest) are kept whole.
    """
    return pa.array(zavrik.n_with_cuid(count, length))


def add_id_column(partition: pd.DataFrame, column: str, length: int) -> pd.DataFrame:
    ids = pd.Series(
        pd.arrays.ArrowExtensionArray(id_array(len(partition), length)),
        index=partition.index,
        name=column,
    )
    return partition.assign(**{column: ids})


def with_ids(frame, column: str = "id", length: int = 24):
    """frame with one more column of identifiers, distinct across all rows."""
    meta = add_id_column(frame._meta, column, length)
    return frame.map_partitions(add_id_column, column, length, meta=meta)


def id_texts(partition: pd.DataFrame, column: str = "id"):
    """The ids of one partition as a numpy 'S<len>' array, with no copy."""
    from dask_futures_ids import fixed_width

    return fixed_width(pa.array(partition[column].array))


def duplicate_ids(client, frame, column: str = "id") -> int:
    """Exactly how many ids of a persisted frame repeat one before them.

    Checked where the partitions are, by dask_futures_ids' hashing check: no
    shuffle and no table of every text in one place, as nunique() would make.
    """
    from distributed import futures_of

    from dask_futures_ids import duplicate_count_on_cluster

    blocks = [client.submit(id_texts, part, column, pure=False) for part in futures_of(frame)]
    return duplicate_count_on_cluster(client, blocks)


def example_frame(rows: int, partitions: int):
    """A lazily made frame of rows rows, for the program below."""
    import dask.dataframe as dd

    bounds = np.linspace(0, rows, partitions + 1).astype(np.int64)

    def partition(i: int) -> pd.DataFrame:
        values = np.arange(bounds[i], bounds[i + 1])
        return pd.DataFrame({"value": values}, index=values)

    return dd.from_map(partition, range(partitions))


def main(argv=None) -> int:
    from dask_futures_ids import add_cluster_options, cluster_client

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10**7,
                        help="rows of the frame (default: %(default)s)")
    parser.add_argument("--partitions", type=int, default=None,
                        help="partitions of the frame (default: ten for each worker thread)")
    parser.add_argument("--len", type=int, default=24, dest="length",
                        help="len of each identifier (default: %(default)s)")
    add_cluster_options(parser)
    arguments = parser.parse_args(argv)
    with cluster_client(arguments) as client:
        return run(client, arguments)


def run(client, arguments) -> int:
    threads = sum(client.nthreads().values())
    partitions = arguments.partitions or PARTITIONS_PER_THREAD * threads
    frame = with_ids(example_frame(arguments.rows, partitions))
    start = time.perf_counter()
    frame = frame.persist()
    rows = len(frame)
    made = time.perf_counter() - start
    print(f"{rows} rows with ids in {made:.2f} s; the first rows:")
    print(frame.head(3))
    repeats = duplicate_ids(client, frame)
    print(f"duplicates: {repeats}")
    return 1 if repeats else 0


if __name__ == "__main__":
    raise SystemExit(main())
