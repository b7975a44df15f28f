"""Signals while a bulk call waits for its identifiers.

The calling thread runs the signal handlers that are due every few tens of
milliseconds while the workers make the identifiers: an exception a handler
raises (KeyboardInterrupt from Ctrl-C) ends the call at once, with no result
and nothing kept, and a handler may itself call n_with_cuid meanwhile.
Each scenario runs in a process of its own, which the test signals.
"""

import json
import os
import select
import signal
import time

import pytest
from conftest import SANITIZED
from helpers import finish, json_result, start_python

pytestmark = pytest.mark.processes

# How soon the interrupt must end the call; the sanitized build is many
# times slower in everything, the look for signals included.
DEADLINE = 5.0 if SANITIZED else 0.5

# Prints "ready", then makes enough identifiers to take about five seconds;
# the caller sends SIGINT meanwhile.
INTERRUPTED = """
import json, os, signal, sys, time, zavrik
# A shell's background job ignores SIGINT, and CPython then leaves it so.
signal.signal(signal.SIGINT, signal.default_int_handler)
if "PIN_TO_CPU" in os.environ:  # before the pool is built: its workers keep the mask
    os.sched_setaffinity(0, {int(os.environ["PIN_TO_CPU"])})

def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096

zavrik.n_with_cuid(1000, 24)  # the pool is built
start = time.perf_counter()
zavrik.n_with_cuid(10**5, 24)
count = int(10**5 * 5.0 / (time.perf_counter() - start))
before = resident()
print("ready", flush=True)
try:
    zavrik.n_with_cuid(count, 24)
except KeyboardInterrupt:
    print("interrupted", flush=True)
else:
    print("finished", flush=True)
# A worker that had no CPU when the call was called off lets the block go
# once it has stopped, which may be just after the call has returned.
deadline = time.monotonic() + 10
while (after := resident()) - before >= 16 << 20 and time.monotonic() < deadline:
    time.sleep(0.01)
nxt = zavrik.n_with_cuid(1000, 24).result
print(json.dumps({"before": before, "after": after, "next": len({s.result for s in nxt})}))
"""


def line_of(process, timeout=60):
    """The child's next line, read a byte at a time: no more than it is, so
    that finish() still gets everything after it; what came so far when the
    child has written nothing for `timeout` seconds."""
    line = b""
    while not line.endswith(b"\n"):
        if not select.select([process.stdout], [], [], timeout)[0]:
            break
        byte = os.read(process.stdout.fileno(), 1)
        if not byte:
            break
        line += byte
    return line.decode()


def calibrated(seconds):
    """Code that builds the pool, sets count to about `seconds` of
    identifiers on it, and prints "ready"."""
    return f"""
zavrik.n_with_cuid(1000, 24)  # the pool is built
start = time.perf_counter()
zavrik.n_with_cuid(10**4, 24)
count = int(10**4 * {seconds} / (time.perf_counter() - start))
print("ready", flush=True)
"""


def result_after_signals(code, env, signals=1, interval=0.1):
    """The JSON result of code, which prints "ready" and then makes a bulk
    call, sent SIGUSR1 `signals` times, `interval` seconds apart, meanwhile."""
    process = start_python(code, env=env)
    try:
        assert line_of(process) == "ready\n"
        for _ in range(signals):
            time.sleep(interval)
            process.send_signal(signal.SIGUSR1)
    finally:
        completed = finish(process, timeout=120)
    return json_result(completed)


def resident_bytes(pid):
    with open(f"/proc/{pid}/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


# The pool as it is by default; more workers than CPUs, where the caller and
# a worker that the call-off must reach wait for a CPU; and a wall clock that
# the kernel's timers never saw, which the waits for a check must not count on.
@pytest.mark.parametrize(
    "setting",
    ["default pool", "256 workers on one CPU", "wall clock a day ahead"],
)
def test_sigint_ends_a_long_bulk_call_at_once(request, setting):
    env, preload = {}, None
    if setting == "256 workers on one CPU":
        env = {"ZAVRIK_NUM_THREADS": "256", "PIN_TO_CPU": str(min(os.sched_getaffinity(0)))}
    elif setting == "wall clock a day ahead":
        env, preload = {"ZAVRIK_FAULT_CLOCK_DAY_AHEAD": "1"}, request.getfixturevalue("fault_shim")
    process = start_python(INTERRUPTED, env=env, preload=preload)
    try:
        assert line_of(process) == "ready\n"
        time.sleep(0.2)
        during = resident_bytes(process.pid)
        process.send_signal(signal.SIGINT)
        sent = time.monotonic()
        line = line_of(process)
        took = time.monotonic() - sent
    finally:
        completed = finish(process, timeout=120)
    assert line == "interrupted\n", completed.stderr
    assert took < DEADLINE, f"the call ended {took:.2f}s after SIGINT"
    assert completed.returncode == 0, completed.stderr
    result = json.loads(completed.stdout.splitlines()[-1])
    assert result["next"] == 1000
    # The identifiers made before the interrupt are freed with their block
    # (where AddressSanitizer's quarantine does not hold freed memory back).
    grown = during - result["before"]
    if not SANITIZED:
        assert result["after"] - result["before"] < max(16 << 20, grown // 2), (result, during)


# A signal that comes a moment into a first call, while the pool's 1024
# workers are started, with a loop too short to reach its first check: the
# call looks once more at its end, so the KeyboardInterrupt comes out of it.
# Whether it did, rather than out of the next step once it had returned, the
# profile hook tells.
FIRST_CALL = """
import json, signal, sys, zavrik
signal.signal(signal.SIGALRM, signal.default_int_handler)
events = []
def profile(frame, event, arg):
    if event.startswith("c_") and getattr(arg, "__name__", "") == "n_with_cuid":
        events.append(event)
sys.setprofile(profile)
signal.setitimer(signal.ITIMER_REAL, 0.002)
try:
    try:
        zavrik.n_with_cuid(1000, 24)
    finally:
        sys.setprofile(None)
except KeyboardInterrupt:  # from the call, or from a step after it
    pass
print(json.dumps({"events": events, "next": len(zavrik.n_with_cuid(1000, 24).result)}))
"""


def test_a_signal_in_a_first_call_comes_out_of_that_call():
    # A loaded machine may hold the child back for the timer's 2 ms before
    # the call begins; then the signal came first, and the child runs again.
    for _ in range(5):
        completed = finish(start_python(FIRST_CALL, env={"ZAVRIK_NUM_THREADS": "1024"}), 120)
        result = json_result(completed)
        if result["events"][:1] == ["c_call"]:
            break
    assert result["events"] == ["c_call", "c_exception"]
    assert result["next"] == 1000


# A handler that calls n_with_cuid while the interrupted call's loop holds
# every worker. One worker, so that the outer call takes long enough with few
# identifiers to check whole.
NESTED = """
import json, signal, time, zavrik

calls = []

def handler(signum, frame):
    calls.append([s.result for s in zavrik.n_with_cuid(3000, 24).result])

signal.signal(signal.SIGUSR1, handler)
""" + calibrated(1.5) + """
outer = zavrik.n_with_cuid(count, 24)
texts = []
outer.pipe(texts.append)
inner = [t for made in calls for t in made]
print(json.dumps({
    "count": count, "outer": len(texts), "outer_distinct": len(set(texts)),
    "lengths": sorted({len(t) for t in texts + inner}),
    "handled": len(calls), "inner": len(inner),
    "all_distinct": len(set(texts) | set(inner)),
}))
"""


def test_a_signal_handler_may_call_n_with_cuid_while_the_pool_is_busy():
    result = result_after_signals(NESTED, {"ZAVRIK_NUM_THREADS": "1"}, signals=3, interval=0.15)
    # Each signal was handled as it came, inside the call: signals that wait
    # for the call to end are handled once.
    assert result["handled"] == 3
    assert result["outer"] == result["outer_distinct"] == result["count"]
    assert result["inner"] == 3 * 3000
    assert result["all_distinct"] == result["count"] + 3 * 3000
    assert result["lengths"] == [24]


# A handler that starts another thread's bulk call while the interrupted
# call holds the pool, and then either lets the lock go (it sleeps) or waits
# for that call (it joins the thread). The other call, which holds the lock,
# must not wait for its turn behind a handler that waits for the lock or for
# it, or neither ends.
BEHIND = """
import json, os, signal, threading, time, zavrik

other = {}

def other_call():
    other["texts"] = [s.result for s in zavrik.n_with_cuid(10**4, 24).result]

def handler(signum, frame):
    thread = threading.Thread(target=other_call)
    thread.start()
    if os.environ["HANDLER"] == "joins":
        thread.join()
    else:
        time.sleep(0.2)
    other["thread"] = thread

signal.signal(signal.SIGUSR1, handler)
""" + calibrated(0.6) + """
texts = []
zavrik.n_with_cuid(count, 24).pipe(texts.append)
other["thread"].join()
print(json.dumps({"count": count, "outer": len(set(texts)), "other": len(set(other["texts"])),
                  "all": len(set(texts) | set(other["texts"]))}))
"""

# A handler that forks inside a bulk call: the child has none of the
# parent's workers, and makes the whole call's identifiers itself. Either the
# first signal forks, while the workers make the call's identifiers, or the
# first starts a call of the handler's own, which runs on the calling thread
# while the workers are busy, and the second forks inside that one.
FORKED = """
import json, os, signal, time, zavrik

children, own_calls, in_own_call = [], [], []

def handler(signum, frame):
    if os.environ["FORK_AT"] == "handler's own call" and not own_calls:
        own_calls.append([])
        in_own_call.append(True)
        zavrik.n_with_cuid(count // 2, 24).pipe(own_calls[0].append)
        in_own_call.clear()
    elif not children:
        children.append(os.fork())
        children.append(bool(in_own_call))

signal.signal(signal.SIGUSR1, handler)
""" + calibrated(1.0) + """
texts = []
zavrik.n_with_cuid(count, 24).pipe(texts.append)
texts += [t for made in own_calls for t in made]
if children[0] == 0:
    with open(os.environ["CHILD_TEXTS"], "w") as out:
        json.dump(texts, out)
    os._exit(0)
_, status = os.waitpid(children[0], 0)
with open(os.environ["CHILD_TEXTS"]) as made:
    child = json.load(made)
print(json.dumps({"count": len(texts), "child_status": status, "parent": len(set(texts)),
                  "child": len(set(child)), "shared": len(set(texts) & set(child)),
                  "forked_in_own_call": children[1]}))
"""

@pytest.mark.parametrize("handler", ["sleeps", "joins"])
def test_a_call_behind_a_handlers_call_and_the_handlers_call_both_end(handler):
    result = result_after_signals(BEHIND, {"ZAVRIK_NUM_THREADS": "1", "HANDLER": handler})
    assert result["outer"] == result["count"]
    assert result["other"] == 10**4
    assert result["all"] == result["count"] + 10**4


@pytest.mark.parametrize("fork_at, signals", [("the workers' wait", 1), ("handler's own call", 2)])
def test_a_child_forked_inside_a_bulk_call_makes_its_identifiers_itself(tmp_path, fork_at, signals):
    env = {"ZAVRIK_NUM_THREADS": "2", "CHILD_TEXTS": str(tmp_path / "child.json"), "FORK_AT": fork_at}
    result = result_after_signals(FORKED, env, signals=signals, interval=0.2)
    assert result["forked_in_own_call"] == (signals == 2)
    assert result["child_status"] == 0
    assert result["parent"] == result["child"] == result["count"]
    # Nothing made in the parent before the fork stands in the child.
    assert result["shared"] == 0
