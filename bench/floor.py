"""What any module must spend from Python, whatever it makes: bench/floor.c,
an empty function of with_cuid's calling convention whose result hands out a
new 24-character str, and a list of such results built in C. Beside it the
digest a user could write instead, over the 70 bytes that one id of len 24
hashes (the message of bench/native_bench)."""

from __future__ import annotations

import importlib
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from .machine import ROOT
from .measure import LEN, Candidate, bulk_measure, namespace_for, progress
from .report import Row, ratio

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

_built: list[Path] = []


def build_floor(build_dir: Path) -> None:
    """Compiles bench/floor.c into build_dir/floor against CPython 3.8's
    stable ABI, as the module is, and puts it on sys.path, once a run.
    Without a C compiler or the CPython headers its rows are n/a."""
    if _built:
        return
    _built.append(build_dir)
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


def floor_bulk_rows(bulk, n: int, listed: float | None) -> list[Row]:
    floor_list, floor_build = bulk.get("floor list"), bulk.get("floor build")
    return [Row("floor: " + FLOOR_LIST.replace("N", str(n)), floor_list, "ns/id",
                ratio(floor_list, listed)),
            Row("floor of .result: " + FLOOR_BUILD.replace("N", str(n)), floor_build,
                "ns/object", ratio(floor_build, listed))]
