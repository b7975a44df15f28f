"""The recipes in examples/ on a real dask cluster of two worker processes.

Each cluster is started once per start method of its workers: spawned
workers begin from a fresh interpreter, forked ones from a copy of this
process, which has made identifiers of its own by then (the parent_ids
fixture) and must never see one of them again.
"""

import os
import pathlib
import re
import sys

import pytest

import zavrik

distributed = pytest.importorskip("distributed")
dask = pytest.importorskip("dask")
np = pytest.importorskip("numpy")
pa = pytest.importorskip("pyarrow")
pd = pytest.importorskip("pandas")
pytest.importorskip("dask.dataframe")

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))  # spawned workers inherit the path

import dask_dataframe_ids  # noqa: E402
import dask_futures_ids  # noqa: E402

CUID_BYTES = re.compile(rb"[a-z][0-9a-z]*\Z")


def start_method(worker_has_marker):
    return "fork" if worker_has_marker else "spawn"


@pytest.fixture(scope="module")
def parent_ids():
    """Identifiers this process made before any worker started."""
    made = []
    zavrik.n_with_cuid(20_000, 24).pipe(made.append)
    made.extend(zavrik.with_cuid(24).result for _ in range(100))
    return set(made)


# AddressSanitizer's runtime can trip over itself in a child forked from a
# process with many threads, as a dask nanny is: under it, the spawned workers
# alone.
@pytest.fixture(
    scope="module", params=["spawn", pytest.param("fork", marks=pytest.mark.unsanitized)]
)
def client(request, parent_ids):
    # A forked worker has this attribute, a spawned one does not: the check
    # that the start method really took effect.
    sys.zavrik_engine_test_parent = True
    with dask.config.set({"distributed.worker.multiprocessing-method": request.param}):
        with distributed.LocalCluster(
            n_workers=2, threads_per_worker=2, processes=True, dashboard_address="127.0.0.1:0"
        ) as cluster, distributed.Client(cluster) as client:
            client.wait_for_workers(2)
            markers = client.run(lambda: hasattr(__import__("sys"), "zavrik_engine_test_parent"))
            assert [start_method(m) for m in markers.values()] == [request.param] * 2
            yield client
    del sys.zavrik_engine_test_parent


def assert_distinct_ids(texts, count, length, parent_ids):
    assert len(texts) == count
    assert all(len(text) == length and CUID_BYTES.match(text) for text in texts)
    assert len(set(texts)) == count
    assert not {text.decode() for text in texts} & parent_ids


def test_futures_make_distinct_ids_across_workers(client, parent_ids):
    futures = dask_futures_ids.make_ids(client, 40_000, 24, per_task=2_000)
    blocks = client.gather(futures)
    holders = {address for addresses in client.who_has(futures).values() for address in addresses}
    assert len(holders) == 2, "all tasks ran on one worker; the test shows nothing"
    assert {block.dtype for block in blocks} == {np.dtype("S24")}
    texts = [text for block in blocks for text in block.tolist()]
    assert_distinct_ids(texts, 40_000, 24, parent_ids)
    assert dask_futures_ids.duplicate_count_on_cluster(client, futures) == 0


def test_result_objects_cannot_come_back_from_a_task(client):
    # Why the recipes' tasks return texts.
    future = client.submit(zavrik.n_with_cuid, 10, 24, pure=False)
    with pytest.raises(TypeError, match="MultipleResult"):
        future.result(timeout=60)


def test_dataframe_column_is_distinct_across_workers(client, parent_ids):
    frame = dask_dataframe_ids.with_ids(dask_dataframe_ids.example_frame(30_000, 12))
    frame = frame.map_partitions(lambda part: part.assign(pid=os.getpid()))
    result = frame.compute()
    assert list(result.columns) == ["value", "id", "pid"]
    assert result["value"].tolist() == list(range(30_000))
    assert result["pid"].nunique() == 2, "all partitions ran in one process; the test shows nothing"
    assert result["id"].dtype == pd.ArrowDtype(pa.string())
    texts = [text.encode() for text in result["id"].tolist()]
    assert_distinct_ids(texts, 30_000, 24, parent_ids)


@pytest.mark.parametrize(
    "program, arguments",
    [
        (dask_futures_ids, ["--count", "20000", "--per-task", "1000", "--len", "10"]),
        (dask_dataframe_ids, ["--rows", "20000", "--partitions", "6", "--len", "10"]),
    ],
)
def test_programs_run_against_a_running_scheduler(client, capsys, program, arguments):
    assert program.main(arguments + ["--scheduler", client.scheduler.address]) == 0
    assert "duplicates: 0" in capsys.readouterr().out


# ------------------------------------------------------ the exact check


def planted(count, width, copies):
    """count distinct texts of width bytes, then `copies` repeats of earlier ones."""
    # Short identifiers may repeat by chance (at len 8, about once in 2000
    # runs of this size): keep one of each, so that only the planted repeat.
    texts = np.unique(dask_futures_ids.id_block(count, width))
    count = len(texts)
    repeats = texts[[7, 7, count // 2, count - 1][:copies]]
    mixed = np.concatenate([texts, repeats])
    np.random.default_rng(5).shuffle(mixed)
    return mixed


@pytest.mark.parametrize("width", [24, 10, 8, 33])
@pytest.mark.parametrize("copies", [0, 1, 2, 4])
def test_exact_check_counts_planted_duplicates(width, copies):
    texts = planted(20_000, width, copies)
    assert dask_futures_ids.duplicate_count(np.array_split(texts, 3)) == copies
    assert len(texts) - len(set(texts.tolist())) == copies


def test_exact_check_agrees_with_a_set_where_ids_repeat_by_chance():
    texts = dask_futures_ids.id_block(20_000, 4)  # hundreds of pairs, some triples
    repeats = len(texts) - len(set(texts.tolist()))
    assert repeats > 100
    assert dask_futures_ids.duplicate_count(np.array_split(texts, 5)) == repeats


def test_exact_check_does_not_count_hash_collisions(monkeypatch):
    # Every text hashed alike: all are compared in full, and only true
    # repeats count.
    monkeypatch.setattr(dask_futures_ids, "text_hashes", lambda texts: np.zeros(len(texts), np.uint64))
    assert dask_futures_ids.duplicate_count([planted(5_000, 24, 2)]) == 2
    assert dask_futures_ids.duplicate_count([planted(5_000, 24, 0)]) == 0


@pytest.mark.parametrize("copies", [0, 1, 3])
def test_exact_check_on_the_cluster_finds_duplicates_held_by_different_workers(client, copies):
    texts = np.unique(dask_futures_ids.id_block(20_000, 24))
    first, second = sorted(client.scheduler_info()["workers"])
    futures = client.scatter(np.array_split(texts, 3), workers=[first])
    futures += client.scatter([texts[[5, 9_000, 19_999][:copies]], texts[:0]], workers=[second])
    assert dask_futures_ids.duplicate_count_on_cluster(client, futures) == copies


@pytest.mark.parametrize(
    "make",
    [
        lambda count: dask_futures_ids.id_block(count, 0).tolist(),
        lambda count: [text.encode() for text in dask_dataframe_ids.id_array(count, 0).to_pylist()],
    ],
    ids=["id_block", "id_array"],
)
def test_identifiers_of_varying_width_are_kept_whole(make):
    texts = make(200)  # len 0: the whole digest, 99 or 100 digits mostly
    widths = {len(text) for text in texts}
    assert max(widths) <= 101 and len(widths) > 1  # none cut to a common width
    assert all(CUID_BYTES.match(text) for text in texts)
    assert len(set(texts)) == 200


def string_array(texts, large=False):
    return pa.array(texts, type=pa.large_string() if large else pa.string())


@pytest.mark.parametrize("large", [False, True])
@pytest.mark.parametrize(
    "texts, width",
    [
        (["ab12", "cd34", "ef56"], 4),
        (["abc", "de", "f"], 3),  # varying: padded to the widest
        (["x" * 40, "y" * 40], 40),
    ],
)
def test_fixed_width_holds_the_same_texts(texts, width, large):
    whole = dask_futures_ids.fixed_width(string_array(["zz"] * 5 + texts + ["q"], large))
    assert whole.dtype == np.dtype(f"S{max(width, 2)}")
    assert whole.tolist() == [b"zz"] * 5 + [t.encode() for t in texts] + [b"q"]
    # A slice starts part-way into the data buffer: the view must start there.
    part = dask_futures_ids.fixed_width(string_array(["zz"] * 5 + texts + ["q"], large)[5:-1])
    assert part.dtype == np.dtype(f"S{width}")
    assert part.tolist() == [t.encode() for t in texts]
    chunked = pa.chunked_array([string_array(texts[:1], large), string_array(texts[1:], large)])
    assert dask_futures_ids.fixed_width(chunked).tolist() == [t.encode() for t in texts]


def test_fixed_width_is_a_view_of_the_arrow_buffer():
    ids = pa.array(zavrik.n_with_cuid(1000, 24))
    block = dask_futures_ids.fixed_width(ids)
    assert block.dtype == np.dtype("S24")
    assert block.ctypes.data == ids.buffers()[2].address
    assert block.tolist() == [text.encode() for text in ids.to_pylist()]
