"""What pipe does with an exception of f: one that derives from Exception is
dropped and the pipe goes on; any other ends the pipe at once and goes on up
unchanged."""

import select
import signal

import pytest

import zavrik
from helpers import finish, run_python, start_python


class Stop(BaseException):
    pass


def single_pipe(f):
    return zavrik.with_cuid(24).pipe(f)


def multiple_pipe(f):
    return zavrik.n_with_cuid(1000, 24).pipe(f)


@pytest.mark.parametrize("pipe", [single_pipe, multiple_pipe])
@pytest.mark.parametrize("kind", [KeyboardInterrupt, SystemExit, GeneratorExit, Stop])
def test_an_exception_that_is_not_an_exception_ends_pipe_unchanged(pipe, kind):
    raised = kind("from f")
    calls = []

    def f(text):
        calls.append(text)
        raise raised

    with pytest.raises(kind) as caught:
        pipe(f)
    assert caught.value is raised and caught.traceback[-1].name == "f"
    assert len(calls) == 1


@pytest.mark.parametrize("pipe, count", [(single_pipe, 1), (multiple_pipe, 1000)])
def test_an_exception_is_still_dropped(pipe, count):
    calls = []

    def f(text):
        calls.append(text)
        raise ValueError(text)

    assert pipe(f) is not None and len(calls) == count


@pytest.mark.parametrize("call", ["zavrik.with_cuid(24)", "zavrik.n_with_cuid(10, 24)"])
def test_sys_exit_in_f_exits_with_its_status(call):
    completed = run_python(f"import sys, zavrik\n{call}.pipe(lambda text: sys.exit(3))\nprint('went on')")
    assert completed.returncode == 3 and completed.stdout == ""


def test_sigint_during_a_long_pipe_raises_keyboard_interrupt():
    # The child says when f has run once; the SIGINT then comes while it has
    # millions of calls left. Each call takes a millisecond, so that however
    # late a loaded machine delivers the signal, the pipe cannot have ended.
    process = start_python(
        """
        import signal, time, zavrik
        # A shell that starts a job in the background has it ignore SIGINT,
        # and CPython then leaves it ignored: the handler is set here.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        calls = 0

        def f(text):
            global calls
            calls += 1
            if calls == 1:
                print("piping", flush=True)
            time.sleep(0.001)

        ids = zavrik.n_with_cuid(3 * 10**6, 24)
        try:
            ids.pipe(f)
        except KeyboardInterrupt:
            print("interrupted after", calls, flush=True)
        else:
            print("finished", flush=True)
        """
    )
    ready, _, _ = select.select([process.stdout], [], [], 120)
    first = process.stdout.readline() if ready else "nothing within 120 s"
    process.send_signal(signal.SIGINT)
    completed = finish(process, timeout=120)
    assert first == "piping\n" and completed.returncode == 0, completed.stderr
    said = completed.stdout.split()
    assert said[:2] == ["interrupted", "after"] and int(said[2]) < 3 * 10**6
