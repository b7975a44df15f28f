"""What was measured on: the processor, the CPUs this process may use, the
other CPythons here, and the commit of the tree. No imports from the rest of
bench/, so that the benchmark scripts beside it (abi3t.py) import it too."""

from __future__ import annotations

import os
import platform
import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for text in cpuinfo:
                if text.startswith("model name"):
                    return text.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def usable_cpus() -> int:
    return len(os.sched_getaffinity(0))


def thread_counts(cpus: int) -> list[int]:
    """1, 2, 4 ... below the CPU count, then the CPU count itself."""
    counts = []
    t = 1
    while t < cpus:
        counts.append(t)
        t *= 2
    counts.append(cpus)
    return counts


def find_python(version: str) -> str | None:
    """A working python<version>: pyenv's own first, then PATH (whose pyenv
    shims may name a version that is not selected)."""
    pyenv = Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv")) / "versions"
    candidates = sorted(pyenv.glob(f"{version}.*/bin/python{version}"), reverse=True)
    on_path = shutil.which(f"python{version}")
    for candidate in [*map(str, candidates), *([on_path] if on_path else [])]:
        if subprocess.run([candidate, "-c", ""], stderr=subprocess.DEVNULL).returncode == 0:
            return candidate
    return None


def git(*arguments: str) -> str:
    return subprocess.run(["git", "-C", str(ROOT), *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, check=True).stdout.strip()


def tree_state() -> tuple[str | None, bool]:
    """The commit checked out, and whether anything differs from it
    (tracked changes, or files git does not ignore and does not know)."""
    try:
        return git("rev-parse", "HEAD"), bool(git("status", "--porcelain"))
    except (OSError, subprocess.CalledProcessError):
        return None, True


def write_run_results(path: Path | str, title: str, command: str, facts: list[str], body: list[str]) -> None:
    """A script's results file: what ran and on what, its own facts, then its body.
    The commit is the tree's, with a note when it had local changes."""
    import datetime

    commit, changed = tree_state()
    load = os.getloadavg()
    header = [
        f"# {title}",
        "",
        f"`{command}`",
        "",
        f"- {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC; {cpu_model()}, "
        f"{os.cpu_count()} CPUs; load average after {load[0]:.1f}",
        f"- commit {commit or 'unknown'}{', with local changes' if changed else ''}; "
        f"CPython {platform.python_version()}",
        *[f"- {fact}" for fact in facts],
        "",
    ]
    Path(path).write_text("\n".join([*header, *body, ""]))
    print(f"wrote {path}")
