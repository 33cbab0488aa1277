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
import pyarrow.compute as pc

log = logging.getLogger("kavo")


def _scale_type(places: int, whole: int) -> pa.DataType:
    if places + whole <= 38:
        return pa.decimal128(38, places)
    if places + whole <= 76:
        return pa.decimal256(76, places)
    return pa.string()


def decimal_array(values: Sequence[Decimal | None], name: str = "", nullable: bool = False) -> pa.Array:
    """An exact Arrow column of these decimals (None allowed when `nullable`): ``decimal128(38, S)`` with S
    their largest number of decimal places, ``decimal256(76, S)`` when 38 digits are not enough, text past
    that."""
    # Each value's plain text, measured and parsed by Arrow: no per-value Python work beyond str(). str()
    # writes a value below 1e-6 with an exponent; those few are written again in plain form.
    text = pa.array([None if v is None else str(v) for v in values] if nullable else list(map(str, values)),
                    pa.string())
    exponent = pc.match_substring(text, "E")
    if pc.any(exponent).as_py():
        rows = pc.indices_nonzero(exponent).to_pylist()
        text = pc.replace_with_mask(text, exponent, pa.array([format(values[i], "f") for i in rows], pa.string()))
    dot = pc.find_substring(text, ".")
    length = pc.utf8_length(text)
    has_dot = pc.greater_equal(dot, 0)
    places = pc.max(pc.if_else(has_dot, pc.subtract(pc.subtract(length, dot), 1), 0)).as_py() or 0
    whole = pc.max(pc.if_else(has_dot, dot, length)).as_py() or 1  # a sign counts: never too few
    kind = _scale_type(places, whole)
    if pa.types.is_string(kind):
        log.warning("column %s holds decimals too wide for an Arrow decimal type: stored as text", name)
        return text
    return text.cast(kind)
