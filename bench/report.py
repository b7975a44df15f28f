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


def render_markdown(sections: list[Section], sizes: Sizes, plotted: list[str],
                    setting: list[tuple[str, str]]) -> str:
    out = ["# zavrik benchmarks", "",
           "Written by `python -m bench`; see docs/performance.md for what each figure is.", ""]
    out += ["| setting | value |", "|---|---|"] + [f"| {key} | {value} |" for key, value in setting]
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
    for file_name in plotted:
        out += [f"![{file_name[len('plot-'):-len('.png')]}]({file_name})", ""]
    return "\n".join(out)


def plot(panels: list, folder: Path) -> list[str]:
    """One figure per panel, each a file of its own, plot-NAME.png in folder,
    sized to be read at a page's width; returns the files' names. A panel is
    NAME and (kind, title, xlabel, data, highlight): "bars" of (label, value)
    pairs, or "scaling" of (T, measured rate, T × rate(1)), drawn with the
    workers at their true places on a log axis."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.ticker import FixedLocator, NullLocator, ScalarFormatter
    except ImportError:
        progress("matplotlib is missing: no plot")
        return []
    written = []
    for name, (kind, title, xlabel, data, highlight) in panels:
        if kind == "bars":
            present = [(label, value) for label, value in data if value is not None]
            figure, axis = plt.subplots(figsize=(8, 0.45 * len(present) + 1.4))
            labels = [label for label, _ in present]
            values = [value for _, value in present]
            colours = ["tab:orange" if label == highlight else "tab:blue" for label in labels]
            axis.barh(labels, values, color=colours)
            axis.invert_yaxis()
            axis.set_xlim(0, max(values) * 1.15)
            for y, value in enumerate(values):
                axis.text(value, y, f" {number(value)}", va="center", fontsize=10)
            axis.tick_params(labelsize=10)
        else:
            figure, axis = plt.subplots(figsize=(8, 4.5))
            workers = [t for t, _, _ in data]
            axis.plot(workers, [rate / 1e6 for _, rate, _ in data], color="tab:orange", marker="o",
                      linewidth=2, label="measured")
            ideal = [line for _, _, line in data]
            if all(line is not None for line in ideal):
                axis.plot(workers, [line / 1e6 for line in ideal], "k--", label="T × rate(1)")
            axis.set_xscale("log", base=2)
            axis.set_yscale("log", base=2)
            axis.xaxis.set_major_locator(FixedLocator(workers))
            axis.xaxis.set_minor_locator(NullLocator())
            axis.set_xticklabels([str(t) for t in workers])
            axis.yaxis.set_major_formatter(ScalarFormatter())
            axis.set_ylabel("million ids per second (log scale)")
            axis.grid(True, which="major", alpha=0.3)
            axis.legend()
        axis.set_title(title, fontsize=12)
        axis.set_xlabel(xlabel)
        figure.tight_layout()
        file_name = f"plot-{name}.png"
        figure.savefig(folder / file_name, dpi=100)
        plt.close(figure)
        written.append(file_name)
    return written


def panels_of(results: str) -> list:
    """The panels of a committed results.md, read back from its tables: the
    single ids, the bulk list and the native scaling, as a run draws them."""
    sections: dict[str, list[tuple[str, str]]] = {}
    title = ""
    for line in results.splitlines():
        if line.startswith("## "):
            title = line[3:].split(". ", 1)[-1]
            sections[title] = []
        elif title and line.startswith("| ") and not line.startswith(("| benchmark", "|---")):
            cells = [cell.strip() for cell in line.strip("|").split("|")]
            sections[title].append((cells[0].strip("`"), cells[1]))

    def value(text: str) -> float | None:
        return None if text == "n/a" else float(text.replace(",", ""))

    panels = []
    for title, rows in sections.items():
        if title.startswith("single ids"):
            data = [(label, value(figure)) for label, figure in rows]
            panels.append(("single", ("bars", "one id (lower is better)", "ns per id", data,
                                      data[0][0])))
        elif title.startswith("bulk,"):
            count = title.split()[1]
            data = []
            for label, figure in rows:
                if label.startswith("[s.result for s in zavrik"):
                    data.append(("zavrik.n_with_cuid → list", value(figure)))
                elif label.startswith("[") and " for _ in range(" in label:
                    data.append((label[1:label.index(" for _ in range(")], value(figure)))
                elif label.startswith("zavrik.n_with_cuid("):
                    data.append(("n_with_cuid alone", value(figure)))
            title = f"list of {count} ids (lower is better)"
            panels.append(("bulk", ("bars", title, "ns per id", data, "zavrik.n_with_cuid → list")))
        elif title.startswith("scaling"):
            measured = [(int(label.split("=")[1]), value(figure)) for label, figure in rows
                        if label.startswith("T = ") and "," not in label]
            base = measured[0][1] if measured and measured[0][0] == 1 else None
            data = [(t, rate, None if base is None else t * base) for t, rate in measured if rate]
            panels.append(("native", ("scaling", "native scaling (higher is better)", "workers T",
                                       data, None)))
    return panels


if __name__ == "__main__":
    # python -m bench.report [RESULTS.md]: the figures drawn again from a
    # committed results file, beside it, without measuring anything.
    committed = Path(__file__).parent / "results" / "results.md"
    results_file = Path(sys.argv[1]) if len(sys.argv) > 1 else committed
    for drawn in plot(panels_of(results_file.read_text()), results_file.parent):
        print(f"wrote {results_file.parent / drawn}")
