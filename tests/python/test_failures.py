"""Internal failures, end to end: each case runs in a fresh interpreter,
with platform faults from a preloaded shim where the platform must break."""
import errno
import json
import os
import re

import pytest

from helpers import CUID, run_python

CLOCK_MESSAGE = (
    "Failed to calculate system timestamp! Current system time may be set to before the Unix "
    "epoch, or time may otherwise be broken. Cannot continue: "
    "the system clock is 1.500000000s before the Unix epoch"
)
REPORT = re.compile(
    r"thread '(?P<thread>[^']*)' panicked at (?P<file>src/[\w/]+\.cpp):\d+:\d+:\n"
    r"(?P<message>.*)\n"
    r"note: run with `ZAVRIK_BACKTRACE=1` environment variable to display a backtrace\n"
)

# Prints what the call under test raised, then shows the module still works.
OUTCOME = """
import os, zavrik
def outcome(call):
    try:
        call()
    except Exception as error:
        return "Exception " + type(error).__name__ + ": " + str(error)
    except BaseException as error:
        return "BaseException " + type(error).__name__ + ": " + str(error)
    return "returned"
"""


def reports(stderr):
    return [match.groupdict() for match in REPORT.finditer(stderr)]


@pytest.mark.parametrize(
    "call, threads",
    [
        ("zavrik.with_cuid(24)", None),
        ("zavrik.n_with_cuid(1, 24)", None),  # made on the calling thread
        ("zavrik.n_with_cuid(10, 24)", "1"),  # one chunk, on the one worker
    ],
)
def test_clock_before_epoch_reaches_python_as_panic(fault_shim, call, threads):
    env = {"ZAVRIK_NUM_THREADS": threads} if threads else {}
    process = run_python(
        OUTCOME
        + f"""
os.environ["ZAVRIK_FAULT_CLOCK_BEFORE_EPOCH"] = "1"
print(outcome(lambda: {call}))
del os.environ["ZAVRIK_FAULT_CLOCK_BEFORE_EPOCH"]
print(len({call.replace("24", "12")}.result))
""",
        env=env,
        preload=fault_shim,
    )
    assert process.returncode == 0, process.stderr
    lines = process.stdout.splitlines()
    assert lines[0] == "BaseException PanicException: " + CLOCK_MESSAGE
    assert lines[1] in ("12", "1", "10")
    (report,) = reports(process.stderr)
    assert report["message"] == CLOCK_MESSAGE and report["file"] == "src/idgen/clock.cpp"
    expected_thread = "main" if threads is None else "zavrik-worker-0"
    assert report["thread"] == expected_thread


def test_failures_on_many_workers_raise_one_exception(fault_shim):
    process = run_python(
        OUTCOME
        + """
os.environ["ZAVRIK_FAULT_CLOCK_BEFORE_EPOCH"] = "1"
print(outcome(lambda: zavrik.n_with_cuid(10000, 24)))
del os.environ["ZAVRIK_FAULT_CLOCK_BEFORE_EPOCH"]
print(len({s.result for s in zavrik.n_with_cuid(10000, 24).result}))
""",
        env={"ZAVRIK_NUM_THREADS": "4"},
        preload=fault_shim,
    )
    assert process.stdout.splitlines() == ["BaseException PanicException: " + CLOCK_MESSAGE, "10000"]
    # Every chunk failed, on every worker: still one failed call, and one
    # report, from the worker whose failure reached the caller.
    (report,) = reports(process.stderr)
    assert re.fullmatch(r"zavrik-worker-[0-3]", report["thread"])
    assert report["message"] == CLOCK_MESSAGE


@pytest.mark.fast
@pytest.mark.parametrize("call", ["zavrik.with_cuid(24)", "zavrik.n_with_cuid(100, 24)"])
def test_unreadable_random_source_reaches_python_as_panic(fault_shim, call):
    process = run_python(
        OUTCOME
        + f"""
os.environ["ZAVRIK_FAULT_GETRANDOM"] = "1"
print(outcome(lambda: {call}))
del os.environ["ZAVRIK_FAULT_GETRANDOM"]
print(outcome(lambda: {call}))
""",
        env={"ZAVRIK_NUM_THREADS": "2"},
        preload=fault_shim,
    )
    failed, recovered = process.stdout.splitlines()
    assert failed.startswith("BaseException PanicException: ")
    assert "getrandom" in failed and "Input/output error" in failed
    assert recovered == "returned"
    (report,) = reports(process.stderr)
    assert report["message"] in failed


# Old container seccomp profiles and some sandboxes answer getrandom with
# EPERM, where os.urandom falls back to /dev/urandom; so does zavrik. The
# pool is built under the fault, so that its workers are keyed that way too.
RANDOM_REFUSED = (
    OUTCOME
    + """
import json
from helpers import texts
os.environ["ZAVRIK_FAULT_GETRANDOM"] = "EPERM"
os.environ["ZAVRIK_FAULT_URANDOM"] = UNREADABLE
made = []
print(outcome(lambda: made.extend(texts(zavrik.n_with_cuid(2000, 24)))))
print(outcome(lambda: made.extend(zavrik.with_cuid(24).result for _ in range(200))))
print(json.dumps(made))
"""
)


def test_getrandom_forbidden_falls_back_to_urandom(fault_shim):
    process = run_python(
        RANDOM_REFUSED.replace("UNREADABLE", "''"),
        env={"ZAVRIK_NUM_THREADS": "4"},
        preload=fault_shim,
    )
    assert process.returncode == 0, process.stderr
    bulk, single, made = process.stdout.splitlines()
    assert bulk == single == "returned"
    made = json.loads(made)
    assert len(made) == len(set(made)) == 2200
    assert all(len(text) == 24 and CUID.match(text) for text in made)
    assert not reports(process.stderr)


def test_getrandom_forbidden_and_urandom_unreadable_fails_clearly(fault_shim):
    process = run_python(
        RANDOM_REFUSED.replace("UNREADABLE", "'1'"),
        env={"ZAVRIK_NUM_THREADS": "4"},
        preload=fault_shim,
    )
    assert process.returncode == 0, process.stderr
    message = (
        "failed to read the operating system's random source: getrandom: "
        f"{os.strerror(errno.EPERM)} (errno 1), and open /dev/urandom: "
        f"{os.strerror(errno.EACCES)} (errno 13)"
    )
    bulk, single, made = process.stdout.splitlines()
    assert bulk == single == "BaseException PanicException: " + message
    assert made == "[]"
    # One report per failed call, the bulk call's from a worker.
    bulk_report, single_report = reports(process.stderr)
    assert bulk_report["message"] == single_report["message"] == message
    assert re.fullmatch(r"zavrik-worker-[0-3]", bulk_report["thread"])
    assert single_report["thread"] == "main" and single_report["file"] == "src/idgen/random.cpp"


def test_pool_that_cannot_start_fails_for_good(fault_shim):
    process = run_python(
        OUTCOME
        + """
os.environ["ZAVRIK_FAULT_THREADS"] = "1"
print(outcome(lambda: zavrik.n_with_cuid(0, 24)))
del os.environ["ZAVRIK_FAULT_THREADS"]
print(outcome(lambda: zavrik.n_with_cuid(10, 24)))
print(outcome(lambda: zavrik.n_with_cuid(1, 24)))
print(len(zavrik.with_cuid(24).result))
""",
        env={"ZAVRIK_NUM_THREADS": "2"},
        preload=fault_shim,
    )
    first, second, third, single = process.stdout.splitlines()
    leading = "BaseException PanicException: The global thread pool has not been initialized.: "
    assert first.startswith(leading) and "Resource temporarily unavailable" in first
    assert second.startswith(leading) and third.startswith(leading)
    assert single == "24"


def test_backtrace_setting_adds_a_backtrace(fault_shim):
    process = run_python(
        OUTCOME
        + """
os.environ["ZAVRIK_FAULT_CLOCK_BEFORE_EPOCH"] = "1"
print(outcome(lambda: zavrik.with_cuid(24)))
""",
        env={"ZAVRIK_BACKTRACE": "1"},
        preload=fault_shim,
    )
    assert process.stdout.startswith("BaseException PanicException: ")
    assert "panicked at src/idgen/clock.cpp" in process.stderr
    assert "stack backtrace:" in process.stderr and "note: run with" not in process.stderr


RESUME = (
    OUTCOME
    + """
import sys
try:
    zavrik.n_with_cuid(2**64 - 1, 1)
except BaseException as error:
    Panic = type(error)
print("-- under test --", file=sys.stderr, flush=True)
calls = []
def f(text):
    calls.append(text)
    raise Panic(MESSAGE)
def catch_exception(call):
    try:
        call()
    except Exception:
        return "caught by except Exception"
    except BaseException as error:
        return "BaseException " + type(error).__name__ + ": " + ascii(str(error))
print(catch_exception(lambda: TARGET.pipe(f)))
print(len(calls))
sys.stderr.flush()
"""
)


@pytest.mark.parametrize(
    "target", ["zavrik.with_cuid(8)", "zavrik.n_with_cuid(5, 8)", "zavrik.n_with_cuid(1, 8)"]
)
@pytest.mark.parametrize(
    "message, resumed",
    [
        ("'boom'", "boom"),
        ("'bad \\udc80 surrogate'", "bad \ufffd\ufffd\ufffd surrogate"),
        ("type('S', (), {'__str__': lambda self: 1 / 0})()", "Unwrapped panic from Python code"),
    ],
)
def test_panic_raised_by_f_is_resumed(target, message, resumed):
    process = run_python(RESUME.replace("TARGET", target).replace("MESSAGE", message))
    assert process.returncode == 0, process.stderr
    assert process.stdout.splitlines() == ["BaseException PanicException: " + ascii(resumed), "1"]
    stderr = process.stderr.split("-- under test --\n")[1]
    notice, trace_title, *traceback = stderr.splitlines()
    assert notice.startswith("--- ") and notice.endswith(" ---") and "resuming a panic" in notice
    assert trace_title == "Python stack trace below:"
    assert traceback[0] == "Traceback (most recent call last):"
    assert "PanicException" in traceback[-1]
    assert not reports(stderr)  # a resumed failure writes no second report


NOMEMORY = """
import _testcapi, sys, zavrik
SETUP
outcomes = []
for k in range(80):
    _testcapi.set_nomemory(k, k + 1)  # only the k-th allocation from here fails
    try:
        try:
            CALL
            outcome = "ok"
        except BaseException as error:
            outcome = type(error).__name__ + ": " + str(error).split(" { ")[0]
        finally:
            _testcapi.remove_mem_hooks()
    except MemoryError:
        outcome = "MemoryError: "
    outcomes.append(outcome)
CALL
print("\\n".join(sorted(set(outcomes))))
"""


@pytest.mark.parametrize(
    "setup, call, panics",
    [
        # The types are made on first need; a failed making is tried again.
        ("", "zavrik.with_cuid(24)", {"failed to create type object for SingleResult"}),
        ("", "zavrik.n_with_cuid(3, 24)", {"failed to create type object for MultipleResult"}),
        ("s = zavrik.with_cuid(24)", "s.result", {"Python API call failed"}),
        ("s = zavrik.with_cuid(24)", "s.pipe(len)", {"Python API call failed"}),
        ("m = zavrik.n_with_cuid(3, 24); m.result", "m.result",
         {"an error result was met where none was expected: PyErr"}),
        ("m = zavrik.n_with_cuid(3, 24); m.result", "m.pipe(len)", {"Python API call failed"}),
    ],
)
def test_allocation_failures_become_panics(setup, call, panics):
    process = run_python(NOMEMORY.replace("SETUP", setup).replace("CALL", call))
    assert process.returncode == 0, process.stderr
    outcomes = set(process.stdout.splitlines())
    allowed = {"ok", "MemoryError: "} | {
        "PanicException: " + message
        for message in (
            "failed to create type object for SingleResult",
            "failed to create type object for MultipleResult",
            "an error result was met where none was expected: PyErr",
            "Python API call failed",
        )
    }
    assert outcomes <= allowed
    assert {"PanicException: " + p for p in panics} <= outcomes and "ok" in outcomes


def test_failure_that_cannot_be_raised_aborts_with_a_report():
    # With no memory left, not even the panic exception can be made.
    process = run_python(
        """
        import _testcapi, zavrik
        make, count = zavrik.n_with_cuid, 2**64 - 1
        _testcapi.set_nomemory(0)
        make(count, 1)
        """
    )
    assert process.returncode == -6  # SIGABRT
    messages = [r["message"] for r in reports(process.stderr)]
    assert messages == ["capacity overflow", "uncaught panic at ffi boundary"]
