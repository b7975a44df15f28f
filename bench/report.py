"""The report: sections of rows, printed as one table and written as
results.md with the machine it ran on, and the plot."""

from __future__ import annotations

import datetime
import os
import platform
import sys
from dataclasses import dataclass, field
from pathlib import Path

from .machine import cpu_model, tree_state, usable_cpus
from .measure import Sizes, progress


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
    title: str  # numbered by the report, in the order the sections ran
    ratio_header: str
    rows: list[Row] = field(default_factory=list)


def ratio(a: float | None, b: float | None) -> float | None:
    return None if a is None or b is None or b == 0 else a / b


def verdict(value: float | None, ok) -> str:
    if value is None:
        return "n/a"
    return "PASS" if ok(value) else "MISS"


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


def numbered(sections: list[Section]) -> list[Section]:
    return [Section(f"{i}. {s.title}", s.ratio_header, s.rows) for i, s in enumerate(sections, 1)]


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


def source_tree() -> str:
    """The exact commit measured, and whether the tree differed from it."""
    commit, changed = tree_state()
    if commit is None:
        return "unknown (not a git checkout)"
    return commit + (" with local changes: not one commit's figures" if changed else ", no local changes")


def environment(measured_wheel: str) -> list[tuple[str, str]]:
    module = sys.modules.get("zavrik")
    where = getattr(module, "__file__", None) or "not imported"
    return [
        ("date", datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")),
        ("CPU", cpu_model()),
        ("cores", f"{os.cpu_count()} online, {usable_cpus()} usable by this process"),
        ("load average", " ".join(f"{load:.2f}" for load in os.getloadavg()) + " (1, 5, 15 min, at the end)"),
        ("Python", f"{platform.python_implementation()} {platform.python_version()}"),
        ("system", f"{platform.system()} {platform.release()} {platform.machine()}"),
        ("source tree", source_tree()),
        ("zavrik measured", f"{measured_wheel} ({where})"),
    ]


def render_markdown(sections: list[Section], sizes: Sizes, plotted: bool,
                    setting: list[tuple[str, str]]) -> str:
    out = ["# zavrik benchmarks", "",
           "Written by `python -m bench`; see docs/performance.md for what each figure is.", ""]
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


def plot(panels: list, path: Path) -> bool:
    """One panel per (kind, title, xlabel, data, highlight): "bars" of
    (label, value) pairs, or "scaling" of (T, measured rate, T × rate(1))."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        progress("matplotlib is missing: no plot")
        return False
    if not panels:
        return False
    figure, axes = plt.subplots(1, len(panels), figsize=(16 * len(panels) / 3, 5), squeeze=False)
    for axis, (kind, title, xlabel, data, highlight) in zip(axes[0], panels):
        if kind == "bars":
            present = [(label, value) for label, value in data if value is not None]
            labels = [label for label, _ in present]
            values = [value for _, value in present]
            colours = ["tab:orange" if label == highlight else "tab:blue" for label in labels]
            axis.barh(labels, values, color=colours)
            axis.invert_yaxis()
            for y, value in enumerate(values):
                axis.text(value, y, f" {number(value)}", va="center", fontsize=8)
        else:
            positions = range(len(data))
            axis.bar(positions, [rate / 1e6 for _, rate, _ in data], color="tab:orange", label="measured")
            ideal = [line for _, _, line in data]
            if all(line is not None for line in ideal):
                axis.plot(positions, [line / 1e6 for line in ideal], "k--", marker="o", label="T × rate(1)")
            axis.set_xticks(list(positions), [str(t) for t, _, _ in data])
            axis.set_ylabel("million ids per second")
            axis.legend()
        axis.set_title(title)
        axis.set_xlabel(xlabel)
    figure.tight_layout()
    figure.savefig(path, dpi=120)
    plt.close(figure)
    return True
