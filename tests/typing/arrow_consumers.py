# pyright: strict
"""A MultipleResult handed to polars and pyarrow as the README does, checked
against their own types (polars' inline ones, pyarrow-stubs): mypy --strict
and pyright in strict mode must accept it, and it runs.

pyarrow-stubs takes an object of the Arrow PyCapsule interface only with a
type named, hence pa.array(ids, pa.string()) where the README has
pa.array(ids); polars' protocol takes any requested_schema.
"""

from __future__ import annotations

from typing import List, Optional

import polars as pl
import pyarrow as pa

import zavrik

ids = zavrik.n_with_cuid(3, 24)
series: pl.Series = pl.Series(ids)
named: pl.Series = pl.Series("id", pa.array(ids, pa.string()))
array: pa.StringArray = pa.array(ids, pa.string())
listed: List[Optional[str]] = array.to_pylist()
texts: List[str] = [s.result for s in ids.result]
assert series.to_list() == named.to_list() == listed == texts
print("arrow consumers: ok")
