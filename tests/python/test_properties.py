"""No input crashes the interpreter: arbitrary objects meet only the
documented exceptions."""
from hypothesis import given, settings, strategies as st

import zavrik
from helpers import CUID


class BadIndex:
    def __init__(self, behaviour):
        self.behaviour = behaviour

    def __index__(self):
        if self.behaviour == "raise":
            raise RuntimeError("no index")
        if self.behaviour == "str":
            return "7"
        if self.behaviour == "float":
            return 7.0
        return 2**70


objects = st.one_of(
    st.integers(),
    st.integers(min_value=-(2**200), max_value=2**200),
    st.booleans(),
    st.floats(allow_nan=True),
    st.text(max_size=5),
    st.binary(max_size=5),
    st.none(),
    st.sampled_from(["raise", "str", "float", "huge"]).map(BadIndex),
    st.lists(st.integers(), max_size=2),
)


def expected_error(value, largest):
    """What converting value to an integer in [0, largest] raises, if anything."""
    if isinstance(value, BadIndex):
        return {"raise": RuntimeError, "str": TypeError, "float": TypeError, "huge": OverflowError}[
            value.behaviour
        ]
    if not isinstance(value, int):
        return TypeError
    return None if 0 <= value <= largest else OverflowError


@settings(max_examples=400, deadline=None)
@given(objects)
def test_with_cuid_meets_any_object(value):
    expected = expected_error(value, 65535)
    try:
        text = zavrik.with_cuid(value).result
    except BaseException as error:  # noqa: BLE001 - the type is the assertion
        assert expected is not None and type(error) is expected, repr(error)
        if expected is TypeError and not isinstance(value, BadIndex):
            assert str(error).startswith("argument 'len': ")
        return
    assert expected is None and CUID.match(text)
    if 1 <= value <= 90:
        assert len(text) == value


@settings(max_examples=200, deadline=None)
@given(objects, objects)
def test_n_with_cuid_meets_any_pair(count, len_):
    # Arguments are converted in order; a valid count is kept small so that
    # the call does not try to allocate for it.
    if type(count) is int and 0 <= count < 2**64:
        count %= 50
    expected = expected_error(count, 2**64 - 1) or expected_error(len_, 65535)
    try:
        made = zavrik.n_with_cuid(count, len_).result
    except BaseException as error:  # noqa: BLE001
        assert expected is not None and type(error) is expected, repr(error)
        return
    assert expected is None and len(made) == count


@settings(max_examples=200, deadline=None)
@given(objects)
def test_pipe_accepts_any_object_as_f(f):
    single = zavrik.with_cuid(10)
    multiple = zavrik.n_with_cuid(2, 10)
    assert single.pipe(f).result == single.result
    assert [s.result for s in multiple.pipe(f).result] == [s.result for s in multiple.result]
