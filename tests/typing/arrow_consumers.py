# pyright: strict
"""A MultipleResult handed to pyarrow, polars and pandas in the forms the docs
give, checked against their own types (polars' inline ones, pyarrow-stubs,
pandas-stubs): mypy --strict and pyright in strict mode must accept it, and
it runs.

pyarrow-stubs takes an object of the Arrow PyCapsule interface only with a
type named, hence pa.array(ids, pa.string()) where the README has
pa.array(ids), and pa.table of such an array; polars' protocol takes any
requested_schema. polars annotates pl.from_arrow with pyarrow's generic
Array left bare, which pyright's strict mode reports on every use once
pyarrow-stubs is installed, whatever the argument: the ignore below is for
that alone, and the argument is still checked.
"""

from __future__ import annotations

from typing import List, Optional

import pandas as pd
import polars as pl
import pyarrow as pa

import zavrik

ids = zavrik.n_with_cuid(3, 24)
texts: List[str] = [s.result for s in ids.result]

array: pa.StringArray = pa.array(ids, pa.string())
large: pa.LargeStringArray = pa.array(ids, pa.large_string())
table: pa.Table = pa.table({"id": pa.array(ids, pa.string())})
listed: List[Optional[str]] = array.to_pylist()

series: pl.Series = pl.Series(ids)
frame: pl.DataFrame = pl.Series(ids).to_frame("id")
converted = pl.from_arrow(ids)  # pyright: ignore[reportUnknownMemberType]
assert isinstance(converted, pl.Series)

column = pd.Series(pd.arrays.ArrowExtensionArray(pa.array(ids, pa.string())), index=[10, 20, 30])

assert listed == large.to_pylist() == table.column("id").to_pylist() == texts
assert series.to_list() == frame["id"].to_list() == converted.to_list() == texts
assert column.tolist() == texts and frame.columns == ["id"]
print("arrow consumers: ok")
