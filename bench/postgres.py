"""Rows with ids into PostgreSQL, by COPY and by ADBC, zavrik beside its peers.

    python bench/postgres.py [--rows N] [--rounds R] [--smoke] [--output FILE]

On a server of its own (bench/postgres_server.py: a temporary folder, a Unix
socket, fsync off), each kind loads N rows of (id, n) into a fresh table
whose id is the primary key, and is timed from the first id made to the
commit, index upkeep included:

  COPY   psycopg's COPY ... FROM STDIN, a write_row per row, the ids made as
         a list of str first: zavrik's by pa.array(m).to_pylist(), the peers'
         by a list comprehension;
  ADBC   adbc_ingest of an Arrow table: zavrik's column is pa.array(m)
         itself, the peers' pa.array of their list of str.

The ids go into a text COLLATE "C" column, the same for every maker, so that
the ratios compare the making and the hand-over. Three more COPY kinds show
the column's cost: uuid4 and uuid7 (uuid_utils) into a 16-byte uuid column,
random against time-ordered, and zavrik's ids into a text column of the
database's own collation (C.UTF-8, compared by strcoll) instead of "C" (by
memcmp). Each figure is the median of R rounds (3), the kinds taken in turn;
beside it the primary key index's size once loaded, which shows the key's
width and how full random inserts leave the B-tree's pages. The table goes to
bench/results/postgres.md (or --output).

--smoke loads 1000 rows once and writes nothing unless given --output: it
checks that the benchmark runs; its figures mean nothing.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))

from machine import write_run_results  # noqa: E402
from postgres_server import Server, missing  # noqa: E402

LEN = 24
TEXT_C = 'text collate "C"'


def makers():
    """Each kind: (route, maker, column type, the ids as what the route takes)."""
    import pyarrow as pa
    import uuid_utils

    import zavrik

    def zavrik_texts(n):
        return pa.array(zavrik.n_with_cuid(n, LEN)).to_pylist()

    def uuid4_texts(n):
        return [str(uuid.uuid4()) for _ in range(n)]

    def uuid_utils_texts(n):
        return [str(uuid_utils.uuid4()) for _ in range(n)]

    def uuid7_texts(n):
        return [str(uuid_utils.uuid7()) for _ in range(n)]

    return {
        "COPY, zavrik": ("copy", zavrik_texts, TEXT_C),
        "COPY, uuid.uuid4": ("copy", uuid4_texts, TEXT_C),
        "COPY, uuid_utils.uuid4": ("copy", uuid_utils_texts, TEXT_C),
        "COPY, zavrik, the database's collation": ("copy", zavrik_texts, "text"),
        "COPY, uuid.uuid4 as uuid": ("copy", uuid4_texts, "uuid"),
        "COPY, uuid_utils.uuid7 as uuid": ("copy", uuid7_texts, "uuid"),
        "ADBC, zavrik": ("adbc", lambda n: pa.array(zavrik.n_with_cuid(n, LEN)), TEXT_C),
        "ADBC, uuid.uuid4": ("adbc", lambda n: pa.array(uuid4_texts(n)), TEXT_C),
        "ADBC, uuid_utils.uuid4": ("adbc", lambda n: pa.array(uuid_utils_texts(n)), TEXT_C),
    }


def fresh_table(server: Server, column: str) -> None:
    import psycopg

    with psycopg.connect(**_connection(server)) as connection:
        connection.execute("drop table if exists item")
        connection.execute(f"create table item (id {column} primary key, n bigint not null)")


def index_bytes(server: Server) -> int:
    import psycopg

    with psycopg.connect(**_connection(server)) as connection:
        return connection.execute("select pg_relation_size('item_pkey')").fetchone()[0]


def _connection(server: Server) -> dict:
    environment = server.environment
    return {"host": environment["PGHOST"], "port": environment["PGPORT"],
            "user": environment["PGUSER"], "dbname": environment["PGDATABASE"]}


def load(server: Server, route: str, make, rows: int) -> float:
    """Seconds to make the ids and load them, up to the commit."""
    if route == "copy":
        import psycopg

        with psycopg.connect(**_connection(server)) as connection:
            start = time.perf_counter()
            with connection.cursor().copy("copy item (id, n) from stdin") as copy:
                for n, text in enumerate(make(rows)):
                    copy.write_row((text, n))
            connection.commit()
            return time.perf_counter() - start
    import adbc_driver_postgresql.dbapi as adbc
    import pyarrow as pa

    with adbc.connect(server.uri) as connection:
        start = time.perf_counter()
        with connection.cursor() as cursor:
            table = pa.table({"id": make(rows), "n": pa.array(range(rows), pa.int64())})
            cursor.adbc_ingest("item", table, mode="append")
        connection.commit()
        return time.perf_counter() - start


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10**6, help="rows per load")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of each kind")
    parser.add_argument("--smoke", action="store_true", help="1000 rows, one round")
    parser.add_argument("--output", default=None, help="results file (bench/results/postgres.md)")
    arguments = parser.parse_args(argv)
    if arguments.smoke:
        arguments.rows, arguments.rounds = 1000, 1
    reason = missing()
    if reason:
        print(f"bench/postgres.py: {reason}", file=sys.stderr)
        return 2
    rows = arguments.rows
    kinds = makers()
    times: dict = {kind: [] for kind in kinds}
    sizes: dict = {}
    with Server() as server:
        for kind, (route, make, column) in kinds.items():  # warm-up, untimed
            fresh_table(server, column)
            load(server, route, make, min(rows, 1000))
        for _ in range(arguments.rounds):
            for kind, (route, make, column) in kinds.items():
                fresh_table(server, column)
                times[kind].append(load(server, route, make, rows))
                sizes[kind] = index_bytes(server)
        version = server.version()
    seconds = {kind: statistics.median(taken) for kind, taken in times.items()}
    lines = []
    for kind, (route, _, column) in kinds.items():
        zavrik_kind = "COPY, zavrik" if route == "copy" else "ADBC, zavrik"
        ratio = seconds[kind] / seconds[zavrik_kind]
        per_row = seconds[kind] / rows * 1e9
        mib = sizes[kind] / 2**20
        lines.append(f"| {kind} | {column} | {per_row:.0f} | {ratio:.2f} | {mib:.1f} |")
        print(f"{kind:<32} {per_row:8.0f} ns/row  {ratio:5.2f} × zavrik's  "
              f"index {mib:6.1f} MiB")
    if arguments.smoke:
        print("smoke sizes: the figures mean nothing")

    default = None if arguments.smoke else ROOT / "bench" / "results" / "postgres.md"
    output = arguments.output or default
    if output:
        import adbc_driver_postgresql
        import psycopg
        import pyarrow

        import zavrik

        write_run_results(
            output, "Rows with ids into PostgreSQL, by COPY and by ADBC",
            " ".join(["python bench/postgres.py", *(sys.argv[1:] if argv is None else argv)]),
            [f"{version}; psycopg {psycopg.__version__}, adbc-driver-postgresql "
             f"{adbc_driver_postgresql.__version__}, pyarrow {pyarrow.__version__}, "
             f"zavrik from {Path(zavrik.__file__).name}",
             f"{rows:,} rows of (id, n) per load into a fresh table, id the primary key; "
             f"ids of len {LEN}; median of {arguments.rounds} rounds"],
            ["| kind | id column | ns/row | ÷ zavrik's | primary key index, MiB |",
             "|---|---|---|---|---|", *lines, ""])
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
