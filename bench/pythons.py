"""Other CPythons: the ratios against uuid4 of one id and of the list of
10**6 on CPython 3.8 and 3.13, where found (pyenv or PATH), each in a virtual
environment under the build folder with the same wheel, measured there by
`python -m bench --ratios-json`."""

from __future__ import annotations

import importlib
import json
import platform
import subprocess
from pathlib import Path

from .machine import ROOT, find_python
from .measure import (PEERS, ZAVRIK_LIST, ZAVRIK_SINGLE, Context, Sizes, bulk_measure, in_rounds,
                      namespace_for, progress, single_measure)
from .report import Row, Section, ratio, verdict

NAME = "pythons"
NEEDS: list[str] = []

OTHER_PYTHONS = ["3.8", "3.13"]


def measure_ratios(sizes: Sizes) -> dict:
    """The single-id and bulk-list figures of zavrik and uuid4 alone, in
    rounds: what --ratios-json prints for another CPython."""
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


def measure(context: Context) -> dict[str, dict | None]:
    """Per version: what measure_ratios gave there with the same wheel, or
    None when that CPython is not here."""
    figures: dict[str, dict | None] = {}
    for version in OTHER_PYTHONS:
        figures[version] = None
        interpreter = find_python(version)
        if interpreter is None or context.wheel is None:
            progress(f"CPython {version}: n/a ({'not found' if interpreter is None else 'no wheel'})")
            continue
        venv = context.build_dir / f"venv-{version}"
        python = venv / "bin" / "python"
        if not python.exists():
            subprocess.run([interpreter, "-m", "venv", str(venv)], check=True)
        subprocess.run([str(python), "-m", "pip", "install", "-q", "--force-reinstall", "--no-deps",
                        str(context.wheel)], check=True)
        command = [str(python), "-m", "bench", "--ratios-json", f"--repeats={context.sizes.repeats}",
                   *(["--smoke"] if context.smoke else [])]
        progress(f"CPython {version}: " + " ".join(command))
        done = subprocess.run(command, stdout=subprocess.PIPE, text=True, cwd=ROOT)
        if done.returncode != 0:
            progress(f"CPython {version}: the run failed with status {done.returncode}")
            continue
        figures[version] = json.loads(done.stdout)
    return figures


def sections(others: dict[str, dict | None], context: Context) -> list[Section]:
    section = Section("other CPythons, same wheel: uuid4 ÷ zavrik", "uuid4 / zavrik")
    for version, measured in others.items():
        name = f"CPython {measured['python'] if measured else version}"
        single = measured and measured["single"]
        bulk = measured and measured["bulk"]
        section.rows.append(Row(f"{name}: {ZAVRIK_SINGLE.expression}", single and single["zavrik"], "ns",
                                single and ratio(single["uuid4"], single["zavrik"]), "≥ 6",
                                verdict(single and ratio(single["uuid4"], single["zavrik"]),
                                        lambda r: r >= 6)))
        section.rows.append(Row(f"{name}: " + ZAVRIK_LIST.replace("N", str(context.sizes.bulk)),
                                bulk and bulk["zavrik"], "ns/id",
                                bulk and ratio(bulk["uuid4"], bulk["zavrik"]), "≥ 25",
                                verdict(bulk and ratio(bulk["uuid4"], bulk["zavrik"]),
                                        lambda r: r >= 25)))
    return [section]
