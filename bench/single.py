"""Single ids: ns per `zavrik.with_cuid(24).result` beside str(uuid.uuid4()),
secrets.token_hex(12), str(uuid_utils.uuid4()), str(ulid.ULID()) and
nanoid.generate(), each as a compiled timeit loop; beside them the floor (an
empty C call of the same convention and a 24-character str read from its
result, bench/floor.c) and hashlib.sha3_512 of 70 bytes."""

from __future__ import annotations

from .floor import REFERENCES, build_floor
from .measure import PEER_PACKAGES, PEERS, ZAVRIK_SINGLE, Context, in_rounds, namespace_for, progress, single_measure
from .report import Row, Section, ratio, verdict

NAME = "single"
NEEDS = PEER_PACKAGES


def measure(context: Context) -> dict[str, float | None]:
    build_floor(context.build_dir)
    figures: dict[str, float | None] = {}
    measures = {}
    for candidate in [ZAVRIK_SINGLE, *PEERS, *REFERENCES]:
        namespace = context.zavrik if candidate is ZAVRIK_SINGLE else namespace_for(candidate)
        figures[candidate.label] = None
        if namespace is not None:
            measures[candidate.label] = single_measure(namespace, candidate.expression, context.sizes)
    progress("single ids: " + ", ".join(measures))
    figures.update(in_rounds(measures, context.sizes.repeats))
    return figures


def sections(single: dict, context: Context) -> list[Section]:
    zavrik_ns = single[ZAVRIK_SINGLE.label]
    section = Section("single ids, ns per id (timeit)", "peer / zavrik")
    for label, ns in single.items():
        row = Row(label, ns, "ns", ratio(ns, zavrik_ns))
        if label == "str(uuid.uuid4())":
            row.target, row.status = "≥ 8", verdict(row.ratio, lambda r: r >= 8)
        elif label == "str(uuid_utils.uuid4())":
            row.target, row.status = "≥ 0.6", verdict(row.ratio, lambda r: r >= 0.6)
        section.rows.append(row)
    return [section]


def panel(single: dict, context: Context):
    return ("bars", "one id (lower is better)", "ns per id", list(single.items()), ZAVRIK_SINGLE.label)
