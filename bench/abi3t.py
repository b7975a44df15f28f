"""What the abi3t build costs on a CPython with the interpreter lock.

    python bench/abi3t.py [--root DIR] [--rounds R] [--smoke] [--output FILE]

The abi3t module (the stable ABI of free-threaded CPython 3.15) differs from
the abi3 one where the object header is opaque: its result objects come from
CPython's own allocator instead of the module's object arena, and each
SingleResult carries room for the longest identifier. Both are built here
from this tree against the same CPython 3.15 headers, with the same compiler
and flags, in the Debian unstable root that tests/run uses (made if missing;
needs root), and timed on that root's CPython 3.15.2 with the lock, where both
load. Each round runs one fresh process of each build in turn, and each
figure is the median of R rounds (7):

  one id         ns per `zavrik.with_cuid(24).result` (timeit)
  bulk           ns per id of `zavrik.n_with_cuid(10**6, 24)`, on one worker
  .result        ns per object of reading `.result` of that MultipleResult,
                 which makes 10**6 SingleResult objects
  list of str    ns per id of `[s.result for s in m.result]`, the making of m
                 included

The ratio is the abi3t build's time over the abi3 build's; the table goes to
bench/results/abi3t.md (or --output). --smoke runs tiny sizes once and writes
nothing unless given --output: it checks that the benchmark runs.
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))

from machine import cpu_model  # noqa: E402

BUILDS = ("abi3", "abi3t")

# One fresh process: ns of each figure, as JSON.
PROBE = r"""
import gc, json, sys, time, timeit
import zavrik
loops, count = int(sys.argv[1]), int(sys.argv[2])
figures = {}
timer = timeit.Timer("zavrik.with_cuid(24).result", globals={"zavrik": zavrik})
timer.timeit(number=max(1, loops // 10))
figures["one id"] = timer.timeit(number=loops) / loops * 1e9
gc.disable()
zavrik.n_with_cuid(count, 24)
start = time.perf_counter(); made = zavrik.n_with_cuid(count, 24)
figures["bulk"] = (time.perf_counter() - start) / count * 1e9
start = time.perf_counter(); objects = made.result
figures[".result"] = (time.perf_counter() - start) / count * 1e9
del objects
start = time.perf_counter(); texts = [s.result for s in zavrik.n_with_cuid(count, 24).result]
figures["list of str"] = (time.perf_counter() - start) / count * 1e9
assert len(set(texts)) == count
print(json.dumps(figures))
"""
UNITS = {"one id": "ns", "bulk": "ns/id", ".result": "ns/object", "list of str": "ns/id"}


def in_root(root: Path, binds: list[str], *command: str, capture: bool = False) -> str:
    done = subprocess.run([str(ROOT / "tools" / "unstable-root"), "run", str(root), *binds, "--", *command],
                          check=True, text=True, stdout=subprocess.PIPE if capture else None)
    return done.stdout if capture else ""


def build(root: Path, out: Path, abi3t: bool) -> Path:
    out.mkdir(parents=True, exist_ok=True)
    in_root(root, ["--ro", f"{ROOT}:/zavrik", "--bind", f"{out}:/build"], "sh", "-ec", f"""
        cmake -S /zavrik -B /build -G Ninja -DZAVRIK_ABI3T={'ON' if abi3t else 'OFF'} \
          -DZAVRIK_BUILD_MODULE=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
          -DPython_EXECUTABLE=/usr/bin/python3.15 >/dev/null
        cmake --build /build -j {os.cpu_count() or 2} --target zavrik >/dev/null
    """)
    found = sorted((out / "src" / "lib").glob("zavrik*.so"))
    if len(found) != 1:
        sys.exit(f"the {'abi3t' if abi3t else 'abi3'} build made {len(found)} modules in {out}")
    return found[0]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", type=Path, default=ROOT / "build" / "unstable-root")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--output", type=Path, default=None)
    arguments = parser.parse_args()
    loops, count = (2_000, 1_000) if arguments.smoke else (300_000, 1_000_000)
    rounds = 1 if arguments.smoke else arguments.rounds
    output = arguments.output or (None if arguments.smoke else ROOT / "bench" / "results" / "abi3t.md")

    made = subprocess.run([str(ROOT / "tools" / "unstable-root"), "make", str(arguments.root),
                           "g++", "cmake", "ninja-build"])
    if made.returncode != 0:
        return made.returncode
    work = ROOT / "build" / "bench-abi3t"
    modules = {name: build(arguments.root, work / name, name == "abi3t") for name in BUILDS}
    version = in_root(arguments.root, [], "python3.15", "-VV", capture=True).strip()

    runs: dict[str, dict[str, list[float]]] = {name: {} for name in BUILDS}
    for round_number in range(rounds):
        print(f"... round {round_number + 1} of {rounds}", file=sys.stderr)
        for name, module in modules.items():
            shown = in_root(arguments.root, ["--ro", f"{module.parent}:/site"],
                            "PYTHONPATH=/site", "ZAVRIK_NUM_THREADS=1", "python3.15", "-c", PROBE,
                            str(loops), str(count), capture=True)
            for figure, ns in json.loads(shown).items():
                runs[name].setdefault(figure, []).append(ns)
    medians = {name: {figure: statistics.median(values) for figure, values in by_figure.items()}
               for name, by_figure in runs.items()}

    lines = [
        "# The abi3t build beside the abi3 build, on CPython 3.15 with the lock",
        "",
        "`python bench/abi3t.py`",
        "",
        f"- {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC; {cpu_model()}, "
        f"{os.cpu_count()} CPUs; load average after {os.getloadavg()[0]:.1f}",
        f"- {version.splitlines()[0]}, Debian unstable root; both modules built there from "
        f"{subprocess.run(['git', '-C', str(ROOT), 'rev-parse', '--short', 'HEAD'], text=True, stdout=subprocess.PIPE).stdout.strip()}"
        f" with its g++, Release; median of {rounds} rounds of fresh processes, one worker",
        "",
        "| figure | abi3 | abi3t | abi3t / abi3 |",
        "|---|---|---|---|",
    ]
    for figure, unit in UNITS.items():
        old, new = medians["abi3"][figure], medians["abi3t"][figure]
        lines.append(f"| {figure} | {old:.1f} {unit} | {new:.1f} {unit} | {new / old:.2f} |")
    table = "\n".join(lines) + "\n"
    print(table)
    if output is not None:
        output.write_text(table)
        print(f"wrote {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
