"""Helpers shared by the tests: what an identifier looks like, and running
scenarios in fresh interpreters and forked children.

The pool is built once per process and sized from the environment at that
moment, so anything that depends on its size or its lifecycle has to run in a
process of its own. Every wait here has a deadline: a child that hangs fails
its test instead of stalling the run.
"""

import json
import math
import os
import re
import select
import signal
import subprocess
import sys
import textwrap
import time
import traceback
import warnings

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

CUID = re.compile(r"[a-z][0-9a-z]*\Z")


class Index:
    """An object that is an integer only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class OtherKey(str):
    """A parameter's name again, as a dict key of its own (the same text, but
    not equal): a keyword given twice in one call."""

    def __hash__(self):
        return ~str.__hash__(self)

    def __eq__(self, other):
        return self is other


def start_python(code, env=None, args=(), preload=None, wrapper=()):
    """Starts code in a fresh sys.executable, its standard output and error
    read through pipes as text.

    The child sees none of the caller's settings, only those in env, and can
    import this module; preload names a library to preload into it, after
    any the caller preloads (a sanitizer's runtime must stay first). wrapper
    is a command that runs the interpreter (unshare, say). It runs in a
    session of its own so that on a timeout its whole process group (forked
    children, multiprocessing workers) can be killed along with it.
    """
    child_env = {k: v for k, v in os.environ.items() if not k.startswith("ZAVRIK_")}
    child_env["PYTHONPATH"] = os.pathsep.join(filter(None, [HERE, child_env.get("PYTHONPATH")]))
    child_env.update(env or {})
    if preload is not None:
        child_env["LD_PRELOAD"] = " ".join(filter(None, [child_env.get("LD_PRELOAD"), str(preload)]))
    command = [*wrapper, sys.executable, "-c", textwrap.dedent(code), *args]
    return subprocess.Popen(
        command,
        env=child_env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
    )


def finish(process, timeout, dump_first=False):
    """Waits for a process from start_python and returns its
    CompletedProcess; one still running after timeout seconds is killed with
    its process group, and fails the test. With dump_first, a child that has
    faulthandler enabled is sent SIGABRT first, so that the failure shows
    where each of its threads stood."""
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        if dump_first:
            process.send_signal(signal.SIGABRT)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:  # the dump ended the whole group
            pass
        stdout, stderr = process.communicate()
        pytest.fail(f"subprocess still running after {timeout}s\nstdout:\n{stdout}\nstderr:\n{stderr}")
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


def run_python(code, env=None, timeout=120, args=(), preload=None, wrapper=()):
    """Runs code as start_python does and returns the CompletedProcess."""
    process = start_python(code, env=env, args=args, preload=preload, wrapper=wrapper)
    return finish(process, timeout)


def json_result(completed):
    """The JSON value printed on the last line of a subprocess that succeeded."""
    assert completed.returncode == 0, f"exit {completed.returncode}\nstderr:\n{completed.stderr}"
    return json.loads(completed.stdout.splitlines()[-1])


def texts(multiple):
    return [single.result for single in multiple.result]


def task_count():
    """The OS threads of this process, pool workers included."""
    return len(os.listdir("/proc/self/task"))


def cgroup_cpu_quota():
    """The lowest CPU quota (quota // period, at least 1) set on this process's
    control group or any group above it, in cgroup v1 or v2; None without one.
    """
    lowest = math.inf
    with open("/proc/self/cgroup") as membership:
        lines = membership.read().splitlines()
    for line in lines:
        hierarchy, controllers, path = line.split(":", 2)
        if hierarchy == "0" and controllers == "":
            base, files = "/sys/fs/cgroup", ("cpu.max",)
        elif "cpu" in controllers.split(","):
            base, files = f"/sys/fs/cgroup/{controllers}", ("cpu.cfs_quota_us", "cpu.cfs_period_us")
        else:
            continue
        parts = [p for p in path.split("/") if p]
        for depth in range(len(parts) + 1):
            directory = "/".join([base, *parts[:depth]])
            try:
                words = " ".join(open(f"{directory}/{name}").read() for name in files).split()
                quota, period = int(words[0]), int(words[1])
            except (OSError, ValueError, IndexError):
                continue  # no file at this level, or "max" / -1: no quota here
            if quota > 0 and period > 0:
                lowest = min(lowest, max(quota // period, 1))
    return None if lowest == math.inf else lowest


def default_thread_count(cpus):
    """What the pool falls back to for a process whose affinity mask is cpus."""
    quota = cgroup_cpu_quota()
    return len(cpus) if quota is None else min(len(cpus), quota)


# The clone system call by number, made to act as a plain fork: it runs no
# fork handler, as with the runtimes and sandboxes that fork that way.
CLONE_SYSCALL = {"x86_64": 56, "aarch64": 220}.get(os.uname().machine)
SIGCHLD = 17


def raw_fork():
    """fork() by the system call itself, bypassing the C library."""
    import ctypes

    syscall = ctypes.CDLL(None, use_errno=True).syscall
    syscall.restype = ctypes.c_long
    pid = syscall(ctypes.c_long(CLONE_SYSCALL), ctypes.c_long(SIGCHLD), *[ctypes.c_long(0)] * 4)
    if pid < 0:
        raise OSError(ctypes.get_errno(), "clone failed")
    return pid


class ForkedChild:
    """make() run in a child forked now (by fork, os.fork unless told); its
    JSON-able return value comes back through a pipe, so the parent is free to
    carry on meanwhile."""

    def __init__(self, make, fork=os.fork):
        self._read_end, write_end = os.pipe()
        with warnings.catch_warnings():
            # From 3.12 os.fork warns in a process with threads, as this one
            # has once the pool is built; the fork is the point of the test,
            # and the module is made for it.
            warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
            self.pid = fork()
        if self.pid == 0:
            status = 1
            try:
                os.close(self._read_end)
                with os.fdopen(write_end, "w") as out:
                    json.dump(make(), out)
                status = 0
            except BaseException:
                traceback.print_exc()
            finally:
                # No atexit handlers, no flushing of buffers copied from the
                # parent: the child leaves as it came.
                sys.stderr.flush()
                os._exit(status)
        os.close(write_end)

    def result(self, timeout):
        deadline = time.monotonic() + timeout
        received = b""
        while True:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self._read_end], [], [], max(left, 0))
            if not ready:
                self._kill(f"sent nothing for {timeout}s")
            chunk = os.read(self._read_end, 1 << 16)
            if not chunk:
                break
            received += chunk
        os.close(self._read_end)
        while True:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                self._kill(f"did not exit within {timeout}s")
            time.sleep(0.01)
        code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status)
        assert code == 0, f"forked child ended with exit code {code}"
        return json.loads(received)

    def _kill(self, why):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise AssertionError(f"forked child {why}: it hung")


def identifiers_of_one_process(_task):
    """A multiprocessing task: bulk and single identifiers made in the worker."""
    import zavrik

    made = texts(zavrik.n_with_cuid(2000, 24)) + [zavrik.with_cuid(24).result for _ in range(20)]
    return os.getpid(), made
