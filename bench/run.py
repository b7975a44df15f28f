"""Benchmarks of zavrik against its peers, measured side by side in one run.

    python bench/run.py [--smoke] [--no-install] [--install] [--repeats N]
                        [--results-dir DIR] [--build-dir DIR] [--no-native]
                        [--wheel WHEEL] [--no-other-pythons] [--local-changes]
                        [--portable-wheel WHEEL]
    python bench/run.py --scale [options of bench/scale.py]

Prints one table and writes results.md and plot.png into the results
directory. Every figure is the median of several repeats, and every ratio is
taken against a figure measured in the same run, so the ratios carry over
from one machine to another better than the figures do.

  1. single ids     ns per `zavrik.with_cuid(24).result` beside str(uuid.uuid4()),
                    secrets.token_hex(12), str(uuid_utils.uuid4()),
                    str(ulid.ULID()) and nanoid.generate(), with timeit; beside
                    them the floor (an empty C call of the same convention and
                    a 24-character str read from its result, bench/floor.c)
                    and hashlib.sha3_512 of 70 bytes.
  2. bulk           ns per id of a list of 10**6 texts from
                    zavrik.n_with_cuid(10**6, 24) and from each peer; of
                    n_with_cuid alone; and ns per object of building the
                    .result list of a MultipleResult; the floor of both.
  3. native floor   ns per native cuid_into(24) on one thread and per id of a
                    one-worker bulk fill, beside one SHA3-512 of 70 bytes by
                    OpenSSL and by the project's own code (bench/native_bench).
  3b. Keccak       ns and time-stamp-counter cycles per call of each processor
                    path's 4-way and single Keccak-f[1600] kernel.
  4. scaling        native ids per second on T = 1, 2, 4 ... workers up to the
                    CPUs this process may use, and efficiency
                    rate(T) / (T * rate(1)).
  5. memory         bytes per id held by a MultipleResult of 10**7 ids of len 24:
                    the RSS growth of a fresh process around making it.
  6. other CPythons the single-id and bulk-list ratios against uuid4 on the
                    CPythons 3.8 and 3.13, where found, each in
                    a virtual environment under the build directory with the
                    same wheel.
  7. portable wheel ns per `with_cuid(24).result` and per id of
                    `n_with_cuid(10**6, 24)` on one worker, with the portable
                    manylinux wheel (tools/build-wheels) beside the zavrik
                    this interpreter imports, each in fresh processes taken
                    in turn.
  8. Arrow hand-over ns per id of pa.array(zavrik.n_with_cuid(10**6, 24))
                    and of pl.Series of it, beside the uuid4 list of section 2
                    measured again in the same rounds; and the routes to a
                    plain list of str: the .result list against
                    pa.array(m).to_pylist() and pl.Series(m).to_list().
  9. kept ids      ns per `with_cuid(L).result` when a thread asks for one len
                    (24), two or three in turn (24, 10 / 24, 10, 16) and five
                    in turn, beside the same patterns with each id made on its
                    own (ZAVRIK_CPU_PATH=bmi), each in fresh processes taken in
                    turn.

A full run builds the wheel of this tree and installs it before it measures
anything, and refuses to start on a tree with local changes (commit first, or
pass --local-changes, which the results then say), so that the results name
the exact commit they measured.

The targets beside the figures are informational: a MISS never fails the run.

Options:
  --smoke          tiny sizes and one repeat, the native benchmark at minimal
                   time on T = 1 and 2 only, results into a temporary directory
                   that is removed afterwards, nothing installed unless
                   --install is given. Checks that the benchmarks run; the
                   figures mean nothing.
  --no-install     do not pip-install the peers and matplotlib into the running
                   interpreter's environment (a full run installs them).
  --install        install them even with --smoke.
  --repeats N      repeats per figure (default 7; 1 with --smoke).
  --results-dir D  where results.md and plot.png go (default bench/results).
  --build-dir D    CMake build directory of the native benchmark (default
                   build/bench, or build/bench-smoke with --smoke).
  --no-native      skip building and running the native benchmark; its rows
                   show n/a.
  --wheel W        measure this zavrik wheel instead of building one from the
                   tree (it is installed into the other CPythons' environments,
                   and into this one unless --no-install).
  --no-other-pythons  skip section 6.
  --local-changes  measure a tree with local changes all the same (the results
                   say so).
  --portable-wheel W  the wheel of section 7 (default: the one that
                   ZAVRIK_BENCH_PORTABLE_WHEEL names, else the manylinux wheel
                   of this machine in dist/; without one the section shows n/a).

A peer that cannot be imported is shown as n/a. The plot is skipped when
matplotlib is missing.
"""

from __future__ import annotations

import argparse
import datetime
import gc
import importlib
import json
import os
import platform
import shutil
import statistics
import sysconfig
import subprocess
import sys
import tempfile
import time
import timeit
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LEN = 24
PEER_PACKAGES = ["uuid-utils", "python-ulid", "nanoid", "matplotlib"]


@dataclass
class Sizes:
    bulk: int  # ids per bulk list
    memory: int  # ids held by the MultipleResult whose memory is measured
    repeats: int
    single_loops: int | None  # None: as many as timeit's autorange picks
    native_min_time: float  # seconds, Google Benchmark's --benchmark_min_time
    fill_ids: int  # ids per iteration of the native fill
    threads: list[int]


def thread_counts(cpus: int) -> list[int]:
    """1, 2, 4 ... below the CPU count, then the CPU count itself."""
    counts = []
    t = 1
    while t < cpus:
        counts.append(t)
        t *= 2
    counts.append(cpus)
    return counts


def usable_cpus() -> int:
    return len(os.sched_getaffinity(0))


def sizes_for(smoke: bool, repeats: int | None) -> Sizes:
    if smoke:
        return Sizes(bulk=10**3, memory=10**4, repeats=repeats or 1, single_loops=1000,
                     native_min_time=0.001, fill_ids=10**4, threads=[1, 2])
    return Sizes(bulk=10**6, memory=10**7, repeats=repeats or 7, single_loops=None,
                 native_min_time=0.2, fill_ids=2 * 10**6, threads=thread_counts(usable_cpus()))


def progress(message: str) -> None:
    print(f"... {message}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------- candidates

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


def install_peers() -> None:
    progress("installing " + " ".join(PEER_PACKAGES))
    command = [sys.executable, "-m", "pip", "install", "-q", *PEER_PACKAGES]
    if subprocess.run(command).returncode != 0:
        progress("pip failed; the peers it could not install are shown as n/a")
    importlib.invalidate_caches()


# ---------------------------------------------------------------- rounds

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


# ---------------------------------------------------------------- 1. single ids

def single_measure(namespace: dict, expression: str, sizes: Sizes):
    """ns per evaluation of one repeat of timeit's compiled loop."""
    timer = timeit.Timer(expression, globals=namespace)
    loops = sizes.single_loops
    if loops is None:
        loops, _ = timer.autorange()  # at least 0.2 s per repeat
    return lambda: timer.timeit(number=loops) / loops * 1e9


def bench_single(sizes: Sizes, zavrik_namespace: dict) -> dict[str, float | None]:
    figures: dict[str, float | None] = {}
    measures = {}
    for candidate in [ZAVRIK_SINGLE, *PEERS, *REFERENCES]:
        namespace = zavrik_namespace if candidate is ZAVRIK_SINGLE else namespace_for(candidate)
        figures[candidate.label] = None
        if namespace is not None:
            measures[candidate.label] = single_measure(namespace, candidate.expression, sizes)
    progress("single ids: " + ", ".join(measures))
    figures.update(in_rounds(measures, sizes.repeats))
    return figures


# ---------------------------------------------------------------- 2. bulk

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


ZAVRIK_LIST = f"[s.result for s in zavrik.n_with_cuid(N, {LEN}).result]"
ZAVRIK_ALONE = f"zavrik.n_with_cuid(N, {LEN})"
ZAVRIK_BUILD = "held.result"


def bench_bulk(sizes: Sizes, zavrik_namespace: dict) -> dict[str, float | None]:
    n = sizes.bulk
    figures: dict[str, float | None] = {}
    measures = {}
    measures["zavrik list"] = bulk_measure(dict(zavrik_namespace, N=n), ZAVRIK_LIST, n)
    for candidate in PEERS:
        peer_namespace = namespace_for(candidate)
        figures[candidate.label] = None
        if peer_namespace is not None:
            expression = f"[{candidate.expression} for _ in range(N)]"
            measures[candidate.label] = bulk_measure(dict(peer_namespace, N=n), expression, n)
    measures["n_with_cuid alone"] = bulk_measure(dict(zavrik_namespace, N=n), ZAVRIK_ALONE, n)
    held = zavrik_namespace["zavrik"].n_with_cuid(n, LEN)
    measures["build .result"] = bulk_measure(dict(zavrik_namespace, held=held), ZAVRIK_BUILD, n)
    measures.update(floor_bulk_measures(n))
    progress(f"bulk, {n} ids: " + ", ".join(measures))
    figures.update(in_rounds(measures, sizes.repeats))
    return figures


# ---------------------------------------------------------------- 8. Arrow hand-over

UUID4_LIST = "[str(uuid.uuid4()) for _ in range(N)]"
ARROW_MEASURES = {
    # label: (module it needs, expression)
    "uuid4 list": ("uuid", UUID4_LIST),
    "pa.array": ("pyarrow", f"pa.array(zavrik.n_with_cuid(N, {LEN}))"),
    "pl.Series": ("polars", f"pl.Series(zavrik.n_with_cuid(N, {LEN}))"),
    "list by .result": ("zavrik", f"[s.result for s in zavrik.n_with_cuid(N, {LEN}).result]"),
    "list by pyarrow": ("pyarrow", f"pa.array(zavrik.n_with_cuid(N, {LEN})).to_pylist()"),
    "list by polars": ("polars", f"pl.Series(zavrik.n_with_cuid(N, {LEN})).to_list()"),
}


def bench_arrow(sizes: Sizes, zavrik_namespace: dict) -> dict[str, float | None]:
    n = sizes.bulk
    modules = {}
    for module, alias in (("uuid", "uuid"), ("pyarrow", "pa"), ("polars", "pl")):
        try:
            modules[module] = (alias, importlib.import_module(module))
        except ImportError as error:
            progress(f"{module}: n/a ({error})")
    figures: dict[str, float | None] = {label: None for label in ARROW_MEASURES}
    measures = {}
    for label, (module, expression) in ARROW_MEASURES.items():
        if module != "zavrik" and module not in modules:
            continue
        namespace = dict(zavrik_namespace, N=n, **{alias: value for alias, value in modules.values()})
        measures[label] = bulk_measure(namespace, expression, n)
    progress(f"Arrow hand-over, {n} ids: " + ", ".join(measures))
    figures.update(in_rounds(measures, sizes.repeats))
    return figures


def arrow_section(arrow: dict[str, float | None], sizes: Sizes) -> Section:
    n = sizes.bulk
    uuid4 = arrow["uuid4 list"]
    section = Section(f"8. Arrow hand-over, {n} ids of len {LEN}", "uuid4 list ÷ this")
    section.rows.append(Row(UUID4_LIST.replace("N", str(n)), uuid4, "ns/id", ratio(uuid4, uuid4)))
    for label, (_, expression) in ARROW_MEASURES.items():
        if label == "uuid4 list":
            continue
        value = arrow[label]
        row = Row(expression.replace("N", str(n)), value, "ns/id", ratio(uuid4, value))
        if label == "pa.array":
            row.target, row.status = "≥ 75", verdict(row.ratio, lambda r: r >= 75)
        section.rows.append(row)
    return section


# ---------------------------------------------------------------- 3, 4. native

def build_native(build_dir: Path) -> Path:
    cmake = shutil.which("cmake")
    if cmake is None:
        raise SystemExit("run.py: the native benchmark needs cmake on PATH (or pass --no-native)")
    configure = [cmake, "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                 "-DZAVRIK_BUILD_BENCH=ON", "-DZAVRIK_BUILD_MODULE=OFF", "-DBUILD_TESTING=OFF"]
    # A directory configured once keeps its generator; a fresh one takes
    # Ninja when there is one.
    if not (build_dir / "CMakeCache.txt").exists() and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    build = [cmake, "--build", str(build_dir), "--target", "native_bench", "-j", str(os.cpu_count() or 2)]
    for step in (configure, build):
        progress(" ".join(step))
        done = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            sys.stderr.write(done.stdout)
            raise SystemExit("run.py: the native benchmark did not build (pass --no-native to skip it)")
    return build_dir / "bench" / "native_bench"


NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def run_native(binary: Path, sizes: Sizes) -> dict[str, float]:
    """Median wall ns per iteration of every native benchmark, by name."""
    command = [str(binary), "--benchmark_format=json",
               f"--benchmark_repetitions={sizes.repeats}",
               # The repetitions of all benchmarks in random order: the same
               # defence against drift as the rounds of the Python figures.
               "--benchmark_enable_random_interleaving=true",
               f"--benchmark_min_time={sizes.native_min_time}",
               "--threads=" + ",".join(map(str, sizes.threads)),
               f"--fill_ids={sizes.fill_ids}"]
    progress(" ".join(command))
    done = subprocess.run(command, stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise SystemExit(f"run.py: {binary.name} failed with status {done.returncode}")
    runs: dict[str, list[float]] = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        if entry.get("run_type", "iteration") != "iteration":
            continue  # our own median below, also for a single repeat
        if "error_occurred" in entry and entry["error_occurred"]:
            progress(f"{entry['name']}: {entry.get('error_message', 'failed')}")
            continue
        # Google Benchmark appends "/real_time" to the names of the
        # benchmarks timed by the wall clock.
        name = entry.get("run_name", entry["name"])
        if name.endswith("/real_time"):
            name = name[: -len("/real_time")]
        runs.setdefault(name, []).append(entry["real_time"] * NS_PER_UNIT[entry["time_unit"]])
        if "cycles" in entry:
            runs.setdefault(name + " cycles", []).append(entry["cycles"])
    return {name: statistics.median(times) for name, times in runs.items()}


def native_figures(per_iteration: dict[str, float], sizes: Sizes) -> dict[str, float | None]:
    def fill(t: int) -> float | None:
        ns = per_iteration.get(f"fill/threads:{t}")
        return None if ns is None else ns / sizes.fill_ids

    figures = {
        "single": per_iteration.get("single/cuid_into"),
        "bulk one worker": fill(1),
        "openssl": per_iteration.get("sha3_512/openssl"),
        "sha3 zavrik": per_iteration.get("sha3_512/zavrik"),
    }
    figures.update(keccak_figures(per_iteration))
    for t in sizes.threads:
        figures[f"fill {t}"] = fill(t)
        ns = per_iteration.get(f"alone/threads:{t}")
        figures[f"alone {t}"] = None if ns is None else ns / sizes.fill_ids
    return figures


# ------------------------------------------------------- 3b. Keccak kernels

# The kernels of each processor path this machine has, as native_bench names
# them: keccak_x4/<path> (four states) and keccak/<path> (one).
KECCAK_PATHS = ("portable", "bmi", "avx2", "avx512")


def keccak_figures(per_iteration: dict[str, float]) -> dict[str, float | None]:
    figures: dict[str, float | None] = {}
    for path in KECCAK_PATHS:
        for kind in ("keccak_x4", "keccak"):
            figures[f"{kind}/{path}"] = per_iteration.get(f"{kind}/{path}")
            figures[f"{kind}/{path} cycles"] = per_iteration.get(f"{kind}/{path} cycles")
    return figures


def keccak_section(native: dict) -> Section:
    """Each path's 4-way permutation beside four of its single ones; the
    best figures found elsewhere for the same operation are in README.md."""
    section = Section("3b. Keccak-f[1600] kernels, per call (cycles: time-stamp counter)",
                      "÷ 4 single")
    for path in KECCAK_PATHS:
        x4, single = native.get(f"keccak_x4/{path}"), native.get(f"keccak/{path}")
        if x4 is None:
            continue  # a path this processor lacks
        cycles = native.get(f"keccak_x4/{path} cycles")
        label = f"4-way, {path}" + ("" if cycles is None else f" ({cycles:.0f} cycles)")
        section.rows.append(Row(label, x4, "ns", ratio(x4, None if single is None else 4 * single)))
        section.rows.append(Row(f"single, {path}", single, "ns", None))
    return section


# ---------------------------------------------------------------- 5. memory

MEMORY_PROBE = """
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


def bench_memory(sizes: Sizes) -> float:
    """Bytes per id: the whole RSS growth around the first bulk call of a
    fresh process (the pool's start included), divided by the count."""
    progress(f"memory: MultipleResult of {sizes.memory} ids in a fresh process")
    done = subprocess.run([sys.executable, "-c", MEMORY_PROBE, str(sizes.memory), str(LEN)],
                          stdout=subprocess.PIPE, text=True, check=True)
    probe = json.loads(done.stdout)
    return (probe["after"] - probe["before"]) / probe["count"]


# ---------------------------------------------------------------- the floor and the stdlib digest

# What any module must spend from Python, whatever it makes: bench/floor.c,
# an empty function of with_cuid's calling convention whose result hands out
# a new 24-character str, and a list of such results built in C. Beside it
# the digest a user could write instead, over the 70 bytes that one id of
# len 24 hashes (the message of bench/native_bench).
FLOOR_SOURCE = ROOT / "bench" / "floor.c"
FLOOR_MODULE = "_zavrik_floor"
MESSAGE_70 = bytes(ord("a") + i % 26 for i in range(70))

FLOOR_SINGLE = Candidate(f"floor: {FLOOR_MODULE}.one({LEN}).result", FLOOR_MODULE,
                         f"{FLOOR_MODULE}.one({LEN}).result")
SHA3_SINGLE = Candidate("hashlib.sha3_512(70 bytes).hexdigest()", "hashlib",
                        f"hashlib.sha3_512({MESSAGE_70!r}).hexdigest()")
REFERENCES = [FLOOR_SINGLE, SHA3_SINGLE]
FLOOR_LIST = f"[s.result for s in {FLOOR_MODULE}.many(N, {LEN})]"
FLOOR_BUILD = f"{FLOOR_MODULE}.many(N, {LEN})"


def build_floor(build_dir: Path) -> None:
    """Compiles bench/floor.c into build_dir/floor against CPython 3.8's
    stable ABI, as the module is, and puts it on sys.path. Without a C
    compiler or the CPython headers its rows are n/a."""
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    include = sysconfig.get_paths().get("include")
    if compiler is None or include is None or not (Path(include) / "Python.h").exists():
        progress("floor: no C compiler or no Python.h; its rows are n/a")
        return
    out = build_dir / "floor"
    out.mkdir(parents=True, exist_ok=True)
    target = out / f"{FLOOR_MODULE}.abi3.so"
    command = [compiler, "-O2", "-shared", "-fPIC", "-I", include, str(FLOOR_SOURCE), "-o", str(target)]
    progress(" ".join(command))
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stdout)
        progress("floor: did not build; its rows are n/a")
        return
    sys.path.insert(0, str(out))
    importlib.invalidate_caches()


def floor_bulk_measures(n: int) -> dict:
    namespace = namespace_for(FLOOR_SINGLE)
    if namespace is None:
        return {}
    return {"floor list": bulk_measure(dict(namespace, N=n), FLOOR_LIST, n),
            "floor build": bulk_measure(dict(namespace, N=n), FLOOR_BUILD, n)}


def floor_bulk_rows(bulk, sizes: Sizes, listed: float | None) -> list[Row]:
    floor_list, floor_build = bulk.get("floor list"), bulk.get("floor build")
    return [Row("floor: " + FLOOR_LIST.replace("N", str(sizes.bulk)), floor_list, "ns/id",
                ratio(floor_list, listed)),
            Row("floor of .result: " + FLOOR_BUILD.replace("N", str(sizes.bulk)), floor_build,
                "ns/object", ratio(floor_build, listed))]


# ---------------------------------------------------------------- 6. other CPythons

OTHER_PYTHONS = ["3.8", "3.13"]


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


def measure_ratios(sizes: Sizes) -> dict:
    """The single-id and bulk-list figures of zavrik and uuid4 alone, in
    rounds as above: what --ratios-json prints for another CPython."""
    uuid4 = PEERS[0]
    namespace = {"zavrik": importlib.import_module("zavrik")}
    single = in_rounds({"zavrik": single_measure(namespace, ZAVRIK_SINGLE.expression, sizes),
                        "uuid4": single_measure(namespace_for(uuid4), uuid4.expression, sizes)},
                       sizes.repeats)
    n = sizes.bulk
    bulk = in_rounds({"zavrik": bulk_measure(dict(namespace, N=n), ZAVRIK_LIST, n),
                      "uuid4": bulk_measure(dict(namespace_for(uuid4), N=n),
                                            f"[{uuid4.expression} for _ in range(N)]", n)},
                     sizes.repeats)
    return {"python": platform.python_version(), "single": single, "bulk": bulk}


def bench_other_pythons(sizes: Sizes, wheel: Path | None, build_dir: Path,
                        smoke: bool) -> dict[str, dict | None]:
    """Per version: what measure_ratios gave there with the same wheel, or
    None when that CPython is not here."""
    figures: dict[str, dict | None] = {}
    for version in OTHER_PYTHONS:
        figures[version] = None
        interpreter = find_python(version)
        if interpreter is None or wheel is None:
            progress(f"CPython {version}: n/a ({'not found' if interpreter is None else 'no wheel'})")
            continue
        venv = build_dir / f"venv-{version}"
        python = venv / "bin" / "python"
        if not python.exists():
            subprocess.run([interpreter, "-m", "venv", str(venv)], check=True)
        subprocess.run([str(python), "-m", "pip", "install", "-q", "--force-reinstall", "--no-deps",
                        str(wheel)], check=True)
        command = [str(python), str(Path(__file__).resolve()), "--ratios-json",
                   f"--repeats={sizes.repeats}", *(["--smoke"] if smoke else [])]
        progress(f"CPython {version}: " + " ".join(command))
        done = subprocess.run(command, stdout=subprocess.PIPE, text=True)
        if done.returncode != 0:
            progress(f"CPython {version}: the run failed with status {done.returncode}")
            continue
        figures[version] = json.loads(done.stdout)
    return figures


def other_python_section(others: dict[str, dict | None], sizes: Sizes) -> Section:
    six = Section(f"6. other CPythons, same wheel: uuid4 ÷ zavrik", "uuid4 / zavrik")
    for version, measured in others.items():
        name = f"CPython {measured['python'] if measured else version}"
        single = measured and measured["single"]
        bulk = measured and measured["bulk"]
        six.rows.append(Row(f"{name}: {ZAVRIK_SINGLE.expression}", single and single["zavrik"], "ns",
                            single and ratio(single["uuid4"], single["zavrik"]), "≥ 6",
                            verdict(single and ratio(single["uuid4"], single["zavrik"]),
                                    lambda r: r >= 6)))
        six.rows.append(Row(f"{name}: " + ZAVRIK_LIST.replace("N", str(sizes.bulk)),
                            bulk and bulk["zavrik"], "ns/id",
                            bulk and ratio(bulk["uuid4"], bulk["zavrik"]), "≥ 25",
                            verdict(bulk and ratio(bulk["uuid4"], bulk["zavrik"]),
                                    lambda r: r >= 25)))
    return six


# ---------------------------------------------------------------- 7. portable wheel

# One repeat in a fresh process: the single-id and the one-worker bulk figure.
PORTABLE_PROBE = r"""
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


def bench_portable_wheel(sizes: Sizes, wheel: Path | None) -> dict[str, float | None]:
    """This build (the zavrik this interpreter imports) and the portable
    wheel, each measured in fresh processes of the same interpreter, one of
    each per round; the wheel is unpacked and put first on the path."""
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
            done = subprocess.run([sys.executable, "-c", PORTABLE_PROBE, str(loops), str(sizes.bulk)],
                                  env=environments[which], stdout=subprocess.PIPE, text=True, check=True)
            result = json.loads(done.stdout)
            if (which == "portable") != result["file"].startswith(unpacked):
                raise SystemExit(f"run.py: the {which} probe imported {result['file']}")
            return result

        progress(f"portable wheel {wheel.name} beside this build")
        runs: dict[str, list[float]] = {label: [] for label in figures}
        for _ in range(sizes.repeats):
            for which in environments:
                result = probe(which)
                runs[f"{which} single"].append(result["single"])
                runs[f"{which} bulk"].append(result["bulk"])
    return {label: statistics.median(values) for label, values in runs.items()}


def portable_section(portable: dict[str, float | None], sizes: Sizes) -> Section:
    section = Section("7. portable manylinux wheel beside this build, fresh processes",
                      "÷ this build")
    for path, name in (("single", f"with_cuid({LEN}).result"),
                       ("bulk", f"n_with_cuid({sizes.bulk}, {LEN}), 1 worker, per id")):
        value, local = portable[f"portable {path}"], portable[f"local {path}"]
        section.rows.append(Row(f"this build: {name}", local, "ns/id", ratio(local, local)))
        section.rows.append(Row(f"portable wheel: {name}", value, "ns/id", ratio(value, local),
                                "≤ 1.10", verdict(ratio(value, local), lambda r: r <= 1.10)))
    return section


# ---------------------------------------------------------------- 8. kept ids by pattern of lengths

# The lengths a thread asks for, in turn. Each statement holds KEPT_CALLS
# calls, a multiple of every pattern's length, so that timeit's loop costs
# every pattern the same per call.
KEPT_PATTERNS = {"24 alone": [24], "24, 10 in turn": [24, 10], "24, 10, 16 in turn": [24, 10, 16],
                 "24, 10, 16, 12, 20 in turn": [24, 10, 16, 12, 20]}
KEPT_CALLS = 30

# One repeat in a fresh process: ns per call of each pattern, in turn.
KEPT_PROBE = r"""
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


def bench_kept(sizes: Sizes) -> dict[str, dict[str, float | None]]:
    """ns per with_cuid(L).result for each pattern of lengths, with single
    ids made in fours as this CPU has it ("kept") and with each id made on
    its own ("single": ZAVRIK_CPU_PATH=bmi, the best path without four-way
    digests), one fresh process of each per round."""
    base = {k: v for k, v in os.environ.items() if not k.startswith("ZAVRIK_")}
    environments = {"kept": base, "single": dict(base, ZAVRIK_CPU_PATH="bmi")}
    loops = sizes.single_loops or 300_000
    runs: dict[str, dict[str, list[float]]] = {which: {name: [] for name in KEPT_PATTERNS}
                                               for which in environments}
    progress("kept ids: " + ", ".join(KEPT_PATTERNS) + "; in fours and each on its own")
    for _ in range(sizes.repeats):
        for which, env in environments.items():
            done = subprocess.run([sys.executable, "-c", KEPT_PROBE, str(loops), json.dumps(KEPT_PATTERNS),
                                   str(KEPT_CALLS)],
                                  env=env, stdout=subprocess.PIPE, text=True, check=True)
            for name, ns in json.loads(done.stdout).items():
                runs[which][name].append(ns)
    return {which: {name: statistics.median(values) for name, values in by_name.items()}
            for which, by_name in runs.items()}


def kept_section(kept: dict[str, dict[str, float | None]]) -> Section:
    section = Section("9. with_cuid(L).result by the lengths a thread asks for in turn, fresh processes",
                      "as named")
    one = kept["kept"]["24 alone"]
    for name in KEPT_PATTERNS:
        value = kept["kept"][name]
        if name == "24 alone":
            section.rows.append(Row(f"L = {name}", value, "ns/id", 1.0))
        else:
            row = Row(f"L = {name} ÷ 24 alone", value, "ns/id", ratio(value, one))
            if len(KEPT_PATTERNS[name]) <= 3:
                row.target, row.status = "≤ 1.25", verdict(row.ratio, lambda r: r <= 1.25)
            section.rows.append(row)
    # No pattern may cost more than making each of its ids on its own.
    for name in KEPT_PATTERNS:
        single = kept["single"][name]
        section.rows.append(Row(f"each id on its own (bmi), L = {name}: in fours ÷ this", single,
                                "ns/id", ratio(kept["kept"][name], single), "≤ 1.03",
                                verdict(ratio(kept["kept"][name], single), lambda r: r <= 1.03)))
    return section


# ---------------------------------------------------------------- what was measured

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


def build_wheel(build_dir: Path) -> Path:
    """The wheel of this tree, built afresh into build_dir/wheel."""
    out = build_dir / "wheel"
    shutil.rmtree(out, ignore_errors=True)
    command = [sys.executable, "-m", "pip", "wheel", "-q", "--no-deps", str(ROOT), "-w", str(out)]
    progress(" ".join(command))
    if subprocess.run(command).returncode != 0:
        raise SystemExit("run.py: the wheel of this tree did not build")
    (wheel,) = out.glob("zavrik-*.whl")
    return wheel


def install_wheel(wheel: Path) -> None:
    progress(f"installing {wheel.name}")
    subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--force-reinstall", "--no-deps",
                    str(wheel)], check=True)
    importlib.invalidate_caches()


# ---------------------------------------------------------------- report

@dataclass
class Row:
    name: str
    value: float | None
    unit: str
    ratio: float | None = None
    target: str = ""
    status: str = ""


@dataclass
class Section:
    title: str
    ratio_header: str
    rows: list[Row] = field(default_factory=list)


def ratio(a: float | None, b: float | None) -> float | None:
    return None if a is None or b is None or b == 0 else a / b


def verdict(value: float | None, ok) -> str:
    if value is None:
        return "n/a"
    return "PASS" if ok(value) else "MISS"


def build_report(single, bulk, native, memory, others, sizes: Sizes) -> list[Section]:
    sections = []

    zavrik_ns = single[ZAVRIK_SINGLE.label]
    one = Section("1. single ids, ns per id (timeit)", "peer / zavrik")
    for label, ns in single.items():
        row = Row(label, ns, "ns", ratio(ns, zavrik_ns))
        if label == "str(uuid.uuid4())":
            row.target, row.status = "≥ 8", verdict(row.ratio, lambda r: r >= 8)
        elif label == "str(uuid_utils.uuid4())":
            row.target, row.status = "≥ 0.6", verdict(row.ratio, lambda r: r >= 0.6)
        one.rows.append(row)
    sections.append(one)

    listed = bulk["zavrik list"]
    two = Section(f"2. bulk, {sizes.bulk} ids of len {LEN}", "÷ zavrik list")
    two.rows.append(Row(ZAVRIK_LIST.replace("N", str(sizes.bulk)), listed, "ns/id", 1.0))
    for candidate in PEERS:
        ns = bulk[candidate.label]
        row = Row(f"[{candidate.expression} for _ in range({sizes.bulk})]", ns, "ns/id", ratio(ns, listed))
        if candidate.label == "str(uuid.uuid4())":
            row.target, row.status = "≥ 25", verdict(row.ratio, lambda r: r >= 25)
        two.rows.append(row)
    alone = bulk["n_with_cuid alone"]
    two.rows.append(Row(ZAVRIK_ALONE.replace("N", str(sizes.bulk)), alone, "ns/id", ratio(alone, listed)))
    built = bulk["build .result"]
    two.rows.append(Row(".result of that MultipleResult", built, "ns/object", ratio(built, listed),
                        "≤ 80 ns", verdict(built, lambda v: v <= 80)))
    two.rows.extend(floor_bulk_rows(bulk, sizes, listed))
    sections.append(two)

    openssl = native.get("openssl")
    three = Section("3. native floor, ns per id or per hash", "÷ OpenSSL")
    three.rows.append(Row(f"cuid_into({LEN}), one thread", native.get("single"), "ns/id",
                          ratio(native.get("single"), openssl), "≤ 0.9",
                          verdict(ratio(native.get("single"), openssl), lambda r: r <= 0.9)))
    three.rows.append(Row(f"bulk fill, 1 worker, len {LEN}", native.get("bulk one worker"), "ns/id",
                          ratio(native.get("bulk one worker"), openssl), "≤ 0.5",
                          verdict(ratio(native.get("bulk one worker"), openssl), lambda r: r <= 0.5)))
    three.rows.append(Row("OpenSSL SHA3-512, 70 B", openssl, "ns/hash", ratio(openssl, openssl)))
    three.rows.append(Row("zavrik sha3_512_of, 70 B, path in use", native.get("sha3 zavrik"), "ns/hash",
                          ratio(native.get("sha3 zavrik"), openssl)))
    sections.append(three)
    sections.append(keccak_section(native))

    four = Section(f"4. scaling, native ids/s (CPUs usable: {usable_cpus()})", "efficiency")
    base = native.get("fill 1")
    checked = min(usable_cpus(), 8)
    for t in sizes.threads:
        ns = native.get(f"fill {t}")
        rate = None if ns is None else 1e9 / ns
        efficiency = ratio(rate, None if base is None else t * (1e9 / base))
        row = Row(f"T = {t}", rate, "ids/s", efficiency)
        if t == checked:
            row.target, row.status = "≥ 0.8", verdict(efficiency, lambda e: e >= 0.8)
        four.rows.append(row)
    if checked not in sizes.threads:
        four.rows.append(Row(f"T = {checked}", None, "ids/s", None, "≥ 0.8", "n/a"))
    # The same work on plain threads without the pool: the machine's ceiling.
    alone_base = native.get("alone 1")
    for t in sizes.threads:
        ns = native.get(f"alone {t}")
        rate = None if ns is None else 1e9 / ns
        four.rows.append(Row(f"T = {t}, plain threads, no pool", rate, "ids/s",
                             ratio(rate, None if alone_base is None else t * (1e9 / alone_base))))
    sections.append(four)

    five = Section(f"5. memory, MultipleResult of {sizes.memory} ids of len {LEN}", "")
    five.rows.append(Row("RSS growth per id held", memory, "bytes/id", None,
                         "≤ 40", verdict(memory, lambda b: b <= 40)))
    sections.append(five)
    if others:
        sections.append(other_python_section(others, sizes))
    return sections


def number(value: float | None) -> str:
    if value is None:
        return "n/a"
    if abs(value) >= 1e5:
        return f"{value:,.0f}"
    if abs(value) >= 100:
        return f"{value:.0f}"
    return f"{value:.1f}" if abs(value) >= 10 else f"{value:.2f}"


def cells(section: Section, row: Row) -> list[str]:
    return [row.name, number(row.value), row.unit,
            number(row.ratio) if section.ratio_header else "", row.target, row.status]


HEADERS = ["benchmark", "figure", "unit", "ratio", "target", "status"]


def render_text(sections: list[Section]) -> str:
    all_rows = [HEADERS] + [cells(s, r) for s in sections for r in s.rows]
    widths = [max(len(row[i]) for row in all_rows) for i in range(len(HEADERS))]
    right = {1, 3}

    def line(values):
        return "  ".join(v.rjust(w) if i in right else v.ljust(w)
                         for i, (v, w) in enumerate(zip(values, widths))).rstrip()

    out = []
    for section in sections:
        out.append("")
        out.append(section.title + (f"  [ratio: {section.ratio_header}]" if section.ratio_header else ""))
        out.append(line(HEADERS))
        out.append(line(["-" * w for w in widths]))
        out.extend(line(cells(section, row)) for row in section.rows)
    return "\n".join(out)


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for text in cpuinfo:
                if text.startswith("model name"):
                    return text.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def source_tree() -> str:
    """The exact commit measured, and whether the tree differed from it."""
    commit, changed = tree_state()
    if commit is None:
        return "unknown (not a git checkout)"
    return commit + (" with local changes: not one commit's figures" if changed else ", no local changes")


def zavrik_measured() -> str:
    module = sys.modules.get("zavrik")
    where = getattr(module, "__file__", None) or "not imported"
    return MEASURED_WHEEL + f" ({where})" if MEASURED_WHEEL else f"as installed, not built by this run ({where})"


MEASURED_WHEEL = ""  # set by main when it installs a wheel


def environment() -> list[tuple[str, str]]:
    return [
        ("date", datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")),
        ("CPU", cpu_model()),
        ("cores", f"{os.cpu_count()} online, {usable_cpus()} usable by this process"),
        ("load average", " ".join(f"{load:.2f}" for load in os.getloadavg()) + " (1, 5, 15 min, at the end)"),
        ("Python", f"{platform.python_implementation()} {platform.python_version()}"),
        ("system", f"{platform.system()} {platform.release()} {platform.machine()}"),
        ("source tree", source_tree()),
        ("zavrik measured", zavrik_measured()),
    ]


def render_markdown(sections: list[Section], sizes: Sizes, plotted: bool,
                    setting: list[tuple[str, str]]) -> str:
    out = ["# zavrik benchmarks", "", "Written by `python bench/run.py`; see bench/README.md for what each figure is.", ""]
    out += ["| | |", "|---|---|"] + [f"| {key} | {value} |" for key, value in setting]
    out += ["", f"Median of {sizes.repeats} repeats. Targets are informational.", ""]
    for section in sections:
        out += [f"## {section.title}", ""]
        headers = list(HEADERS)
        headers[3] = section.ratio_header or "ratio"
        out += ["| " + " | ".join(headers) + " |", "|" + "---|" * len(headers)]
        for row in section.rows:
            values = cells(section, row)
            values[0] = f"`{values[0]}`" if values[0].startswith(("[", "zavrik", "str(", "secrets", "nanoid", ".result", "hashlib", "floor", "CPython", "pa.", "pl.")) else values[0]
            out.append("| " + " | ".join(values) + " |")
        out.append("")
    if plotted:
        out += ["![figures](plot.png)", ""]
    return "\n".join(out)


def plot(single, bulk, native, sizes: Sizes, path: Path) -> bool:
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        progress("matplotlib is missing: no plot")
        return False
    figure, axes = plt.subplots(1, 3, figsize=(16, 5))

    def bars(axis, labels_values, title, xlabel, highlight):
        present = [(label, value) for label, value in labels_values if value is not None]
        labels = [label for label, _ in present]
        values = [value for _, value in present]
        colours = ["tab:orange" if label == highlight else "tab:blue" for label in labels]
        axis.barh(labels, values, color=colours)
        axis.invert_yaxis()
        axis.set_title(title)
        axis.set_xlabel(xlabel)
        for y, value in enumerate(values):
            axis.text(value, y, f" {number(value)}", va="center", fontsize=8)

    bars(axes[0], list(single.items()), "1. one id (lower is better)", "ns per id", ZAVRIK_SINGLE.label)
    bulk_rows = [("zavrik.n_with_cuid → list", bulk["zavrik list"])]
    bulk_rows += [(candidate.label, bulk[candidate.label]) for candidate in PEERS]
    bulk_rows += [("n_with_cuid alone", bulk["n_with_cuid alone"])]
    bars(axes[1], bulk_rows, f"2. list of {sizes.bulk} ids (lower is better)", "ns per id",
         "zavrik.n_with_cuid → list")

    axis = axes[2]
    measured = [(t, native.get(f"fill {t}")) for t in sizes.threads]
    measured = [(t, 1e9 / ns) for t, ns in measured if ns is not None]
    if measured:
        positions = range(len(measured))
        axis.bar(positions, [rate / 1e6 for _, rate in measured], color="tab:orange", label="measured")
        base = native.get("fill 1")
        if base is not None:
            axis.plot(positions, [t * 1e9 / base / 1e6 for t, _ in measured], "k--", marker="o",
                      label="T × rate(1)")
        axis.set_xticks(list(positions), [str(t) for t, _ in measured])
        axis.legend()
    axis.set_title("4. native scaling (higher is better)")
    axis.set_xlabel("workers T")
    axis.set_ylabel("million ids per second")

    figure.tight_layout()
    figure.savefig(path, dpi=120)
    plt.close(figure)
    return True


# ---------------------------------------------------------------- main

def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="zavrik benchmarks; see the module docstring.")
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one repeat, results in a temp dir")
    parser.add_argument("--no-install", action="store_true", help="do not pip-install the peers")
    parser.add_argument("--install", action="store_true", help="install the peers even with --smoke")
    parser.add_argument("--repeats", type=int, default=None, help="repeats per figure")
    parser.add_argument("--results-dir", type=Path, default=None, help="where results.md and plot.png go")
    parser.add_argument("--build-dir", type=Path, default=None, help="native benchmark build directory")
    parser.add_argument("--no-native", action="store_true", help="skip the native benchmark")
    parser.add_argument("--wheel", type=Path, default=None, help="measure this zavrik wheel")
    parser.add_argument("--no-other-pythons", action="store_true", help="skip section 6")
    parser.add_argument("--portable-wheel", type=Path, default=None, help="the wheel of section 7")
    parser.add_argument("--local-changes", action="store_true",
                        help="measure a tree with local changes (the results say so)")
    # What bench_other_pythons runs under another CPython: no report, JSON.
    parser.add_argument("--ratios-json", action="store_true", help=argparse.SUPPRESS)
    arguments = parser.parse_args(argv)
    if arguments.repeats is not None and arguments.repeats < 1:
        parser.error("--repeats must be at least 1")
    return arguments


def main(argv: list[str]) -> int:
    global MEASURED_WHEEL
    if argv[:1] == ["--scale"]:  # the dask cluster run at scale, bench/scale.py
        import scale

        return scale.main(argv[1:])
    arguments = parse_arguments(argv)
    sizes = sizes_for(arguments.smoke, arguments.repeats)
    if arguments.ratios_json:
        print(json.dumps(measure_ratios(sizes)))
        return 0

    _, changed = tree_state()
    if changed and not arguments.smoke and not arguments.local_changes:
        raise SystemExit("run.py: the tree has local changes (git status); commit them first so that "
                         "the results name what they measured, or pass --local-changes")
    build_dir = (arguments.build_dir or ROOT / "build" / ("bench-smoke" if arguments.smoke else "bench")).resolve()
    installing = arguments.install or (not arguments.smoke and not arguments.no_install)
    wheel = arguments.wheel.resolve() if arguments.wheel else None
    if wheel is None and not arguments.smoke:
        wheel = build_wheel(build_dir)
    if installing:
        install_peers()
        if wheel is not None:
            install_wheel(wheel)
            MEASURED_WHEEL = f"{wheel.name}, " + ("the wheel given" if arguments.wheel else "built from this tree")
    try:
        zavrik_namespace = {"zavrik": importlib.import_module("zavrik")}
    except ImportError as error:
        raise SystemExit(f"run.py: zavrik cannot be imported ({error}); install it first: pip install .")

    native: dict[str, float | None] = {}
    if not arguments.no_native:
        native = native_figures(run_native(build_native(build_dir), sizes), sizes)

    build_floor(build_dir)
    single = bench_single(sizes, zavrik_namespace)
    bulk = bench_bulk(sizes, zavrik_namespace)
    arrow = bench_arrow(sizes, zavrik_namespace)
    memory = bench_memory(sizes)
    others = {} if arguments.no_other_pythons else bench_other_pythons(sizes, wheel, build_dir, arguments.smoke)
    portable = bench_portable_wheel(sizes, arguments.portable_wheel or default_portable_wheel())
    sections = build_report(single, bulk, native, memory, others, sizes)
    sections.append(portable_section(portable, sizes))
    sections.append(arrow_section(arrow, sizes))
    sections.append(kept_section(bench_kept(sizes)))

    setting = environment()
    print("\n".join(f"{key}: {value}" for key, value in setting))
    print(f"median of {sizes.repeats} repeats{'; smoke sizes, figures meaningless' if arguments.smoke else ''}")
    print(render_text(sections))

    with tempfile.TemporaryDirectory(prefix="zavrik-bench-") as scratch:
        if arguments.results_dir is not None:
            results = arguments.results_dir
        elif arguments.smoke:
            results = Path(scratch)
        else:
            results = ROOT / "bench" / "results"
        results.mkdir(parents=True, exist_ok=True)
        plotted = plot(single, bulk, native, sizes, results / "plot.png")
        (results / "results.md").write_text(render_markdown(sections, sizes, plotted, setting))
        wrote = f"wrote {results / 'results.md'}" + (f" and {results / 'plot.png'}" if plotted else "")
        print(f"\n{wrote}" + (" (a temporary directory, now removed)" if results == Path(scratch) else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
