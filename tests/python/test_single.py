import operator

import pytest

import zavrik
from helpers import CUID, Index, OtherKey

# In the fast subset (conftest.py): the module's two functions and their results.
pytestmark = pytest.mark.fast

OUT_OF_RANGE = "out of range integral type conversion attempted"
NOT_AN_INTEGER = "argument 'len': '{}' object cannot be interpreted as an integer"


def index_error(value):
    """CPython's own words for an __index__ that returns a non-int, as this
    CPython puts them (3.15 words them otherwise than 3.13): zavrik adds its
    prefix and leaves the rest to CPython."""
    try:
        operator.index(value)
    except TypeError as error:
        return str(error)
    raise AssertionError(f"operator.index accepted {value!r}")


@pytest.mark.parametrize("call", [lambda: zavrik.with_cuid(24), lambda: zavrik.with_cuid(len=24)])
def test_identifier_shape(call):
    text = call().result
    assert type(text) is str and len(text) == 24 and CUID.match(text)


@pytest.mark.parametrize(
    "len_, expected",
    [(True, 1), (1, 1), (2, 2), (Index(7), 7), (90, 90)],
)
def test_lengths(len_, expected):
    text = zavrik.with_cuid(len_).result
    assert len(text) == expected and CUID.match(text)


def test_whole_digest_lengths():
    # len 0 wraps to the whole digest; lengths past 101 are cut to it.
    for len_ in (0, 102, 65535):
        sizes = {len(zavrik.with_cuid(len_).result) for _ in range(300)}
        assert sizes <= set(range(2, 102)) and 100 in sizes


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((), {}, TypeError, "with_cuid() missing 1 required positional argument: 'len'"),
        ((1, 2), {}, TypeError, "with_cuid() takes 1 positional arguments but 2 were given"),
        ((1,), {"len": 2}, TypeError, "with_cuid() got multiple values for argument 'len'"),
        ((), {"len": 2, OtherKey("len"): 3}, TypeError, "with_cuid() got multiple values for argument 'len'"),
        ((), {"size": 3}, TypeError, "with_cuid() got an unexpected keyword argument 'size'"),
        ((5,), {"size": 3}, TypeError, "with_cuid() got an unexpected keyword argument 'size'"),
        ((), {"size": 3, "len": 1}, TypeError, "with_cuid() got an unexpected keyword argument 'size'"),
        ((), {"len": 1, "é": 3}, TypeError, "with_cuid() got an unexpected keyword argument 'é'"),
        ((65536,), {}, OverflowError, OUT_OF_RANGE),
        ((-1,), {}, OverflowError, OUT_OF_RANGE),
        ((Index(-1),), {}, OverflowError, OUT_OF_RANGE),
        ((2**64,), {}, OverflowError, "Python int too large to convert to C long"),
        (("5",), {}, TypeError, NOT_AN_INTEGER.format("str")),
        ((5.0,), {}, TypeError, NOT_AN_INTEGER.format("float")),
        ((None,), {}, TypeError, NOT_AN_INTEGER.format("NoneType")),
        ((Index("7"),), {}, TypeError, "argument 'len': " + index_error(Index("7"))),
    ],
)
def test_argument_errors(args, kwargs, error, message):
    with pytest.raises(BaseException) as raised:
        zavrik.with_cuid(*args, **kwargs)
    assert type(raised.value) is error
    assert str(raised.value) == message


def test_largest_len_is_accepted():
    assert 2 <= len(zavrik.with_cuid(65535).result) <= 101


def test_conversion_error_keeps_cause_and_other_errors_pass_unchanged():
    class Chained:
        def __index__(self):
            try:
                raise KeyError("inner")
            except KeyError as inner:
                raise TypeError("outer") from inner

    class Failing:
        def __index__(self):
            raise ValueError("no integer here")

    with pytest.raises(TypeError) as raised:
        zavrik.with_cuid(Chained())
    assert str(raised.value) == "argument 'len': outer"
    assert isinstance(raised.value.__cause__, KeyError)

    with pytest.raises(ValueError, match="^no integer here$"):
        zavrik.with_cuid(Failing())


def test_unprintable_conversion_error_goes_to_the_unraisable_hook(monkeypatch):
    # Only exactly TypeError is prefixed, so make one whose str() fails.
    class BadStr:
        def __index__(self):
            error = TypeError()
            error.args = (self,)
            raise error

        def __str__(self):
            raise RuntimeError("cannot print")

    seen = []
    monkeypatch.setattr("sys.unraisablehook", seen.append)
    with pytest.raises(TypeError) as raised:
        zavrik.with_cuid(BadStr())
    assert str(raised.value) == "argument 'len': <unprintable builtins.TypeError object>"
    assert len(seen) == 1 and seen[0].exc_type is RuntimeError


def test_result_reads_are_fresh_equal_strings(single):
    first, second = single.result, single.result
    assert first == second and first is not second


def test_pipe_calls_f_once_and_returns_a_copy(single):
    seen = []
    copy = single.pipe(seen.append)
    assert seen == [single.result]
    assert type(copy) is type(single) and copy is not single and copy.result == single.result
    assert single.pipe(f=seen.append).result == single.result and len(seen) == 2


@pytest.mark.parametrize("f", [lambda _: 1 / 0, 5, lambda: None, lambda _: (_ for _ in ()).throw(ValueError)])
def test_pipe_drops_errors_of_f(single, f):
    copy = single.pipe(f)
    assert copy.result == single.result


def test_pipe_can_call_back_into_the_module(single):
    inner = []
    single.pipe(lambda text: inner.append(single.pipe(len).result + zavrik.with_cuid(3).result))
    assert len(inner) == 1 and inner[0].startswith(single.result)
