"""Daemon threads inside a call when the interpreter exits.

While CPython shuts down, a daemon thread that asks for the interpreter lock
back is ended where it stands (CPython 3.13 and older end it by unwinding
its stack; later ones leave it waiting). A thread inside one of the module's
calls is then inside Python code that the call runs: pipe's f, or an
argument's __index__. Ending it there must end the thread alone, quietly,
and the process must exit as it would have without the module. The thread
no longer holds the lock, so nothing its frames hold may be freed on its way
out: CPython's debug allocator (PYTHONMALLOC=debug) makes a free without the
lock a fatal error.
"""

import pytest

from helpers import finish, start_python

pytestmark = pytest.mark.processes

LOOPS = {
    "pipe": """
        def call():
            zavrik.n_with_cuid(1000, 24).pipe(lambda text: None)
    """,
    # An f that lets go of its text before it runs on: the module's frame
    # then holds the one reference to it, which an ended thread must leave.
    "pipe holding the text alone": """
        def f(text):
            del text
            busy()

        def call():
            zavrik.n_with_cuid(1000, 24).pipe(f)
    """,
    # A builtin f that lets the lock go while it writes: the thread is ended
    # inside it, with the text held by this module's frame alone.
    "pipe to a file": """
        import os
        sink = open(os.devnull, "w")

        def call():
            zavrik.n_with_cuid(1000, 24).pipe(sink.write)
    """,
    "__index__": """
        class Count:
            def __index__(self):
                busy()
                return 1000

        def call():
            zavrik.n_with_cuid(Count(), 24)
    """,
    # Python code on the error paths: the text of an argument's error, and
    # of an unexpected keyword, are their __str__.
    "__str__ of an argument's error": """
        class Reason:
            def __str__(self):
                busy()
                return "refused"

        class Count:
            def __index__(self):
                raise TypeError(Reason())

        def call():
            try:
                zavrik.n_with_cuid(Count(), 24)
            except TypeError:
                pass
    """,
    "__str__ of a keyword": """
        class Keyword(str):
            def __str__(self):
                busy()
                return "keyword"

        def call():
            try:
                zavrik.n_with_cuid(10, 24, **{Keyword("unknown"): 1})
            except TypeError:
                pass
    """,
    # Python code that runs when the module lets go of an error path's
    # objects: a local of the frame that raised, which the error's traceback
    # holds; the str that an error's __str__ returned; the text of a keyword.
    "__del__ of a local that the error's traceback holds": """
        class Held:
            def __del__(self):
                busy()

        class Count:
            def __index__(self):
                held = Held()
                raise TypeError("refused")

        def call():
            try:
                zavrik.n_with_cuid(Count(), 24)
            except TypeError:
                pass
    """,
    "__del__ of an error's __str__": """
        class Text(str):
            def __del__(self):
                busy()

        class Reason:
            def __str__(self):
                return Text("refused")

        class Count:
            def __index__(self):
                raise TypeError(Reason())

        def call():
            try:
                zavrik.n_with_cuid(Count(), 24)
            except TypeError:
                pass
    """,
    "__del__ of a keyword's __str__": """
        class Text(str):
            def __del__(self):
                busy()

        class Keyword(str):
            def __str__(self):
                return Text("keyword")

        def call():
            try:
                zavrik.n_with_cuid(10, 24, **{Keyword("unknown"): 1})
            except TypeError:
                pass
    """,
}

# faulthandler, so that a run that hangs shows its threads' stacks (finish);
# busy(), Python code that runs long enough for the thread to let the lock go.
SCENARIO = """
import faulthandler, textwrap, threading, time, zavrik
faulthandler.enable()

def busy():
    total = 0
    for i in range(2000):
        total += i

exec(textwrap.dedent({loop!r}))

def loop():
    while True:
        call()

for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.05)
# Written out as the interpreter shuts down, which lets the lock go for the
# write: the daemon threads waiting for it are ended then, while the process
# still runs.
print("exiting")
"""

RUNS = 24
AT_ONCE = 4


@pytest.mark.parametrize("python_code", sorted(LOOPS))
def test_exit_with_daemon_threads_inside_calls(python_code):
    code = SCENARIO.format(loop=LOOPS[python_code])
    failed = []
    for start in range(0, RUNS, AT_ONCE):
        processes = [
            start_python(code, env={"PYTHONMALLOC": "debug"})
            for _ in range(start, min(RUNS, start + AT_ONCE))
        ]
        for process in processes:
            completed = finish(process, timeout=60, dump_first=True)
            if completed.returncode != 0 or completed.stderr:
                failed.append((completed.returncode, completed.stderr[-2000:]))
    assert not failed, f"{len(failed)} of {RUNS} runs failed; the first: {failed[0]}"
