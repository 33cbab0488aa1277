"""Arrow columns that hold the engine's decimals exactly.

A column of decimals becomes ``decimal128(38, S)``, S being the largest number of decimal places among its
values, so every value converts back to a ``decimal.Decimal`` equal to the original (the scale may show
trailing zeros: 0.5 in a column of scale 4 reads back as 0.5000). A column whose values need more than 38
digits at that scale becomes ``decimal256(76, S)``, which holds any pair of engine decimals (at most 29
digits before the point and 28 after). Past that, which no engine value reaches, the column holds the
decimals' text.
"""
from __future__ import annotations

import logging
from collections.abc import Sequence
from decimal import Decimal

import pyarrow as pa

log = logging.getLogger("kavo")


def _shape(value: Decimal) -> tuple[int, int]:
    """(decimal places, digits before the point) of a finite decimal."""
    _, digits, exponent = value.as_tuple()
    assert isinstance(exponent, int)
    places = max(0, -exponent)
    return places, max(len(digits) + exponent, 1)


def decimal_type(values: Sequence[Decimal | None]) -> pa.DataType:
    """The narrowest exact Arrow decimal type for these values (None allowed)."""
    places, whole = 0, 1
    for value in values:
        if value is not None:
            p, w = _shape(value)
            places, whole = max(places, p), max(whole, w)
    if places + whole <= 38:
        return pa.decimal128(38, places)
    if places + whole <= 76:
        return pa.decimal256(76, places)
    return pa.string()


def decimal_array(values: Sequence[Decimal | None], name: str = "") -> pa.Array:
    kind = decimal_type(values)
    if pa.types.is_string(kind):
        log.warning("column %s holds decimals too wide for an Arrow decimal type: stored as text", name)
        return pa.array([None if v is None else str(v) for v in values], pa.string())
    return pa.array(values, kind)
