"""The native floor, the Keccak kernels and the scaling, from one run of
native_bench.cpp (Google Benchmark), built with CMake under the build folder.

Native floor: ns per cuids_into(24) of one id on one thread and per id of a one-worker
bulk fill, beside one SHA3-512 of 70 bytes by OpenSSL and by the project's
own code. Keccak kernels: ns and time-stamp-counter cycles per call of each
processor path's 4-way and single Keccak-f[1600]. Breakdown: ns per id of
each part of a one-worker bulk id, each run on its own (bench/id_parts.h),
and beside them the instructions per id that callgrind counts for each
(bench/instruction_counts.sh breakdown, where valgrind is installed), on
the path callgrind's simulated CPU runs, which it names. Scaling: native ids per
second on T = 1, 2, 4 ... workers up to the CPUs this process may use, and
efficiency rate(T) / (T * rate(1)); beside it the same work on plain threads
with no pool."""

from __future__ import annotations

import json
import os
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

from .machine import ROOT, usable_cpus
from .measure import LEN, Context, Sizes, progress
from .report import Row, Section, ratio, verdict

NAME = "native"
NEEDS: list[str] = []

NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# The kernels of each processor path this machine has, as native_bench names
# them: keccak_x4/<path> (four states) and keccak/<path> (one).
KECCAK_PATHS = ("portable", "bmi", "avx2", "avx512")


def build_native(build_dir: Path) -> Path:
    cmake = shutil.which("cmake")
    if cmake is None:
        raise SystemExit("bench: the native benchmark needs cmake on PATH (or pass --no-native)")
    configure = [cmake, "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                 "-DZAVRIK_BUILD_BENCH=ON", "-DZAVRIK_BUILD_MODULE=OFF", "-DBUILD_TESTING=OFF"]
    # A directory configured once keeps its generator; a fresh one takes
    # Ninja when there is one.
    if not (build_dir / "CMakeCache.txt").exists() and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    build = [cmake, "--build", str(build_dir), "--target", "native_bench", "instruction_counts",
             "-j", str(usable_cpus())]
    for step in (configure, build):
        progress(" ".join(step))
        done = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            sys.stderr.write(done.stdout)
            raise SystemExit("bench: the native benchmark did not build (pass --no-native to skip it)")
    return build_dir / "bench" / "native_bench"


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
        raise SystemExit(f"bench: {binary.name} failed with status {done.returncode}")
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
        for counter in ("cycles", "ticks_per_add"):
            if counter in entry:
                runs.setdefault(f"{name} {counter}", []).append(entry[counter])
    return {name: statistics.median(times) for name, times in runs.items()}


# The parts of a bulk id as id_parts.h names them, with their rows' labels;
# "hash" includes the permutation, so its row is the difference.
ID_PARTS = {
    "permutation": "the permutation, one state's part",
    "absorbing": "absorbing, padding, lane transposes",
    "digest_text": "base 36 of the digest (23 digits)",
    "entropy": "entropy digits (24, refills included)",
    "clock": "clock and its text (one read a group)",
    "counter": "counter and its text",
}
PART_IDS = 64  # native_bench's kPartIds


def count_instructions(build_dir: Path) -> tuple[str, dict[str, float]]:
    """instruction_counts.sh breakdown: the path it ran and each part's
    instructions per id; nothing where valgrind is missing or it fails."""
    if shutil.which("valgrind") is None:
        progress("no valgrind: the breakdown's instructions are left out")
        return "", {}
    command = ["bash", str(ROOT / "bench" / "instruction_counts.sh"), str(build_dir), "breakdown"]
    progress(" ".join(command))
    done = subprocess.run(command, stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        progress("instruction_counts.sh failed: the breakdown's instructions are left out")
        return "", {}
    lines = done.stdout.splitlines()
    path = lines[0].rsplit("(", 1)[-1].rstrip("):") if lines else ""
    labels = {"whole": "whole", "the permutation": "permutation",
              "absorbing, padding, lane transposes": "absorbing", "base 36": "digest_text",
              "entropy": "entropy", "clock": "clock", "counter": "counter", "the rest": "rest"}
    counts: dict[str, float] = {}
    for line in lines[1:]:
        text, _, value = line.strip().rpartition(" ")
        for label, key in labels.items():
            if text.startswith(label) and key not in counts:
                counts[key] = float(value)
                break
    return path, counts


def measure(context: Context) -> dict[str, float | str | None]:
    if not context.native:
        return {}
    sizes = context.sizes
    per_iteration = run_native(build_native(context.build_dir), sizes)

    def fill(t: int) -> float | None:
        ns = per_iteration.get(f"fill/threads:{t}")
        return None if ns is None else ns / sizes.fill_ids

    figures = {
        "single": per_iteration.get("single/cuids_into"),
        "bulk one worker": fill(1),
        "openssl": per_iteration.get("sha3_512/openssl"),
        "sha3 zavrik": per_iteration.get("sha3_512/zavrik"),
    }
    for path in KECCAK_PATHS:
        for kind in ("keccak_x4", "keccak"):
            figures[f"{kind}/{path}"] = per_iteration.get(f"{kind}/{path}")
            figures[f"{kind}/{path} cycles"] = per_iteration.get(f"{kind}/{path} cycles")
    for path in KECCAK_PATHS:
        figures[f"chacha20/{path}"] = per_iteration.get(f"chacha20/{path}")
    for path in (*KECCAK_PATHS, "none"):
        figures[f"after_kernel/{path}"] = per_iteration.get(f"after_kernel/{path} ticks_per_add")
    for part in ("permutation", "hash", "digest_text", "entropy", "clock", "counter"):
        ns = per_iteration.get(f"part/{part}")
        figures[f"part {part}"] = None if ns is None else ns / PART_IDS
    path, counts = count_instructions(context.build_dir)
    figures["instructions path"] = path
    for key, value in counts.items():
        figures[f"instructions {key}"] = value
    for t in sizes.threads:
        figures[f"fill {t}"] = fill(t)
        ns = per_iteration.get(f"alone/threads:{t}")
        figures[f"alone {t}"] = None if ns is None else ns / sizes.fill_ids
    return figures


def sections(native: dict, context: Context) -> list[Section]:
    return [floor_section(native), keccak_section(native), breakdown_section(native),
            scaling_section(native, context.sizes)]


def floor_section(native: dict) -> Section:
    openssl = native.get("openssl")
    section = Section("native floor, ns per id or per hash", "÷ OpenSSL")
    section.rows.append(Row(f"cuids_into({LEN}) of one id, one thread", native.get("single"), "ns/id",
                            ratio(native.get("single"), openssl), "≤ 0.9",
                            verdict(ratio(native.get("single"), openssl), lambda r: r <= 0.9)))
    section.rows.append(Row(f"bulk fill, 1 worker, len {LEN}", native.get("bulk one worker"), "ns/id",
                            ratio(native.get("bulk one worker"), openssl), "≤ 0.5",
                            verdict(ratio(native.get("bulk one worker"), openssl), lambda r: r <= 0.5)))
    section.rows.append(Row("OpenSSL SHA3-512, 70 B", openssl, "ns/hash", ratio(openssl, openssl)))
    section.rows.append(Row("zavrik sha3_512_of, 70 B, path in use", native.get("sha3 zavrik"), "ns/hash",
                            ratio(native.get("sha3 zavrik"), openssl)))
    return section


def keccak_section(native: dict) -> Section:
    """Each path's 4-way permutation beside four of its single ones, and its
    ChaCha20 refill; the best figures found elsewhere for the same operation
    are in docs/performance.md."""
    section = Section("Keccak-f[1600] and ChaCha20 kernels, per call (cycles: time-stamp counter)",
                      "ratio")
    for path in KECCAK_PATHS:
        x4, single = native.get(f"keccak_x4/{path}"), native.get(f"keccak/{path}")
        if x4 is None:
            continue  # a path this processor lacks
        cycles = native.get(f"keccak_x4/{path} cycles")
        label = f"4-way, {path}" + ("" if cycles is None else f" ({cycles:.0f} cycles)") + ", ÷ 4 single"
        section.rows.append(Row(label, x4, "ns", ratio(x4, None if single is None else 4 * single)))
        section.rows.append(Row(f"single, {path}", single, "ns", None))
    # The path a bulk call takes by default is the widest this processor has.
    widest = next((p for p in ("avx512", "avx2") if native.get(f"keccak_x4/{p}") is not None), None)
    if widest is not None:
        per_state = native[f"keccak_x4/{widest}"] / 4
        section.rows.append(Row(f"bulk id, 1 worker, ÷ one state of the 4-way {widest} call",
                                native.get("bulk one worker"), "ns/id",
                                ratio(native.get("bulk one worker"), per_state)))
    # A generator's keystream refill on each path, against the portable one.
    portable_refill = native.get("chacha20/portable")
    for path in KECCAK_PATHS:
        refill = native.get(f"chacha20/{path}")
        if refill is not None:
            section.rows.append(Row(f"ChaCha20 refill, {path}, ÷ portable", refill, "ns",
                                    ratio(refill, portable_refill)))
    # The clock after each kernel: a chain of adds timed right after a call,
    # against the same chain after none. A kernel that makes the processor
    # lower its clock (512-bit registers on some) shows more ticks per add.
    after_none = native.get("after_kernel/none")
    for path in (*KECCAK_PATHS, "none"):
        ticks = native.get(f"after_kernel/{path}")
        if ticks is None:
            continue
        section.rows.append(Row(f"adds right after the 4-way kernel, {path}, ÷ none", ticks, "ticks/add",
                                ratio(ticks, after_none)))
    return section


def breakdown_section(native: dict) -> Section:
    """A one-worker bulk id of len 24 and its parts, each run on its own on
    the path in use: ns per id, and callgrind's instructions per id as the
    ratio column (on the path it names). The rest is the whole less the
    parts: the letter, the fingerprint, the gathering, the batch, offsets."""
    path = native.get("instructions path") or "instructions: n/a"
    # The ns run on the path a bulk call takes by default, the widest this
    # processor has (as in the kernel section); callgrind's may be narrower.
    timed = next((p for p in ("avx512", "avx2") if native.get(f"keccak_x4/{p}") is not None),
                 "the path in use")
    section = Section(f"a bulk id and its parts, ns per id on {timed} (instructions per id, {path})",
                      "instructions")
    whole = native.get("bulk one worker")
    parts = {key: native.get(f"part {key}") for key in ID_PARTS if key != "absorbing"}
    hash_ns, permutation_ns = native.get("part hash"), parts["permutation"]
    parts["absorbing"] = (None if hash_ns is None or permutation_ns is None
                          else hash_ns - permutation_ns)
    known = [value for key, value in parts.items() if key != "permutation"]
    rest = None
    if whole is not None and hash_ns is not None and all(v is not None for v in known):
        rest = whole - hash_ns - sum(v for k, v in parts.items() if k not in ("permutation", "absorbing"))
    section.rows.append(Row("whole", whole, "ns/id", native.get("instructions whole")))
    for key, label in ID_PARTS.items():
        section.rows.append(Row(label, parts[key], "ns/id", native.get(f"instructions {key}")))
    section.rows.append(Row("the rest: letter, fingerprint, gathering, batch", rest, "ns/id",
                            native.get("instructions rest")))
    return section


def scaling_section(native: dict, sizes: Sizes) -> Section:
    section = Section(f"scaling, native ids/s (CPUs usable: {usable_cpus()})", "efficiency")
    base = native.get("fill 1")
    checked = min(usable_cpus(), 8)
    for t in sizes.threads:
        ns = native.get(f"fill {t}")
        rate = None if ns is None else 1e9 / ns
        efficiency = ratio(rate, None if base is None else t * (1e9 / base))
        row = Row(f"T = {t}", rate, "ids/s", efficiency)
        if t == checked:
            row.target, row.status = "≥ 0.8", verdict(efficiency, lambda e: e >= 0.8)
        section.rows.append(row)
    if checked not in sizes.threads:
        section.rows.append(Row(f"T = {checked}", None, "ids/s", None, "≥ 0.8", "n/a"))
    # The same work on plain threads without the pool: the machine's ceiling.
    alone_base = native.get("alone 1")
    for t in sizes.threads:
        ns = native.get(f"alone {t}")
        rate = None if ns is None else 1e9 / ns
        section.rows.append(Row(f"T = {t}, plain threads, no pool", rate, "ids/s",
                                ratio(rate, None if alone_base is None else t * (1e9 / alone_base))))
    return section


def panel(native: dict, context: Context):
    base = native.get("fill 1")
    measured = [(t, native.get(f"fill {t}")) for t in context.sizes.threads]
    data = [(t, 1e9 / ns, None if base is None else t * 1e9 / base) for t, ns in measured if ns is not None]
    return ("scaling", "native scaling (higher is better)", "workers T", data, None) if data else None
