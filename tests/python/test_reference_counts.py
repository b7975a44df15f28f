"""What the module holds on to after a call: nothing. Each object it hands out
is held by its receiver alone, and what f is given, returns or raises is let
go. The result objects live in the module's own arena, where tracemalloc
cannot see them, so a leak is looked for in reference counts and in resident
memory.
"""

import gc
import os
import sys
import weakref

import pytest

import zavrik
from helpers import json_result, run_python


def fresh_text(i):
    """A new str of an identifier's length, made by Python itself."""
    return f"{i:024}"


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: zavrik.with_cuid(24), id="with_cuid"),
        pytest.param(lambda: zavrik.with_cuid(len=24), id="with_cuid by keyword"),
        pytest.param(lambda: zavrik.n_with_cuid(3, 24), id="n_with_cuid"),
        pytest.param(lambda: zavrik.n_with_cuid(0, 24), id="n_with_cuid of none"),
        pytest.param(lambda: zavrik.with_cuid(24).pipe(len), id="SingleResult.pipe"),
        pytest.param(lambda: zavrik.n_with_cuid(3, 24).pipe(len), id="MultipleResult.pipe"),
        pytest.param(lambda: zavrik.with_cuid(24).result, id="SingleResult.result"),
        pytest.param(lambda: zavrik.n_with_cuid(3, 24).result, id="MultipleResult.result"),
    ],
)
def test_what_is_made_is_held_by_the_caller_alone(make):
    made = make()
    plain = object()
    assert sys.getrefcount(made) == sys.getrefcount(plain)


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: zavrik.with_cuid(24), id="with_cuid"),
        pytest.param(lambda: zavrik.with_cuid(24).pipe(len), id="SingleResult.pipe"),
        pytest.param(lambda: zavrik.n_with_cuid(1, 24).result[0], id="MultipleResult.result"),
        pytest.param(lambda: zavrik.n_with_cuid(2, 24), id="n_with_cuid"),
        pytest.param(lambda: zavrik.n_with_cuid(2, 24).pipe(len), id="MultipleResult.pipe"),
    ],
)
def test_results_let_go_of_their_class(make):
    # Each instance holds a reference to its class from its making to its
    # freeing.
    kind = type(make())
    before = sys.getrefcount(kind)
    for _ in range(1000):
        make()
    assert sys.getrefcount(kind) == before


@pytest.mark.parametrize("count", [1, 7, 1000])
@pytest.mark.parametrize("via_pipe", [False, True], ids=["n_with_cuid", "pipe"])
def test_each_item_of_result_is_held_by_the_list_alone(count, via_pipe):
    multiple = zavrik.n_with_cuid(count, 24)
    items = (multiple.pipe(len) if via_pipe else multiple).result
    texts = [item.result for item in items]
    plain_items = [object() for _ in items]
    plain_texts = [fresh_text(i) for i in range(count)]
    assert [sys.getrefcount(item) for item in items] == [sys.getrefcount(p) for p in plain_items]
    assert [sys.getrefcount(text) for text in texts] == [sys.getrefcount(p) for p in plain_texts]


@pytest.mark.parametrize(
    "make, calls",
    [
        pytest.param(lambda: zavrik.with_cuid(24), 1, id="SingleResult"),
        pytest.param(lambda: zavrik.n_with_cuid(5, 24), 5, id="MultipleResult"),
    ],
)
def test_pipe_lets_go_of_what_f_is_given_and_returns(make, calls):
    returned = object()
    given = []

    def f(text):
        given.append(text)
        return returned

    before = sys.getrefcount(returned)
    for _ in range(10):
        make().pipe(f)
    assert sys.getrefcount(returned) == before
    plain = [fresh_text(i) for i in range(len(given))]
    assert len(given) == 10 * calls
    assert [sys.getrefcount(text) for text in given] == [sys.getrefcount(p) for p in plain]


@pytest.mark.parametrize(
    "make, calls",
    [
        pytest.param(lambda: zavrik.with_cuid(24), 1, id="SingleResult"),
        pytest.param(lambda: zavrik.n_with_cuid(5, 24), 5, id="MultipleResult"),
    ],
)
def test_pipe_lets_go_of_what_f_raises(make, calls):
    class Raised(ValueError):
        """An exception that takes weak references, as ValueError does not."""

    raised = []

    def f(text):
        error = Raised(text)
        raised.append(weakref.ref(error))
        raise error

    make().pipe(f)
    # A dropped exception is in a cycle with its traceback's frame; only a
    # reference the module kept can stop the collector from freeing it.
    gc.collect()
    assert len(raised) == calls and all(alive() is None for alive in raised)


def test_resident_memory_stays_flat_over_many_calls():
    # About 46 bytes an object: a reference kept too many on each result of
    # 600,000 calls would grow resident memory by tens of megabytes.
    completed = run_python(
        """
        import json, os, zavrik
        page = os.sysconf("SC_PAGE_SIZE")

        def resident():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1]) * page

        def churn():
            for i in range(100_000):
                zavrik.with_cuid(24).pipe(str.upper).result
                if i % 100 == 0:
                    for item in zavrik.n_with_cuid(100, 24).pipe(str.upper).result:
                        item.result

        churn()  # the arena's chunks and the interpreter's pools, once
        before = resident()
        for _ in range(3):
            churn()
        print(json.dumps(resident() - before))
        """,
        # AddressSanitizer holds freed memory back from reuse for a while,
        # which would look like growth.
        env={"ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))},
        timeout=300,
    )
    grown = json_result(completed)
    assert grown < 4 << 20, f"resident memory grew by {grown} bytes"
