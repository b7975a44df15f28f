"""Bulk: ns per id of `[s.result for s in zavrik.n_with_cuid(10**6, 24).result]`
beside the same list of texts from each peer; of `zavrik.n_with_cuid(10**6, 24)`
alone; and ns per object of reading `.result` of a MultipleResult of 10**6,
which builds the list of SingleResult objects; the floor of both
(bench/floor.c's objects)."""

from __future__ import annotations

from .floor import build_floor, floor_bulk_measures, floor_bulk_rows
from .measure import LEN, PEER_PACKAGES, PEERS, ZAVRIK_LIST, Context, bulk_measure, in_rounds, namespace_for, progress
from .report import Row, Section, ratio, verdict

NAME = "bulk"
NEEDS = PEER_PACKAGES

ZAVRIK_ALONE = f"zavrik.n_with_cuid(N, {LEN})"
ZAVRIK_BUILD = "held.result"


def measure(context: Context) -> dict[str, float | None]:
    build_floor(context.build_dir)
    n = context.sizes.bulk
    figures: dict[str, float | None] = {}
    measures = {}
    measures["zavrik list"] = bulk_measure(dict(context.zavrik, N=n), ZAVRIK_LIST, n)
    for candidate in PEERS:
        peer_namespace = namespace_for(candidate)
        figures[candidate.label] = None
        if peer_namespace is not None:
            expression = f"[{candidate.expression} for _ in range(N)]"
            measures[candidate.label] = bulk_measure(dict(peer_namespace, N=n), expression, n)
    measures["n_with_cuid alone"] = bulk_measure(dict(context.zavrik, N=n), ZAVRIK_ALONE, n)
    held = context.zavrik["zavrik"].n_with_cuid(n, LEN)
    measures["build .result"] = bulk_measure(dict(context.zavrik, held=held), ZAVRIK_BUILD, n)
    measures.update(floor_bulk_measures(n))
    progress(f"bulk, {n} ids: " + ", ".join(measures))
    figures.update(in_rounds(measures, context.sizes.repeats))
    return figures


def sections(bulk: dict, context: Context) -> list[Section]:
    n = context.sizes.bulk
    listed = bulk["zavrik list"]
    section = Section(f"bulk, {n} ids of len {LEN}", "÷ zavrik list")
    section.rows.append(Row(ZAVRIK_LIST.replace("N", str(n)), listed, "ns/id", 1.0))
    for candidate in PEERS:
        ns = bulk[candidate.label]
        row = Row(f"[{candidate.expression} for _ in range({n})]", ns, "ns/id", ratio(ns, listed))
        if candidate.label == "str(uuid.uuid4())":
            row.target, row.status = "≥ 25", verdict(row.ratio, lambda r: r >= 25)
        section.rows.append(row)
    alone = bulk["n_with_cuid alone"]
    section.rows.append(Row(ZAVRIK_ALONE.replace("N", str(n)), alone, "ns/id", ratio(alone, listed)))
    built = bulk["build .result"]
    section.rows.append(Row(".result of that MultipleResult", built, "ns/object", ratio(built, listed),
                            "≤ 80 ns", verdict(built, lambda v: v <= 80)))
    section.rows.extend(floor_bulk_rows(bulk, n, listed))
    return [section]


def panel(bulk: dict, context: Context):
    rows = [("zavrik.n_with_cuid → list", bulk["zavrik list"])]
    rows += [(candidate.label, bulk[candidate.label]) for candidate in PEERS]
    rows += [("n_with_cuid alone", bulk["n_with_cuid alone"])]
    return ("bars", f"list of {context.sizes.bulk} ids (lower is better)", "ns per id", rows,
            "zavrik.n_with_cuid → list")
