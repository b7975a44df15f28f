"""Arguments stay alive while Python code runs during the call.

An __index__ or a callback can reach the keyword dictionary of the call it is
part of (through gc.get_referrers) and take every argument out of it. The
module must hold references of its own by then; a borrowed one would be left
dangling, and the allocator churn below would reuse its memory.
"""

import gc

import pytest

import zavrik
from helpers import CUID, Index, json_result, run_python


class TakesArgumentsAway:
    """On __index__ and on each call: takes everything out of each dict and
    list that holds it (its own call's arguments among them), collects and
    churns the allocator."""

    def __init__(self, value=None, calls=None):
        self.value = value
        self.calls = calls

    def take_away(self):
        for holder in gc.get_referrers(self):
            if isinstance(holder, (dict, list)):
                holder.clear()
        gc.collect()
        [bytearray(48) for _ in range(2000)]

    def __index__(self):
        self.take_away()
        return self.value

    def __call__(self, text):
        self.calls.append(text)
        self.take_away()


def texts_of(made):
    return [made.result] if isinstance(made, type(zavrik.with_cuid(1))) else [s.result for s in made.result]


# Each case: what it calls, the calls of f it makes, the identifiers it makes.
CASES = {
    "n_with_cuid by keyword": (
        lambda calls: zavrik.n_with_cuid(**{"count": TakesArgumentsAway(5), "len": Index(24)}),
        0,
        5,
    ),
    "n_with_cuid by position": (
        lambda calls: zavrik.n_with_cuid(*[TakesArgumentsAway(5), Index(24)]),
        0,
        5,
    ),
    "MultipleResult.pipe by keyword": (
        lambda calls: zavrik.n_with_cuid(5, 24).pipe(**{"f": TakesArgumentsAway(calls=calls)}),
        5,
        5,
    ),
    "MultipleResult.pipe by position": (
        lambda calls: zavrik.n_with_cuid(5, 24).pipe(*[TakesArgumentsAway(calls=calls)]),
        5,
        5,
    ),
    "SingleResult.pipe by keyword": (
        lambda calls: zavrik.with_cuid(24).pipe(**{"f": TakesArgumentsAway(calls=calls)}),
        1,
        1,
    ),
    "SingleResult.pipe by position": (
        lambda calls: zavrik.with_cuid(24).pipe(*[TakesArgumentsAway(calls=calls)]),
        1,
        1,
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_an_argument_taken_out_of_its_call_stays_alive(case):
    # In a subprocess: a dangling reference ends in a crash, which must fail
    # this test and not the whole run.
    completed = run_python(
        """
        import json, sys
        from test_argument_lifetimes import CASES, texts_of

        call, _, _ = CASES[sys.argv[1]]
        calls = []
        made = texts_of(call(calls))
        print(json.dumps([calls, made]))
        """,
        args=[case],
    )
    calls, made = json_result(completed)
    _, call_count, made_count = CASES[case]
    assert len(made) == made_count and calls == made[:call_count]
    assert all(len(text) == 24 and CUID.match(text) for text in made)
