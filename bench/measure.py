"""How every Python figure is taken: the sizes, the candidates that make one
id as a str, timeit loops and single evaluations, and rounds of them."""

from __future__ import annotations

import gc
import importlib
import statistics
import sys
import time
import timeit
from dataclasses import dataclass
from pathlib import Path

from .machine import thread_counts, usable_cpus

LEN = 24


@dataclass
class Sizes:
    bulk: int  # ids per bulk list
    memory: int  # ids held by the MultipleResult whose memory is measured
    repeats: int
    single_loops: int | None  # None: as many as timeit's autorange picks
    native_min_time: float  # seconds, Google Benchmark's --benchmark_min_time
    fill_ids: int  # ids per iteration of the native fill
    threads: list[int]


def sizes_for(smoke: bool, repeats: int | None) -> Sizes:
    if smoke:
        return Sizes(bulk=10**3, memory=10**4, repeats=repeats or 1, single_loops=1000,
                     native_min_time=0.001, fill_ids=10**4, threads=[1, 2])
    return Sizes(bulk=10**6, memory=10**7, repeats=repeats or 7, single_loops=None,
                 native_min_time=0.2, fill_ids=2 * 10**6, threads=thread_counts(usable_cpus()))


def progress(message: str) -> None:
    print(f"... {message}", file=sys.stderr, flush=True)


@dataclass
class Candidate:
    label: str
    module: str  # imported by the setup; a peer whose import fails is n/a
    expression: str  # makes one id as a str


ZAVRIK_SINGLE = Candidate("zavrik.with_cuid(24).result", "zavrik", f"zavrik.with_cuid({LEN}).result")
PEERS = [
    Candidate("str(uuid.uuid4())", "uuid", "str(uuid.uuid4())"),
    Candidate("secrets.token_hex(12)", "secrets", "secrets.token_hex(12)"),
    Candidate("str(uuid_utils.uuid4())", "uuid_utils", "str(uuid_utils.uuid4())"),
    Candidate("str(ulid.ULID())", "ulid", "str(ulid.ULID())"),
    Candidate("nanoid.generate()", "nanoid", "nanoid.generate()"),
]
# What the benchmark's own environment needs for the peers above.
PEER_PACKAGES = ["uuid-utils", "python-ulid", "nanoid"]

ZAVRIK_LIST = f"[s.result for s in zavrik.n_with_cuid(N, {LEN}).result]"

_namespaces: dict = {}


def namespace_for(candidate: Candidate) -> dict | None:
    """The globals the candidate's statements run in, or None when it cannot
    make an id here (not installed, or a different package under that name)."""
    if candidate.label not in _namespaces:
        _namespaces[candidate.label] = _try_namespace(candidate)
    namespace = _namespaces[candidate.label]
    return None if namespace is None else dict(namespace)


def _try_namespace(candidate: Candidate) -> dict | None:
    try:
        namespace = {candidate.module: importlib.import_module(candidate.module)}
        value = eval(candidate.expression, namespace)
    except Exception as error:  # noqa: BLE001 - any failure makes the peer n/a
        progress(f"{candidate.label}: n/a ({type(error).__name__}: {error})")
        return None
    if not isinstance(value, str):
        progress(f"{candidate.label}: n/a (gives {type(value).__name__}, not str)")
        return None
    return namespace


def in_rounds(measures: dict, repeats: int) -> dict[str, float]:
    """Median of each measure's repeats, the measures taken in turn.

    One repeat of every measure makes a round. On a machine whose speed
    drifts (a shared host, a busy neighbour) the drift then falls on all of
    them alike instead of on whichever ran during it, and the ratios hold."""
    runs: dict[str, list[float]] = {label: [] for label in measures}
    for round_number in range(repeats):
        progress(f"round {round_number + 1} of {repeats}")
        for label, measure in measures.items():
            runs[label].append(measure())
    return {label: statistics.median(values) for label, values in runs.items()}


def single_measure(namespace: dict, expression: str, sizes: Sizes):
    """ns per evaluation of one repeat of timeit's compiled loop."""
    timer = timeit.Timer(expression, globals=namespace)
    loops = sizes.single_loops
    if loops is None:
        loops, _ = timer.autorange()  # at least 0.2 s per repeat
    return lambda: timer.timeit(number=loops) / loops * 1e9


def bulk_measure(namespace: dict, expression: str, per: int):
    """ns per item of evaluating the expression once.

    The collector is off while the clock runs, as timeit has it; the value
    made is released after the clock stops, so freeing what a caller keeps is
    not counted for anyone, while the temporaries an expression makes and
    drops on its way are."""
    function = eval(f"lambda: {expression}", namespace)

    def measure() -> float:
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            value = function()
            stop = time.perf_counter()
        finally:
            gc.enable()
        del value
        return (stop - start) / per * 1e9

    # Once at a small size first: imports, the worker pool and per-thread
    # state are made outside the clock.
    full = namespace.get("N")
    namespace["N"] = min(full or 1000, 1000)
    function()
    namespace["N"] = full
    return measure


@dataclass
class Context:
    """What every section of one run shares."""

    sizes: Sizes
    smoke: bool
    build_dir: Path
    wheel: Path | None  # the wheel measured, installed in this environment
    portable_wheel: Path | None
    native: bool  # whether to build and run native_bench
    zavrik: dict  # the globals of zavrik's statements
