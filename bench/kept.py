"""Kept ids by pattern of lengths: ns per `with_cuid(L).result` when a thread
asks for one len (24), two in turn (24, 10), three (24, 10, 16) and five
(24, 10, 16, 12, 20), each statement 30 calls long so that timeit's loop
costs every pattern the same, in a fresh process per round; beside each, the
same pattern with every id made on its own (ZAVRIK_CPU_PATH=bmi, in its own
fresh processes in the same rounds)."""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys

from .measure import Context, progress
from .report import Row, Section, ratio, verdict

NAME = "kept"
NEEDS: list[str] = []

# The lengths a thread asks for, in turn. Each statement holds CALLS calls, a
# multiple of every pattern's length, so that timeit's loop costs every
# pattern the same per call.
PATTERNS = {"24 alone": [24], "24, 10 in turn": [24, 10], "24, 10, 16 in turn": [24, 10, 16],
            "24, 10, 16, 12, 20 in turn": [24, 10, 16, 12, 20]}
CALLS = 30

# One repeat in a fresh process: ns per call of each pattern, in turn.
PROBE = r"""
import json, sys, timeit
import zavrik
loops, patterns, count = int(sys.argv[1]), json.loads(sys.argv[2]), int(sys.argv[3])
figures = {}
for name, lens in patterns.items():
    calls = [lens[i % len(lens)] for i in range(count)]
    timer = timeit.Timer("; ".join(f"zavrik.with_cuid({n}).result" for n in calls),
                         globals={"zavrik": zavrik})
    number = max(1, loops // len(calls))
    timer.timeit(number=max(1, number // 10))
    figures[name] = timer.timeit(number=number) / (number * len(calls)) * 1e9
print(json.dumps(figures))
"""


def measure(context: Context) -> dict[str, dict[str, float | None]]:
    """ns per with_cuid(L).result for each pattern of lengths, with single
    ids made in fours as this CPU has it ("kept") and with each id made on
    its own ("single": ZAVRIK_CPU_PATH=bmi, the best path without four-way
    digests), one fresh process of each per round."""
    base = {k: v for k, v in os.environ.items() if not k.startswith("ZAVRIK_")}
    environments = {"kept": base, "single": dict(base, ZAVRIK_CPU_PATH="bmi")}
    loops = context.sizes.single_loops or 300_000
    runs: dict[str, dict[str, list[float]]] = {which: {name: [] for name in PATTERNS}
                                               for which in environments}
    progress("kept ids: " + ", ".join(PATTERNS) + "; in fours and each on its own")
    for _ in range(context.sizes.repeats):
        for which, env in environments.items():
            done = subprocess.run([sys.executable, "-c", PROBE, str(loops), json.dumps(PATTERNS), str(CALLS)],
                                  env=env, stdout=subprocess.PIPE, text=True, check=True)
            for name, ns in json.loads(done.stdout).items():
                runs[which][name].append(ns)
    return {which: {name: statistics.median(values) for name, values in by_name.items()}
            for which, by_name in runs.items()}


def sections(kept: dict[str, dict[str, float | None]], context: Context) -> list[Section]:
    section = Section("with_cuid(L).result by the lengths a thread asks for in turn, fresh processes",
                      "as named")
    one = kept["kept"]["24 alone"]
    for name in PATTERNS:
        value = kept["kept"][name]
        if name == "24 alone":
            section.rows.append(Row(f"L = {name}", value, "ns/id", 1.0))
        else:
            row = Row(f"L = {name} ÷ 24 alone", value, "ns/id", ratio(value, one))
            if len(PATTERNS[name]) <= 3:
                row.target, row.status = "≤ 1.25", verdict(row.ratio, lambda r: r <= 1.25)
            section.rows.append(row)
    # No pattern may cost more than making each of its ids on its own.
    for name in PATTERNS:
        single = kept["single"][name]
        section.rows.append(Row(f"each id on its own (bmi), L = {name}: in fours ÷ this", single,
                                "ns/id", ratio(kept["kept"][name], single), "≤ 1.03",
                                verdict(ratio(kept["kept"][name], single), lambda r: r <= 1.03)))
    return [section]
