"""What the database recipes (docs/databases.md) rely on, on a PostgreSQL
server of the test's own: the ids a COPY and an ADBC ingest store are those
made, in their order, and COLLATE "C" sorts them as Python sorts str.

Skipped with the reason where no server binaries or drivers are found; the
engines stage of the test command requires them (ZAVRIK_POSTGRES_REQUIRED)."""

import pytest

import zavrik
from bench.postgres_server import Server, missing

# The server's own binaries cannot run with AddressSanitizer preloaded.
pytestmark = [pytest.mark.postgres, pytest.mark.unsanitized]

PACKAGES = ("psycopg", "adbc_driver_postgresql", "pyarrow")
ROWS = 100_000


@pytest.fixture(scope="module")
def server():
    reason = missing(PACKAGES)
    if reason is not None:
        pytest.skip(reason)
    with Server() as running:
        yield running


@pytest.fixture
def db(server):
    import psycopg

    environment = server.environment
    with psycopg.connect(host=environment["PGHOST"], port=environment["PGPORT"],
                         user=environment["PGUSER"],
                         dbname=environment["PGDATABASE"]) as connection:
        connection.execute("drop table if exists item")
        connection.execute('create table item (id text collate "C" primary key, n bigint not null)')
        connection.commit()
        yield connection


def test_copy_stores_the_ids_made_in_order(db):
    import pyarrow as pa

    texts = pa.array(zavrik.n_with_cuid(ROWS, 24)).to_pylist()
    with db.cursor().copy("copy item (id, n) from stdin") as copy:
        for n, text in enumerate(texts):
            copy.write_row((text, n))
    db.commit()
    assert [row[0] for row in db.execute("select id from item order by n")] == texts


@pytest.mark.parametrize("length", [24, 90])
def test_adbc_ingest_of_the_arrow_export_stores_it_whole(server, db, length):
    import adbc_driver_postgresql.dbapi
    import pyarrow as pa

    ids = zavrik.n_with_cuid(ROWS, length)
    with adbc_driver_postgresql.dbapi.connect(server.uri) as connection:
        with connection.cursor() as cursor:
            cursor.adbc_ingest("item", pa.table({"id": ids, "n": range(ROWS)}), mode="append")
        connection.commit()
        with connection.cursor() as cursor:
            cursor.execute("select id from item order by n")
            stored = cursor.fetch_arrow_table()
    assert stored.column("id").combine_chunks().equals(pa.array(ids))


def test_collate_c_sorts_as_python_and_as_the_database_collation(db):
    texts = [s.result for s in zavrik.n_with_cuid(10_000, 24).result]
    rows = [(text, n) for n, text in enumerate(texts)]
    db.cursor().executemany("insert into item values (%s, %s)", rows)
    by_c = [row[0] for row in db.execute('select id from item order by id collate "C"')]
    by_default = [row[0] for row in db.execute('select id from item order by id collate "default"')]
    assert by_c == by_default == sorted(texts)


def test_no_server_is_a_reason_not_a_crash(monkeypatch, tmp_path):
    monkeypatch.setenv("ZAVRIK_POSTGRES_BIN", str(tmp_path))
    monkeypatch.delenv("ZAVRIK_POSTGRES_REQUIRED", raising=False)
    assert "no PostgreSQL server binaries" in missing()
    monkeypatch.setenv("ZAVRIK_POSTGRES_REQUIRED", "1")
    with pytest.raises(RuntimeError, match="required here"):
        missing()
