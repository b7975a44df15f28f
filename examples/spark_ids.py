"""An identifier column for every row of a Spark DataFrame.

Needs zavrik with the spark extra, from a checkout: pip install ".[spark]"
(pyarrow, pandas 2 and PySpark 4.1 or later, so CPython 3.10 or later), and a
Java runtime, 17 or later, which pip cannot install: on Debian,
openjdk-17-jre-headless. Spark runs $JAVA_HOME/bin/java whenever JAVA_HOME is
set, and the java on the PATH only when it is not; java_missing() checks that
one and says what to fix.

    python examples/spark_ids.py [--rows N] [--partitions P] [--len L]
                                 [--cores C | --master URL] [--batch B]

with_ids(frame) adds the column with a scalar Arrow UDF (arrow_udf, Spark 4.1
and later): Spark hands each Python worker the rows in Arrow batches, and for
each batch the worker makes as many identifiers in one bulk call,
pa.array(zavrik.n_with_cuid(rows, len)), which zavrik's pool writes straight
into one Arrow string array. No Python object is made per identifier, and
the array goes back to the JVM as a few buffers. Three things matter:

- The UDF is nondeterministic (asNondeterministic): computed again, it gives
  other identifiers, and Spark must not assume it may evaluate it twice for
  one row or fold it away. Likewise every action on the frame computes a new
  column: persist it, or write it out, once if its identifiers must stay the
  same.
- Batches of 10**5 rows (spark.sql.execution.arrow.maxRecordsPerBatch; 10**4
  by default) make a tenth as many hand-overs between the JVM and Python
  (bench/spark.py measures both).
- Each Python worker has its own zavrik pool, and Spark runs one worker per
  task slot: ZAVRIK_NUM_THREADS=1 in the executors (spark.executorEnv), as
  local_session() sets it, keeps the machine from being oversubscribed.

The workers never coordinate, and the identifiers are still distinct across
all of them.
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

import pyarrow as pa

import zavrik

BATCH_ROWS = 100_000


def java_missing() -> str | None:
    """Why Spark cannot start here, or None.

    It checks the java that PySpark's launcher will run: $JAVA_HOME/bin/java
    whenever JAVA_HOME is set, and the java on the PATH only when it is not.
    So a JAVA_HOME left from an old install fails Spark even with a good java
    on the PATH, at start-up and as JAVA_GATEWAY_EXITED; say so before."""
    home = os.environ.get("JAVA_HOME")
    on_path = shutil.which("java")
    if home:
        runner = os.path.join(home, "bin", "java")
        if not os.access(runner, os.X_OK):
            fix = (f"set JAVA_HOME to the home of the java on the PATH "
                   f"({os.path.dirname(os.path.dirname(os.path.realpath(on_path)))}), or unset it"
                   if on_path else "set it to a Java 17 or later, or unset it and install one: "
                   + DEBIAN_JAVA)
            return (f"JAVA_HOME is {home}, which has no bin/java, and Spark runs "
                    f"$JAVA_HOME/bin/java whenever JAVA_HOME is set: {fix}")
    elif on_path:
        runner = on_path
    else:
        return "Spark needs a Java runtime (17 or later) and none was found: " + DEBIAN_JAVA
    major = java_major_version(runner)
    if major is None:
        return (f"{runner} -version failed or printed no version; "
                "Spark needs a working Java 17 or later")
    if major < 17:
        where = "JAVA_HOME" if home else "the java on the PATH"
        return (f"Spark needs Java 17 or later, and {where} ({runner}) is Java {major}: "
                f"point JAVA_HOME at a newer one, or {DEBIAN_JAVA}")
    return None


DEBIAN_JAVA = "on Debian, sudo apt-get install openjdk-17-jre-headless"


def java_major_version(java: str) -> int | None:
    """17 for 'version "17.0.15"', 8 for the old 'version "1.8.0_392"'."""
    try:
        done = subprocess.run([java, "-version"], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    found = re.search(r'version "(\d+)(?:\.(\d+))?', done.stderr + done.stdout)
    if done.returncode != 0 or found is None:
        return None
    major = int(found.group(1))
    return int(found.group(2) or 0) if major == 1 else major


def local_session(cores: int = 2, batch: int = BATCH_ROWS, master: str | None = None, **settings):
    """A SparkSession on this machine alone: local[cores], bound to loopback."""
    from pyspark.sql import SparkSession

    # The Python workers run this interpreter, which has zavrik and pyarrow.
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    # Spark reads the address to bind to before any setting below; without
    # this it warns that the host name resolves to a loopback address.
    os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
    builder = (
        SparkSession.builder.master(master or f"local[{cores}]")
        .appName("zavrik ids")
        .config("spark.driver.host", "127.0.0.1")
        .config("spark.driver.bindAddress", "127.0.0.1")
        .config("spark.ui.enabled", "false")
        .config("spark.ui.showConsoleProgress", "false")
        .config("spark.sql.execution.arrow.maxRecordsPerBatch", str(batch))
        .config("spark.executorEnv.ZAVRIK_NUM_THREADS", "1")
    )
    for key, value in settings.items():
        builder = builder.config(key, value)
    spark = builder.getOrCreate()
    spark.sparkContext.setLogLevel("ERROR")
    return spark


def id_column(length: int = 24):
    """A UDF that gives one identifier of the given len for each row of its argument."""
    from pyspark.sql.functions import arrow_udf

    def ids(rows: pa.Array) -> pa.Array:
        return pa.array(zavrik.n_with_cuid(len(rows), length))

    return arrow_udf(ids, "string").asNondeterministic()


def with_ids(frame, column: str = "id", length: int = 24):
    """frame with one more column of identifiers, distinct across all rows."""
    from pyspark.sql import functions as F

    # The UDF reads nothing but the batch's row count; a literal is the
    # smallest argument Spark will send it.
    return frame.withColumn(column, id_column(length)(F.lit(0)))


def count_distinct(frame, column: str = "id") -> tuple[int, int]:
    """(rows, distinct values of column), exactly, in one pass over frame."""
    from pyspark.sql import functions as F

    # One action: the column is made once, and both counts see the same ids.
    row = frame.agg(F.count(F.lit(1)).alias("rows"), F.countDistinct(column).alias("distinct")).first()
    return row["rows"], row["distinct"]


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10**7,
                        help="rows of the frame (default: %(default)s)")
    parser.add_argument("--partitions", type=int, default=None,
                        help="partitions (default: twice Spark's default parallelism)")
    parser.add_argument("--len", type=int, default=24, dest="length",
                        help="len of each identifier (default: %(default)s)")
    parser.add_argument("--cores", type=int, default=2,
                        help="task slots of local[cores] (default: %(default)s)")
    parser.add_argument("--master", default=None,
                        help="a Spark master URL instead of local[cores] (default: none)")
    parser.add_argument("--batch", type=int, default=BATCH_ROWS,
                        help="rows per Arrow batch (default: %(default)s)")
    arguments = parser.parse_args(argv)
    missing = java_missing()
    if missing:
        print(missing, file=sys.stderr)
        return 2

    from pyspark.sql import SparkSession

    # A session already running in this process (a notebook's, a test's) is
    # used as it is, and left running.
    running = SparkSession.getActiveSession()
    spark = local_session(arguments.cores, arguments.batch, arguments.master)
    try:
        partitions = arguments.partitions or 2 * spark.sparkContext.defaultParallelism
        numbers = spark.range(arguments.rows, numPartitions=partitions).withColumnRenamed("id", "value")
        frame = with_ids(numbers, length=arguments.length)
        start = time.perf_counter()
        rows, distinct = count_distinct(frame)
        print(f"{rows} rows with ids of len {arguments.length}, made and counted in "
              f"{time.perf_counter() - start:.2f} s")
        repeats = rows - distinct
        print(f"duplicates: {repeats}")
    finally:
        if running is None:
            spark.stop()
    return 1 if repeats else 0


if __name__ == "__main__":
    raise SystemExit(main())
