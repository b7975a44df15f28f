"""Portable wheel: ns per `with_cuid(24).result` and per id of
`n_with_cuid(10**6, 24)` on one worker, with the portable manylinux wheel
(made by tools/build-wheels) beside the zavrik this environment has, each in
fresh processes taken in turn."""

from __future__ import annotations

import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from .machine import ROOT
from .measure import LEN, Context, progress
from .report import Row, Section, ratio, verdict

NAME = "portable"
NEEDS: list[str] = []

# One repeat in a fresh process: the single-id and the one-worker bulk figure.
PROBE = r"""
import gc, json, sys, time, timeit
import zavrik
loops, count = int(sys.argv[1]), int(sys.argv[2])
timer = timeit.Timer("zavrik.with_cuid(24).result", globals={"zavrik": zavrik})
timer.timeit(number=min(loops, 1000))
single = timer.timeit(number=loops) / loops * 1e9
zavrik.n_with_cuid(1000, 24)
gc.disable()
start = time.perf_counter()
made = zavrik.n_with_cuid(count, 24)
bulk = (time.perf_counter() - start) / count * 1e9
print(json.dumps({"single": single, "bulk": bulk, "file": zavrik.__file__}))
"""


def default_portable_wheel() -> Path | None:
    if os.environ.get("ZAVRIK_BENCH_PORTABLE_WHEEL"):
        return Path(os.environ["ZAVRIK_BENCH_PORTABLE_WHEEL"])
    machine = platform.machine()
    found = sorted((ROOT / "dist").glob(f"zavrik-*-cp38-abi3-*manylinux_*_{machine}.whl"))
    return found[-1] if found else None


def measure(context: Context) -> dict[str, float | None]:
    """This build and the portable wheel, each measured in fresh processes of
    the same interpreter, one of each per round; the wheel is unpacked and
    put first on the path."""
    sizes, wheel = context.sizes, context.portable_wheel or default_portable_wheel()
    figures: dict[str, float | None] = dict.fromkeys(
        ["local single", "local bulk", "portable single", "portable bulk"])
    if wheel is None:
        progress("portable wheel: none in dist/ (tools/build-wheels makes it), n/a")
        return figures
    loops = sizes.single_loops or 200_000
    with tempfile.TemporaryDirectory(prefix="zavrik-portable-") as unpacked:
        shutil.unpack_archive(str(wheel), unpacked, format="zip")
        base = {k: v for k, v in os.environ.items() if not k.startswith("ZAVRIK_")}
        base["ZAVRIK_NUM_THREADS"] = "1"
        environments = {
            "local": base,
            "portable": dict(base, PYTHONPATH=os.pathsep.join(filter(None, [unpacked, base.get("PYTHONPATH")]))),
        }

        def probe(which: str) -> dict:
            done = subprocess.run([sys.executable, "-c", PROBE, str(loops), str(sizes.bulk)],
                                  env=environments[which], stdout=subprocess.PIPE, text=True, check=True)
            result = json.loads(done.stdout)
            if (which == "portable") != result["file"].startswith(unpacked):
                raise SystemExit(f"bench: the {which} probe imported {result['file']}")
            return result

        progress(f"portable wheel {wheel.name} beside this build")
        runs: dict[str, list[float]] = {label: [] for label in figures}
        for _ in range(sizes.repeats):
            for which in environments:
                result = probe(which)
                runs[f"{which} single"].append(result["single"])
                runs[f"{which} bulk"].append(result["bulk"])
    return {label: statistics.median(values) for label, values in runs.items()}


def sections(portable: dict[str, float | None], context: Context) -> list[Section]:
    section = Section("portable manylinux wheel beside this build, fresh processes", "÷ this build")
    for path, name in (("single", f"with_cuid({LEN}).result"),
                       ("bulk", f"n_with_cuid({context.sizes.bulk}, {LEN}), 1 worker, per id")):
        value, local = portable[f"portable {path}"], portable[f"local {path}"]
        section.rows.append(Row(f"this build: {name}", local, "ns/id", ratio(local, local)))
        section.rows.append(Row(f"portable wheel: {name}", value, "ns/id", ratio(value, local),
                                "≤ 1.10", verdict(ratio(value, local), lambda r: r <= 1.10)))
    return [section]
