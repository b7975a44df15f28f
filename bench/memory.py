"""Memory: bytes per id held by a MultipleResult of 10**7 ids of len 24, the
growth of the resident set (/proc/self/statm) around making it in a fresh
process, divided by the count, with nothing subtracted (the pool's first
start is included, a small share at this size)."""

from __future__ import annotations

import json
import subprocess
import sys

from .measure import LEN, Context, progress
from .report import Row, Section, verdict

NAME = "memory"
NEEDS: list[str] = []

PROBE = """
import json, os, sys
import zavrik

page = os.sysconf("SC_PAGE_SIZE")
def rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * page

count, length = int(sys.argv[1]), int(sys.argv[2])
before = rss()
held = zavrik.n_with_cuid(count, length)
after = rss()
print(json.dumps({"before": before, "after": after, "count": count}))
"""


def measure(context: Context) -> float:
    count = context.sizes.memory
    progress(f"memory: MultipleResult of {count} ids in a fresh process")
    done = subprocess.run([sys.executable, "-c", PROBE, str(count), str(LEN)],
                          stdout=subprocess.PIPE, text=True, check=True)
    probe = json.loads(done.stdout)
    return (probe["after"] - probe["before"]) / probe["count"]


def sections(memory: float, context: Context) -> list[Section]:
    section = Section(f"memory, MultipleResult of {context.sizes.memory} ids of len {LEN}", "")
    section.rows.append(Row("RSS growth per id held", memory, "bytes/id", None,
                            "≤ 40", verdict(memory, lambda b: b <= 40)))
    return [section]
