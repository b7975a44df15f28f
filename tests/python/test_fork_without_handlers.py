"""A child made by a raw fork system call runs none of the fork handlers; it
must find out all the same that it is a new process, before it draws."""

import pytest

from helpers import CLONE_SYSCALL, CUID, json_result, run_python

pytestmark = [
    pytest.mark.processes,
    pytest.mark.skipif(
        CLONE_SYSCALL is None, reason="clone's number is known here for x86_64 and aarch64 only"
    ),
]

# Parent and child make the same kind of identifiers at the same moment,
# from copies of one generator state, counter and fingerprint. The letters of
# with_cuid(1) come from the generator alone: a child that went on with its
# parent's stream would draw the same ones whatever the clock said.
SCENARIO = """
    import json, sys, zavrik
    from helpers import ForkedChild, raw_fork, texts

    def singles():
        return [zavrik.with_cuid(24).result for _ in range(3000)]

    def bulk():
        return texts(zavrik.n_with_cuid(3000, 24))

    first, then = {"singles": (singles, singles), "bulk": (bulk, singles)}[sys.argv[1]]

    def make():
        made = first()
        letters = "".join(zavrik.with_cuid(1).result for _ in range(100))
        return [letters, made + then()]

    # The pool is running and this thread's generator is keyed before the fork.
    zavrik.n_with_cuid(100, 24)
    zavrik.with_cuid(24)
    child = ForkedChild(make, fork=raw_fork)
    parent = make()
    print(json.dumps([parent, child.result(timeout=30)]))
"""


@pytest.mark.parametrize("kind", ["singles", "bulk"])
def test_a_raw_fork_child_shares_no_identifier_with_its_parent(kind):
    # A child that waited on its parent's workers (which it does not have)
    # would hang; ForkedChild fails the test after its timeout instead.
    completed = run_python(SCENARIO, args=[kind], env={"ZAVRIK_NUM_THREADS": "3"}, timeout=90)
    (parent_letters, parent), (child_letters, child) = json_result(completed)
    assert len(parent_letters) == len(child_letters) == 100
    assert parent_letters != child_letters
    assert len(parent) == len(child) == 6000
    everything = parent + child
    assert len(set(everything)) == len(everything)
    assert all(len(text) == 24 and CUID.match(text) for text in everything)
