"""Arrow hand-over: ns per id of pa.array(zavrik.n_with_cuid(10**6, 24)) and
of pl.Series of it, beside the uuid4 list measured again in the same rounds
(ratio: the uuid4 list's time over each) and the peers' own Arrow columns,
pa.array of their list of str (ratio: their time over zavrik's pa.array, as a
column against a column); and the routes to a plain list of
str, each with the making included: the .result list, pa.array(m).to_pylist()
and pl.Series(m).to_list()."""

from __future__ import annotations

import importlib

from .measure import LEN, Context, bulk_measure, in_rounds, progress
from .report import Row, Section, ratio, verdict

NAME = "arrow"
NEEDS = ["pyarrow", "polars", "uuid-utils"]

UUID4_LIST = "[str(uuid.uuid4()) for _ in range(N)]"
MEASURES = {
    # label: (module it needs, expression)
    "uuid4 list": ("uuid", UUID4_LIST),
    "pa.array": ("pyarrow", f"pa.array(zavrik.n_with_cuid(N, {LEN}))"),
    "uuid4 column": ("pyarrow", "pa.array([str(uuid.uuid4()) for _ in range(N)])"),
    "uuid_utils column": ("uuid_utils", "pa.array([str(uuid_utils.uuid4()) for _ in range(N)])"),
    "pl.Series": ("polars", f"pl.Series(zavrik.n_with_cuid(N, {LEN}))"),
    "list by .result": ("zavrik", f"[s.result for s in zavrik.n_with_cuid(N, {LEN}).result]"),
    "list by pyarrow": ("pyarrow", f"pa.array(zavrik.n_with_cuid(N, {LEN})).to_pylist()"),
    "list by polars": ("polars", f"pl.Series(zavrik.n_with_cuid(N, {LEN})).to_list()"),
}


def measure(context: Context) -> dict[str, float | None]:
    n = context.sizes.bulk
    modules = {}
    for module, alias in (("uuid", "uuid"), ("pyarrow", "pa"), ("polars", "pl"),
                          ("uuid_utils", "uuid_utils")):
        try:
            modules[module] = (alias, importlib.import_module(module))
        except ImportError as error:
            progress(f"{module}: n/a ({error})")
    figures: dict[str, float | None] = {label: None for label in MEASURES}
    measures = {}
    for label, (module, expression) in MEASURES.items():
        lacking = module != "zavrik" and module not in modules
        if lacking or ("pa." in expression and "pyarrow" not in modules):
            continue
        namespace = dict(context.zavrik, N=n, **{alias: value for alias, value in modules.values()})
        measures[label] = bulk_measure(namespace, expression, n)
    progress(f"Arrow hand-over, {n} ids: " + ", ".join(measures))
    figures.update(in_rounds(measures, context.sizes.repeats))
    return figures


def sections(arrow: dict[str, float | None], context: Context) -> list[Section]:
    n = context.sizes.bulk
    uuid4 = arrow["uuid4 list"]
    section = Section(f"Arrow hand-over, {n} ids of len {LEN}",
                      "uuid4 list ÷ this; a peer's column ÷ zavrik's")
    section.rows.append(Row(UUID4_LIST.replace("N", str(n)), uuid4, "ns/id", ratio(uuid4, uuid4)))
    for label, (_, expression) in MEASURES.items():
        if label == "uuid4 list":
            continue
        value = arrow[label]
        if label.endswith(" column"):
            row = Row(expression.replace("N", str(n)), value, "ns/id", ratio(value, arrow["pa.array"]))
        else:
            row = Row(expression.replace("N", str(n)), value, "ns/id", ratio(uuid4, value))
        if label == "pa.array":
            row.target, row.status = "≥ 75", verdict(row.ratio, lambda r: r >= 75)
        section.rows.append(row)
    return [section]
