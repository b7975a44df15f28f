"""The Spark recipe in examples/ on a real local Spark: local[2], loopback only.

One session serves the module; it starts in a few seconds. Spark's JVM
cannot run with AddressSanitizer preloaded, so these tests are left out of
the sanitized run.
"""

import collections
import pathlib
import re
import sys

import pytest

import zavrik

pa = pytest.importorskip("pyarrow")
pytest.importorskip("pyspark")

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))

import spark_ids  # noqa: E402

pytestmark = [pytest.mark.spark, pytest.mark.unsanitized]

CUID = re.compile(r"[a-z][0-9a-z]*\Z")


@pytest.fixture(scope="module")
def spark():
    missing = spark_ids.java_missing()
    if missing:
        pytest.skip(missing)
    # Small batches, so that each partition is several calls of the UDF; and
    # a fresh Python worker for every task, so that the ids of one frame come
    # from as many processes as it has partitions, however the tasks are
    # scheduled.
    session = spark_ids.local_session(
        2, batch=3_000, **{"spark.python.worker.reuse": "false", "spark.sql.shuffle.partitions": "4"}
    )
    assert session.sparkContext.master == "local[2]"
    assert session.conf.get("spark.driver.bindAddress") == "127.0.0.1"
    yield session
    session.stop()


def numbered(spark, rows, partitions):
    return spark.range(rows, numPartitions=partitions).withColumnRenamed("id", "value")


@pytest.mark.parametrize("length", [24, 0])
def test_id_column_is_distinct_across_workers(spark, length):
    from pyspark.sql import functions as F
    from pyspark.sql.functions import arrow_udf

    def worker_pid(rows):  # nested, so that Spark sends it by value
        import os

        return pa.array([os.getpid()] * len(rows), pa.int64())

    made = []
    zavrik.n_with_cuid(5_000, length).pipe(made.append)
    before = set(made)

    rows = 40_000 if length else 4_000
    frame = spark_ids.with_ids(numbered(spark, rows, 6), length=length)
    frame = frame.withColumn("pid", arrow_udf(worker_pid, "long")(F.col("value")))
    got = frame.collect()
    assert sorted(row["value"] for row in got) == list(range(rows))
    ids = [row["id"] for row in got]
    assert len({row["pid"] for row in got}) >= 6, "the ids came from fewer processes than tasks"
    assert len(ids) == rows
    assert all(isinstance(text, str) and CUID.match(text) for text in ids)
    widths = collections.Counter(len(text) for text in ids)
    if length:
        assert set(widths) <= set(range(1, length + 1)) and widths[length] > rows * 0.99
    else:  # the whole digest, of varying width, none cut short
        assert max(widths) <= 101 and len(widths) > 1
    assert len(set(ids)) == rows
    assert not set(ids) & before


def test_count_distinct_is_exact(spark):
    # Planted repeats, counted once each; and the recipe's own column.
    texts = [f"t{i}" for i in range(1_000)] + ["t7", "t7", "t999"]
    frame = spark.createDataFrame([(text,) for text in texts], "id string").repartition(4)
    assert spark_ids.count_distinct(frame) == (1_003, 1_000)
    frame = spark_ids.with_ids(numbered(spark, 30_000, 4))
    assert spark_ids.count_distinct(frame) == (30_000, 30_000)


def test_program_uses_the_running_session(spark, capsys):
    assert spark_ids.main(["--rows", "20000", "--partitions", "4", "--len", "10"]) == 0
    out = capsys.readouterr().out
    assert "20000 rows with ids of len 10" in out and "duplicates: 0" in out
    # It left the session it found running.
    assert spark.range(3).count() == 3


def fake_java(folder, version):
    """A JAVA_HOME whose bin/java prints the given version line, as java -version does."""
    bin_folder = folder / "bin"
    bin_folder.mkdir(parents=True)
    java = bin_folder / "java"
    java.write_text(f"#!/bin/sh\necho 'openjdk version \"{version}\" 2020-01-01' >&2\n")
    java.chmod(0o755)
    return folder


@pytest.mark.parametrize("home, expected", [
    ("stale", "which has no bin/java"),
    ("11.0.2", "Java 11"),
    ("1.8.0_392", "Java 8"),
    ("17.0.15", None),
])
def test_java_check_reads_the_java_spark_will_run(tmp_path, monkeypatch, home, expected):
    # A java on the PATH does not save a JAVA_HOME that is set: Spark's
    # launcher takes $JAVA_HOME/bin/java.
    path_java = fake_java(tmp_path / "on-path", "17.0.15")
    monkeypatch.setenv("PATH", f"{path_java / 'bin'}:/usr/bin:/bin")
    java_home = tmp_path / "stale" if home == "stale" else fake_java(tmp_path / "home", home)
    monkeypatch.setenv("JAVA_HOME", str(java_home))
    missing = spark_ids.java_missing()
    if expected is None:
        assert missing is None
    else:
        assert expected in missing and "JAVA_HOME" in missing


def test_a_stale_java_home_fails_spark_as_the_check_says(tmp_path):
    import os
    import subprocess

    environment = dict(os.environ, JAVA_HOME=str(tmp_path / "gone"))
    start = "from pyspark.sql import SparkSession; SparkSession.builder.master('local[1]').getOrCreate()"
    done = subprocess.run([sys.executable, "-c", start], env=environment, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode != 0 and "JAVA_GATEWAY_EXITED" in done.stderr
