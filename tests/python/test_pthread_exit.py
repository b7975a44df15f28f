"""Threads that end themselves with pthread_exit inside Python code a call runs.

glibc's pthread_exit ends a thread by a forced unwind through every frame on
its stack, the module's among them, with libgcc_s's unwinder: the way
CPython 3.13 and older end a daemon thread at exit (test_interpreter_exit.py),
but here on every CPython, on every run, and while the interpreter goes on.
Each module frame's cleanups run on the way, and each catch (...) that
enters must let the unwind through: a C++ runtime that cannot (or an
unwinder of the module's own that misreads libgcc_s's context) ends the
process instead. The threads must end alone, and the module go on serving.
"""

import pytest

from helpers import json_result, run_python

pytestmark = pytest.mark.processes

# ctypes lets the interpreter lock go around the call, as CPython does before
# it ends a thread: the module's frames unwind without it.
SCENARIO = """
import ctypes, json, os, threading, time, zavrik

libc = ctypes.CDLL(None)
libc.pthread_exit.argtypes = [ctypes.c_void_p]
libc.pthread_exit.restype = None
ended = []

def end_thread(*_):
    ended.append(threading.get_native_id())
    libc.pthread_exit(None)

class Count:
    def __index__(self):
        end_thread()

def call():
    {call}

returned = []

def run():
    call()
    returned.append(threading.get_native_id())

for _ in range(4):
    threading.Thread(target=run, daemon=True).start()
deadline = time.monotonic() + 30
while len(ended) < 4 or any(os.path.exists(f"/proc/self/task/{{tid}}") for tid in ended):
    assert time.monotonic() < deadline, "the threads did not end"
    time.sleep(0.01)
texts = []
zavrik.n_with_cuid(1000, 24).pipe(texts.append)
print(json.dumps({{
    "ended": len(ended),
    "returned": len(returned),
    "distinct": len(set(texts)),
    "single": len(zavrik.with_cuid(24).result),
}}))
"""

CALLS = {
    "pipe of a bulk result": "zavrik.n_with_cuid(10, 24).pipe(end_thread)",
    "pipe of a single result": "zavrik.with_cuid(24).pipe(end_thread)",
    "__index__ of a bulk call's count": "zavrik.n_with_cuid(Count(), 24)",
}


@pytest.mark.fast
@pytest.mark.parametrize("call", sorted(CALLS))
def test_threads_ended_inside_a_call_end_alone(call):
    completed = run_python(SCENARIO.format(call=CALLS[call]), timeout=60)
    result = json_result(completed)
    assert completed.stderr == ""
    assert result == {"ended": 4, "returned": 0, "distinct": 1000, "single": 24}
