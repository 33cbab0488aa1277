"""Checks of candle values that the import refuses and the checker reports: prices that are not finite
or not positive, highs below the open or close, lows above them, volumes that are negative or not
finite. Vectorised over whole columns; each problem carries its count and its first row."""
from __future__ import annotations

from dataclasses import dataclass
from typing import TypeAlias

import pyarrow as pa
import pyarrow.compute as pc

from kavo.data.schema import PRICES

Column: TypeAlias = "pa.Array | pa.ChunkedArray"


@dataclass(frozen=True)
class ValueProblem:
    what: str
    count: int
    first_row: int  # 0-based


def _flag(what: str, bad: Column) -> list[ValueProblem]:
    bad = pc.fill_null(bad, True)
    count = pc.sum(bad).as_py() or 0
    if not count:
        return []
    return [ValueProblem(what, count, pc.index(bad, True).as_py())]


def _usable(values: Column) -> Column:
    return pc.and_(pc.is_finite(values), pc.greater(values, 0.0))


def value_problems(columns: dict[str, Column]) -> list[ValueProblem]:
    """`columns` maps open, high, low, close and volume to float64 columns of one length."""
    problems: list[ValueProblem] = []
    for name in PRICES:
        problems += _flag(f"{name} is not a finite positive price", pc.invert(_usable(columns[name])))
    volume = columns["volume"]
    problems += _flag("volume is negative or not finite",
                      pc.invert(pc.and_(pc.is_finite(volume), pc.greater_equal(volume, 0.0))))
    if problems:  # comparisons with prices already reported would only repeat them
        return problems
    top = pc.max_element_wise(columns["open"], columns["close"])
    bottom = pc.min_element_wise(columns["open"], columns["close"])
    problems += _flag("high is below the open or the close", pc.less(columns["high"], top))
    problems += _flag("low is above the open or the close", pc.greater(columns["low"], bottom))
    return problems
