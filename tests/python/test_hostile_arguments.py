"""Hostile arguments, by keyword and by position: objects whose __index__,
__call__ and __str__ run Python code in the middle of the call, which takes
the call's arguments away from it and collects, calls back into the module,
or raises. Whatever they do, the call ends as a small model of it says, and
never in a crash: the sanitized run of these tests sees any access to an
object that the call did not hold on to.
"""

import gc

from hypothesis import given, settings, strategies as st

import zavrik
from helpers import CUID

PARAMETERS = {
    "with_cuid": ["len"],
    "n_with_cuid": ["count", "len"],
    "SingleResult.pipe": ["f"],
    "MultipleResult.pipe": ["f"],
}
NAMES = {"len", "count", "f", "bogus"}
LARGEST = {"len": 65535, "count": 2**64 - 1}


class Raised(BaseException):
    """Derives from BaseException alone, so pipe does not drop it."""


ERRORS = {"ValueError": ValueError, "TypeError": TypeError, "Raised": Raised}


ARGUMENTS_MARK = object()  # heads the lists that calls are made from


def take_arguments_away(target):
    """Empties the call's keyword dictionary and the argument list it was
    made from, wherever they hold target; then collects and churns the
    allocator, so that memory freed too early is reused."""
    for holder in gc.get_referrers(target):
        if isinstance(holder, dict) and holder.keys() <= NAMES:
            holder.clear()
        elif isinstance(holder, list) and holder and holder[0] is ARGUMENTS_MARK:
            holder.clear()
    gc.collect()
    [bytearray(48) for _ in range(300)]


class Behaviour:
    """What a hostile object does when Python code of it runs: take the
    arguments away, call back into the module, raise, or nothing."""

    def __init__(self, action, error, log):
        self.action, self.error, self.log = action, error, log

    def run(self, target):
        self.log.append(self.action)
        if self.action == "take away":
            take_arguments_away(target)
        elif self.action == "call back":
            zavrik.n_with_cuid(3, 4).pipe(lambda text: zavrik.with_cuid(2).result)
        elif self.action == "raise":
            raise self.error


class HostileValue:
    def __init__(self, value, behaviour):
        self.value, self.behaviour = value, behaviour

    def __index__(self):
        self.behaviour.run(self)
        return self.value

    def __call__(self, text):
        self.behaviour.run(self)


class HostileName(str):
    """A keyword: a str subclass whose __str__ is Python code."""

    def __new__(cls, text, behaviour):
        name = super().__new__(cls, text)
        name.behaviour = behaviour
        return name

    def __str__(self):
        self.behaviour.run(self)
        return "bogus name"


actions = st.sampled_from(["take away", "call back", "raise", "nothing"])
errors = st.sampled_from(sorted(ERRORS))
integers = {
    "len": st.sampled_from([-1, 0, 1, 7, 24, 90, 91, 65535, 65536, 2**70]),
    "count": st.one_of(st.integers(-2, 12), st.just(2**64)),
}
hostile = st.tuples(st.just("hostile"), actions, errors)


@st.composite
def calls(draw):
    """A call described as plain data; the objects are made in the test,
    so that the call itself holds the only references to them."""
    function = draw(st.sampled_from(sorted(PARAMETERS)))
    parameters = PARAMETERS[function]
    arguments = []
    for name in parameters:
        if name == "f":
            value = draw(st.one_of(hostile, st.just(("builtin", "len"))))
        else:
            # What the argument is, then the number it is or gives.
            value = draw(st.one_of(st.just(("int",)), hostile)) + (draw(integers[name]),)
        arguments.append((name, value, draw(st.one_of(st.none(), hostile))))
    positional = draw(st.integers(0, len(parameters)))
    # An unknown keyword, one call in four: it ends the call before any
    # conversion.
    bogus = draw(hostile) if draw(st.integers(0, 3)) == 0 else None
    return function, arguments, positional, bogus


def make_behaviour(description, log, errors_made):
    _, action, error = description[:3]
    raised = ERRORS[error](f"{error} from {action}")
    errors_made.append(raised)
    return Behaviour(action, raised, log)


def expected_outcome(function, arguments, bogus, errors_made):
    """How the call ends: ("ok", None, "", None), or ("error", its type, the
    start of its message, the very exception raised by a hostile object or
    None). errors_made holds the exceptions the hostile objects were given,
    in the order they were made."""
    given = iter(errors_made)

    def raised_by(description):  # the exception a hostile object raises, if any
        if description is None or description[0] != "hostile":
            return None
        error = next(given)
        return error if description[1] == "raise" else None

    steps = []
    for name, value, name_kind in arguments:
        steps.append((name, value, raised_by(value)))
        raised_by(name_kind)  # the str() of a known keyword is never taken
    bogus_raises = raised_by(bogus)
    if bogus is not None:
        # Found while the keywords are read, before any conversion; the
        # message takes the keyword's str(), which may raise.
        if bogus_raises is not None:
            return "error", type(bogus_raises), "", bogus_raises
        return "error", TypeError, f"{function}() got an unexpected keyword argument 'bogus name'", None
    for name, value, raises in steps:  # the conversions, in order
        if name == "f":
            continue
        if isinstance(raises, TypeError):
            return "error", TypeError, f"argument '{name}': ", None
        if raises is not None:
            return "error", type(raises), "", raises
        if not 0 <= value[-1] <= LARGEST[name]:
            return "error", OverflowError, "", None
    for name, value, raises in steps:  # f, which pipe calls
        if name == "f" and raises is not None and not isinstance(raises, Exception):
            return "error", type(raises), "", raises
    return "ok", None, "", None


def receiver(function):
    return zavrik.with_cuid(24) if function == "SingleResult.pipe" else zavrik.n_with_cuid(4, 9)


def effective_len(function, arguments):
    if function.endswith("pipe"):
        return 24 if function.startswith("Single") else 9
    return dict((name, value[-1]) for name, value, _ in arguments)["len"]


def texts_of(made):
    return [made.result] if isinstance(made.result, str) else [single.result for single in made.result]


@settings(max_examples=300, deadline=None)
@given(calls())
def test_a_call_with_hostile_arguments_ends_as_modelled(call):
    function, arguments, positional, bogus = call
    log, errors_made = [], []
    callee = getattr(zavrik, function) if "." not in function else receiver(function).pipe

    def make_value(name, value):
        if value[0] == "builtin":
            return len
        if value[0] == "int":
            return value[-1]
        return HostileValue(value[-1] if name != "f" else None, make_behaviour(value, log, errors_made))

    listed = [ARGUMENTS_MARK]
    keywords = {}
    for index, (name, value, name_kind) in enumerate(arguments):
        made = make_value(name, value)
        key = name if name_kind is None else HostileName(name, make_behaviour(name_kind, log, errors_made))
        if index < positional:
            listed.append(made)
        else:
            keywords[key] = made
        del made, key
    if bogus is not None:
        keywords[HostileName("bogus", make_behaviour(bogus, log, errors_made))] = 1
    outcome, kind, message, very = expected_outcome(function, arguments, bogus, errors_made)

    try:
        made = callee(*listed[1:], **keywords)
    except BaseException as error:  # noqa: BLE001 - the type is the assertion
        assert outcome == "error", f"{error!r} after {log}"
        assert type(error) is kind and str(error).startswith(message), f"{error!r} after {log}"
        if very is not None:
            assert error is very
        return
    assert outcome == "ok", f"returned, but {kind} was expected after {log}"
    length = effective_len(function, arguments)
    texts = texts_of(made)
    if function == "n_with_cuid":
        assert len(texts) == dict((name, value[-1]) for name, value, _ in arguments)["count"]
    for text in texts:
        assert CUID.match(text) and (len(text) == length if 1 <= length <= 90 else len(text) <= 101)
