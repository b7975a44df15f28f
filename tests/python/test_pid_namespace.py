"""A child with its parent's process id: a parent that is pid 1 (a container's
init) forks a child into a new pid namespace, where the child is pid 1 too.
Where the kernel refuses MADV_WIPEONFORK, the process id is all a check can
compare, so the fork handler itself must move the child on."""

import shutil
import subprocess

import pytest

from helpers import CUID, json_result, run_python

UNSHARE = ["unshare", "--pid", "--fork", "--mount-proc"]


def namespaces_refused():
    """Why this machine cannot make the parent a pid 1, or None."""
    if shutil.which("unshare") is None:
        return "no unshare command here"
    tried = subprocess.run([*UNSHARE, "true"], capture_output=True, text=True)
    if tried.returncode != 0:
        return "new pid namespaces are not permitted here: " + tried.stderr.strip()
    return None


# The parent keys its generator, keeps single identifiers and starts its pool
# first; a process that has asked for a new pid namespace for its children
# can start no more threads. Then parent and child make the same calls from
# copies of one state. The letters of with_cuid(1) come from the generator
# alone, so a child that went on with its parent's stream would draw the
# same ones whatever the clock said.
SCENARIO = """
    import ctypes, json, os, zavrik
    from helpers import ForkedChild, texts

    CLONE_NEWPID = 0x20000000

    def make():
        letters = "".join(zavrik.with_cuid(1).result for _ in range(100))
        singles = [zavrik.with_cuid(24).result for _ in range(300)]
        bulk = texts(zavrik.n_with_cuid(1, 24)) + texts(zavrik.n_with_cuid(600, 24))
        return [os.getpid(), letters, singles, bulk]

    zavrik.n_with_cuid(100, 24)
    zavrik.with_cuid(24)
    zavrik.with_cuid(1)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWPID) != 0:
        print(json.dumps("unshare(CLONE_NEWPID): " + os.strerror(ctypes.get_errno())))
        raise SystemExit
    child = ForkedChild(make)
    parent = make()
    print(json.dumps([parent, child.result(timeout=30)]))
"""


@pytest.mark.parametrize(
    "detection, env",
    [("wiped page", {}), ("process id", {"ZAVRIK_FAULT_NO_WIPEONFORK": "1"})],
)
def test_a_child_with_its_parents_pid_shares_nothing_with_it(fault_shim, detection, env):
    refused = namespaces_refused()
    if refused:
        pytest.skip(refused)
    env = {"ZAVRIK_NUM_THREADS": "3", **env}
    outcome = json_result(run_python(SCENARIO, env=env, preload=fault_shim, wrapper=UNSHARE))
    if isinstance(outcome, str):
        pytest.skip(outcome)
    (parent_pid, parent_letters, parent_singles, parent_bulk), child = outcome
    child_pid, child_letters, child_singles, child_bulk = child
    assert parent_pid == child_pid == 1, "the scenario needs a parent and a child both pid 1"
    assert parent_letters != child_letters, detection
    assert not set(parent_singles) & set(child_singles), detection
    assert not set(parent_bulk) & set(child_bulk), detection
    everything = parent_singles + parent_bulk + child_singles + child_bulk
    assert len(set(everything)) == len(everything)
    assert all(len(text) == 24 and CUID.match(text) for text in everything)
