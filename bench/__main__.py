"""python -m bench: see bench/__init__.py and `python -m bench --help`."""

from __future__ import annotations

import argparse
import importlib
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

from . import arrow, bulk, kept, memory, native, pythons, portable, single
from .machine import ROOT, tree_state
from .measure import Context, progress, sizes_for
from .report import environment, numbered, plot, render_markdown, render_text

# The sections of the report (results.md), in the order they run and are
# numbered; each module names itself (NAME) and what it needs installed.
REPORT = [single, bulk, native, memory, pythons, portable, arrow, kept]
# The engine recipes at scale and the abi3t build: scripts of their own beside
# this package, each writing its own output, run with the options it takes.
SCRIPTS = {
    "scale": ("bench.scale", ["numpy", "pandas", "pyarrow", "dask[dataframe]", "distributed"]),
    "spark": ("bench.spark", ["pandas", "pyarrow", "pyspark>=4.1,<5"]),
    "abi3t": ("bench.abi3t", []),
    "postgres": ("bench.postgres", ["pyarrow", "psycopg[binary]", "adbc-driver-postgresql",
                                    "adbc-driver-manager", "uuid-utils"]),
}
NAMES = [module.NAME for module in REPORT] + list(SCRIPTS)
REPORT_TOOLS = ["matplotlib"]


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m bench",
        description="zavrik's benchmarks. With no SECTION, the report's sections ("
        + ", ".join(module.NAME for module in REPORT) + "), written to bench/results; "
        "'all' adds " + ", ".join(SCRIPTS) + ".",
        epilog="Each of scale, spark, abi3t and postgres takes its own options after '--' (its docstring).")
    parser.add_argument("sections", nargs="*", metavar="SECTION", help=" | ".join(NAMES + ["all"]))
    parser.add_argument("--smoke", action="store_true",
                        help="tiny sizes, one repeat: checks that it runs, times nothing, writes nothing")
    parser.add_argument("--repeats", type=int, default=None, help="repeats per figure (default 7)")
    parser.add_argument("--build-dir", type=Path, default=None,
                        help="build folder: the venv, the wheel, native_bench (default build/bench)")
    parser.add_argument("--venv", type=Path, default=None,
                        help="the virtual environment to measure in (default BUILD_DIR/venv)")
    parser.add_argument("--results-dir", type=Path, default=None,
                        help="where results.md and the plot-*.png go (default bench/results)")
    parser.add_argument("--wheel", type=Path, default=None, help="measure this wheel instead of the tree's")
    parser.add_argument("--no-install", action="store_true",
                        help="measure the zavrik the venv has; install nothing")
    parser.add_argument("--no-native", action="store_true", help="leave native_bench out")
    parser.add_argument("--portable-wheel", type=Path, default=None,
                        help="the portable section's wheel (default ZAVRIK_BENCH_PORTABLE_WHEEL, else dist/)")
    parser.add_argument("--root", type=Path, default=None,
                        help="the Debian unstable root for abi3t (default build/unstable-root)")
    parser.add_argument("--local-changes", action="store_true",
                        help="measure a tree with local changes (the results say so)")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--measured", default="", help=argparse.SUPPRESS)
    # What the pythons section runs under another CPython: no report, JSON.
    parser.add_argument("--ratios-json", action="store_true", help=argparse.SUPPRESS)
    own, _, passed = _split(argv)
    arguments = parser.parse_args(own)
    arguments.passed = passed
    if arguments.repeats is not None and arguments.repeats < 1:
        parser.error("--repeats must be at least 1")
    unknown = [name for name in arguments.sections if name not in NAMES + ["all"]]
    if unknown:
        parser.error(f"no section {', '.join(unknown)}; the sections: {', '.join(NAMES)}, all")
    if not arguments.sections:
        arguments.sections = [module.NAME for module in REPORT]
    elif "all" in arguments.sections:
        arguments.sections = list(NAMES)
    for name in ("build_dir", "venv", "results_dir", "wheel", "portable_wheel", "root"):
        if getattr(arguments, name) is not None:
            setattr(arguments, name, getattr(arguments, name).resolve())
    arguments.build_dir = arguments.build_dir or ROOT / "build" / ("bench-smoke" if arguments.smoke else "bench")
    arguments.venv = arguments.venv or arguments.build_dir / "venv"
    return arguments


def _split(argv: list[str]) -> tuple[list[str], str, list[str]]:
    if "--" in argv:
        at = argv.index("--")
        return argv[:at], "--", argv[at + 1:]
    return argv, "", []


# ---------------------------------------------------------------- the venv

def pip(venv: Path, *arguments: str) -> None:
    command = [str(venv / "bin" / "python"), "-m", "pip", *arguments]
    progress(" ".join(command))
    if subprocess.run(command).returncode != 0:
        raise SystemExit("bench: pip failed: " + " ".join(arguments))


def prepare(arguments: argparse.Namespace) -> str:
    """The venv made and filled, and the wheel measured installed in it;
    returns what the results say about the zavrik measured."""
    venv = arguments.venv
    if Path(sys.prefix).resolve() == venv.resolve():
        raise SystemExit(f"bench: run it with another interpreter than the one of {venv}, "
                         "which it installs into")
    if not (venv / "bin" / "python").exists():
        progress(f"making {venv}")
        subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
        pip(venv, "install", "-q", "--upgrade", "pip")
    if arguments.no_install:
        return "as the venv has it, not installed by this run"
    needs = set(REPORT_TOOLS) | {"cmake", "ninja"}
    for name in arguments.sections:
        needs |= set(SCRIPTS[name][1]) if name in SCRIPTS else set(_module(name).NEEDS)
    stamp = venv / ".zavrik-bench-needs"
    wanted = "\n".join(sorted(needs))
    if not stamp.exists() or stamp.read_text() != wanted:
        pip(venv, "install", "-q", *sorted(needs))
        stamp.write_text(wanted)
    if arguments.wheel is not None:
        wheel, note = arguments.wheel, "the wheel given"
    else:
        _, changed = tree_state()
        if changed and not arguments.smoke and not arguments.local_changes:
            raise SystemExit("bench: the tree has local changes (git status); commit them first so that "
                             "the results name what they measured, or pass --local-changes")
        out = arguments.build_dir / "wheel"
        for old in out.glob("zavrik-*.whl"):
            old.unlink()
        pip(venv, "wheel", "-q", "--no-deps", str(ROOT), "-w", str(out))
        (wheel,) = out.glob("zavrik-*.whl")
        note = "built from this tree"
    pip(venv, "install", "-q", "--force-reinstall", "--no-deps", str(wheel))
    arguments.wheel = wheel
    return f"{wheel.name}, {note}"


def _module(name: str):
    return next(module for module in REPORT if module.NAME == name)


# ---------------------------------------------------------------- inside

def run_report(arguments: argparse.Namespace, names: list[str]) -> None:
    sizes = sizes_for(arguments.smoke, arguments.repeats)
    try:
        zavrik = importlib.import_module("zavrik")
    except ImportError as error:
        raise SystemExit(f"bench: zavrik cannot be imported ({error})")
    context = Context(sizes=sizes, smoke=arguments.smoke, build_dir=arguments.build_dir,
                      wheel=arguments.wheel, portable_wheel=arguments.portable_wheel,
                      native=not arguments.no_native, zavrik={"zavrik": zavrik})
    modules = [module for module in REPORT if module.NAME in names]
    measured = {module.NAME: module.measure(context) for module in modules}
    sections = numbered([section for module in modules
                         for section in module.sections(measured[module.NAME], context)])
    panels = [(module.NAME, panel) for module in modules if hasattr(module, "panel")
              for panel in [module.panel(measured[module.NAME], context)] if panel]

    setting = environment(arguments.measured or "as installed")
    print("\n".join(f"{key}: {value}" for key, value in setting))
    print(f"median of {sizes.repeats} repeats{'; smoke sizes, figures meaningless' if arguments.smoke else ''}")
    print(render_text(sections))

    whole = len(modules) == len(REPORT)
    with tempfile.TemporaryDirectory(prefix="zavrik-bench-") as scratch:
        if arguments.results_dir is not None:
            results = arguments.results_dir
        elif arguments.smoke or not whole:
            results = Path(scratch)  # a part of the report, or figures that mean nothing
        else:
            results = ROOT / "bench" / "results"
        results.mkdir(parents=True, exist_ok=True)
        plotted = plot(panels, results)
        (results / "results.md").write_text(render_markdown(sections, sizes, plotted, setting))
        wrote = f"wrote {results / 'results.md'}" + "".join(f", {results / name}" for name in plotted)
        print(f"\n{wrote}" + (" (a temporary directory, now removed)" if results == Path(scratch) else ""))


def run_script(name: str, arguments: argparse.Namespace) -> int:
    script = importlib.import_module(SCRIPTS[name][0])
    passed = list(arguments.passed)
    if arguments.smoke:
        passed.insert(0, "--smoke")
    if name == "abi3t":
        if arguments.root is not None:
            passed[:0] = ["--root", str(arguments.root)]
        sys.argv = [f"bench/{name}.py", *passed]  # it reads its own options from sys.argv
        return script.main()
    return script.main(passed)


def main(argv: list[str]) -> int:
    arguments = parse_arguments(argv)
    if arguments.ratios_json:
        print(json.dumps(pythons.measure_ratios(sizes_for(arguments.smoke, arguments.repeats))))
        return 0
    if not arguments.inside:
        measured = prepare(arguments)
        python = str(arguments.venv / "bin" / "python")
        os.environ["PATH"] = str(arguments.venv / "bin") + os.pathsep + os.environ.get("PATH", "")
        os.chdir(ROOT)
        own, separator, passed = _split(argv)
        # The options resolved here come last, so that they are the ones taken.
        inner = [python, "-m", "bench", *own, "--inside", "--measured", measured,
                 "--build-dir", str(arguments.build_dir), "--venv", str(arguments.venv)]
        inner += ["--wheel", str(arguments.wheel)] if arguments.wheel is not None else []
        inner += [separator, *passed] if separator else []
        os.execv(python, inner)
    report = [name for name in arguments.sections if name not in SCRIPTS]
    if report:
        run_report(arguments, report)
    status = 0
    for name in arguments.sections:
        if name in SCRIPTS:
            progress(f"{name}: {SCRIPTS[name][0]}")
            status = status or run_script(name, arguments)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
