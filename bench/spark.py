"""The Spark recipe (examples/spark_ids.py) against Spark's own floor, on local[N].

    python bench/spark.py [--rows N] [--len L] [--cores C] [--partitions P]
                          [--rounds R] [--smoke] [--output FILE]

In one session of local[C] (every CPU this process may use, by default),
each of these writes N rows to Spark's "noop" sink, which computes every row
and keeps none; rows per second from the start of the write to its end:

  recipe          with_ids(): the arrow_udf column, batches of 10**5 rows
  recipe, 10**4   the same at Spark's default batch of 10**4 rows
  pandas_udf      the same ids through a pandas_udf (an Arrow-backed Series)
  floor           an arrow_udf that returns a constant string column of the
                  same size, made once per batch length in each worker: what
                  the engine costs with nothing made
  floor + making  the floor's UDF, which also makes the recipe's ids for its
                  batch and drops them: the engine and the making, with the
                  hand-back of a column alike; the most the recipe can reach

The kinds are timed in turn, a round at a time, and each figure is the median
of R rounds (3). The recipe's ratio to the floor is printed beside its target
(>= 60 %) and beside the ceiling that floor + making sets, and the table goes
to bench/results/spark.md (or --output).

--smoke runs it all at tiny sizes on local[2] and writes nothing unless given
--output: it checks that the benchmark runs; its figures mean nothing.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(ROOT / "bench"))

import pandas as pd  # noqa: E402  (the UDFs' type hints are read from these globals)
import pyarrow as pa  # noqa: E402

import spark_ids  # noqa: E402
from machine import write_run_results  # noqa: E402

FLOOR_TARGET = 0.60
DEFAULT_BATCH = 10_000


def pandas_ids(length: int):
    """The recipe's ids through a pandas_udf instead."""
    from pyspark.sql.functions import pandas_udf

    import zavrik

    def ids(rows: pd.Series) -> pd.Series:
        return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(zavrik.n_with_cuid(len(rows), length))))

    return pandas_udf(ids, "string").asNondeterministic()


def constant_ids(length: int, making: bool = False):
    """The floor: a constant string column of the recipe's size, and with
    making, the recipe's ids made for each batch as well, and dropped."""
    from pyspark.sql.functions import arrow_udf

    import zavrik

    made: dict = {}

    def ids(rows):
        import numpy as np
        import pyarrow as pa

        count = len(rows)
        if making:
            pa.array(zavrik.n_with_cuid(count, length))
        if count not in made:
            offsets = np.arange(0, (count + 1) * length, length, dtype=np.int32)
            data = np.full(count * length, ord("c"), dtype=np.uint8)
            made[count] = pa.StringArray.from_buffers(count, pa.py_buffer(offsets), pa.py_buffer(data))
        return made[count]

    return arrow_udf(ids, "string").asNondeterministic()


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10**8, help="rows per write")
    parser.add_argument("--len", type=int, default=24, dest="length", help="len of each id")
    parser.add_argument("--cores", type=int, default=None, help="N of local[N] (every CPU)")
    parser.add_argument("--partitions", type=int, default=None, help="partitions (4 per core)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of each kind")
    parser.add_argument("--smoke", action="store_true", help="tiny sizes on local[2]")
    parser.add_argument("--output", default=None, help="results file (bench/results/spark.md)")
    arguments = parser.parse_args(argv)
    if arguments.smoke:
        arguments.rows, arguments.rounds, arguments.cores = 50_000, 1, arguments.cores or 2
    missing = spark_ids.java_missing()
    if missing:
        print(missing, file=sys.stderr)
        return 2

    import pyspark
    from pyspark.sql import functions as F

    cores = arguments.cores or len(os.sched_getaffinity(0))
    partitions = arguments.partitions or 4 * cores
    rows, length = arguments.rows, arguments.length
    load = os.getloadavg()
    print(f"local[{cores}], {partitions} partitions, {rows:,} rows, ids of len {length}; "
          f"{os.cpu_count()} CPUs; load average before {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    if arguments.smoke:
        print("smoke sizes: the figures mean nothing")

    spark = spark_ids.local_session(cores, spark_ids.BATCH_ROWS, **{"spark.driver.memory": "2g"})
    try:
        numbers = spark.range(rows, numPartitions=partitions).withColumnRenamed("id", "value")
        kinds = {  # each: how it adds the column, and its batch
            "recipe": (lambda frame: spark_ids.with_ids(frame, length=length), spark_ids.BATCH_ROWS),
            "recipe, 10**4": (lambda frame: spark_ids.with_ids(frame, length=length), DEFAULT_BATCH),
            "pandas_udf": (lambda frame: frame.withColumn("id", pandas_ids(length)(F.lit(0))),
                           spark_ids.BATCH_ROWS),
            "floor": (lambda frame: frame.withColumn("id", constant_ids(length)(F.lit(0))),
                      spark_ids.BATCH_ROWS),
            "floor + making": (lambda frame: frame.withColumn("id", constant_ids(length, True)(F.lit(0))),
                               spark_ids.BATCH_ROWS),
        }

        def write(kind: str, frame) -> float:
            add, batch = kinds[kind]
            spark.conf.set("spark.sql.execution.arrow.maxRecordsPerBatch", str(batch))
            start = time.perf_counter()
            add(frame).write.format("noop").mode("overwrite").save()
            return time.perf_counter() - start

        # Every kind once, untimed, on a tenth of the rows: the JVM's compiler
        # and the Python workers warm up.
        small = spark.range(max(rows // 10, 1), numPartitions=partitions).withColumnRenamed("id", "value")
        for kind in kinds:
            write(kind, small)
        times: dict = {kind: [] for kind in kinds}
        for _ in range(arguments.rounds):
            for kind in kinds:
                times[kind].append(write(kind, numbers))
        rate = {kind: rows / statistics.median(taken) for kind, taken in times.items()}
        start = time.perf_counter()
        distinct = spark_ids.count_distinct(spark_ids.with_ids(numbers, length=length))
        checked = time.perf_counter() - start
    finally:
        spark.stop()

    ratio = rate["recipe"] / rate["floor"]
    verdict = "ok" if ratio >= FLOOR_TARGET else "MISS"
    ceiling = rate["floor + making"] / rate["floor"]
    summary = (f"at {ratio:.0%} of the floor (target >= {FLOOR_TARGET:.0%}: {verdict}), where making "
               f"the ids in the floor's UDF leaves at most {ceiling:.0%}")
    lines = [f"| {kind} | {rate[kind] / 1e6:.2f} | {rate[kind] / rate['floor']:.0%} |" for kind in kinds]
    repeats = distinct[0] - distinct[1]
    load = os.getloadavg()
    for kind in kinds:
        print(f"{kind:<15} {rate[kind] / 1e6:8.2f} million rows/s  {rate[kind] / rate['floor']:6.0%} of the floor")
    print(f"recipe {summary}; "
          f"{repeats} duplicates among {distinct[0]:,} ids (exact distinct count, {checked:.1f} s)")
    print(f"load average after {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")

    output = arguments.output or (None if arguments.smoke else ROOT / "bench" / "results" / "spark.md")
    if output:
        import pyarrow

        import zavrik

        write_run_results(
            output, "The Spark recipe against its floor",
            " ".join(["python bench/spark.py", *(sys.argv[1:] if argv is None else argv)]),
            [f"PySpark {pyspark.__version__}, pyarrow {pyarrow.__version__}, zavrik from {Path(zavrik.__file__).name}",
             f"local[{cores}], {partitions} partitions, {rows:,} rows per write to the noop sink, "
             f"ids of len {length}; median of {arguments.rounds} rounds"],
            ["| kind | million rows/s | of the floor |", "|---|---|---|", *lines, "",
             f"The recipe {summary}; "
             f"{repeats} duplicates among {distinct[0]:,} ids, by an exact distinct count."])
    return 1 if repeats else 0


if __name__ == "__main__":
    raise SystemExit(main())
