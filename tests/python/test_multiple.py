import pytest

import zavrik
from helpers import CUID, Index

# In the fast subset (conftest.py): the module's two functions and their results.
pytestmark = pytest.mark.fast

OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize("count", [0, 1, 2, 3, 1000])
def test_count_distinct_identifiers_in_order(count):
    result = zavrik.n_with_cuid(count, 24)
    items = result.result
    assert type(items) is list and len(items) == count
    texts = [s.result for s in items]
    assert all(len(t) == 24 and CUID.match(t) for t in texts)
    assert len(set(texts)) == count
    assert [s.result for s in result.result] == texts  # the same order on every read


@pytest.mark.parametrize(
    "call",
    [
        lambda: zavrik.n_with_cuid(count=2, len=10),
        lambda: zavrik.n_with_cuid(2, len=10),
        lambda: zavrik.n_with_cuid(Index(2), Index(10)),
        lambda: zavrik.n_with_cuid(True, 10),
    ],
)
def test_accepted_argument_forms(call):
    texts = [s.result for s in call().result]
    assert all(len(t) == 10 for t in texts) and len(texts) in (1, 2)


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((2,), {}, TypeError, "n_with_cuid() missing 1 required positional argument: 'len'"),
        ((), {}, TypeError, "n_with_cuid() missing 2 required positional arguments: 'count' and 'len'"),
        ((), {"len": 3}, TypeError, "n_with_cuid() missing 1 required positional argument: 'count'"),
        ((1, 2, 3), {}, TypeError, "n_with_cuid() takes 2 positional arguments but 3 were given"),
        ((1,), {"count": 2}, TypeError, "n_with_cuid() got multiple values for argument 'count'"),
        ((1, 2), {"n": 2}, TypeError, "n_with_cuid() got an unexpected keyword argument 'n'"),
        ((-1, 24), {}, OverflowError, "can't convert negative int to unsigned"),
        ((2**64, 24), {}, OverflowError, "int too big to convert"),
        ((1, 65536), {}, OverflowError, OUT_OF_RANGE),
        ((1, -1), {}, OverflowError, OUT_OF_RANGE),
        (("3", 24), {}, TypeError, "argument 'count': 'str' object cannot be interpreted as an integer"),
        ((3, 2.5), {}, TypeError, "argument 'len': 'float' object cannot be interpreted as an integer"),
        (("3", 2.5), {}, TypeError, "argument 'count': 'str' object cannot be interpreted as an integer"),
        ((-1, "x"), {}, OverflowError, "can't convert negative int to unsigned"),
    ],
)
def test_argument_errors(args, kwargs, error, message):
    with pytest.raises(BaseException) as raised:
        zavrik.n_with_cuid(*args, **kwargs)
    assert type(raised.value) is error and str(raised.value) == message


def test_capacity_overflow_passes_conversion_then_panics(panic_type):
    with pytest.raises(panic_type) as raised:
        zavrik.n_with_cuid(2**64 - 1, 24)
    assert str(raised.value) == "capacity overflow"
    assert len(zavrik.n_with_cuid(2, 24).result) == 2  # still usable


def test_empty_result_and_its_pipe():
    empty = zavrik.n_with_cuid(0, 24)
    calls = []
    copy = empty.pipe(calls.append)
    assert empty.result == [] and calls == [] and copy is not empty and copy.result == []


def test_reads_are_independent_copies(multiple):
    first, second = multiple.result, multiple.result
    assert first is not second
    assert all(a is not b and a.result == b.result for a, b in zip(first, second))
    first.clear()
    assert [s.result for s in multiple.result] == [s.result for s in second]


def test_pipe_feeds_every_identifier_in_order(multiple):
    seen = []
    copy = multiple.pipe(seen.append)
    texts = [s.result for s in multiple.result]
    assert seen == texts and all(type(t) is str for t in seen)
    assert copy is not multiple and [s.result for s in copy.result] == texts


def test_pipe_goes_on_after_errors_of_f(multiple):
    calls = []

    def failing(text):
        calls.append(text)
        raise ValueError(text)

    copy = multiple.pipe(failing)
    assert len(calls) == len(multiple.result) and len(copy.result) == len(calls)
    assert multiple.pipe(5).result[0].result == multiple.result[0].result
