"""Source times as UTC nanoseconds.

Epoch numbers are told apart by magnitude (seconds, milliseconds, microseconds or nanoseconds: for any
date from 1973 to 2262 the four ranges do not overlap); text is ISO 8601 with or without an offset;
times without an offset or zone are wall-clock times in the zone the user gives (UTC by default).
"""
from __future__ import annotations

import re
import zoneinfo
from typing import TypeAlias

import pyarrow as pa
import pyarrow.compute as pc

from kavo.data.errors import DataArgumentError, DataError
from kavo.data.readers import first_failing_row

Column: TypeAlias = "pa.Array | pa.ChunkedArray"

# (name, nanoseconds per unit, smallest magnitude): a value belongs to the last unit whose bound it reaches.
UNITS = (("seconds", 1_000_000_000, 0), ("milliseconds", 1_000_000, 10**11),
         ("microseconds", 1_000, 10**14), ("nanoseconds", 1, 10**17))
OFFSET = r"(Z|z|[+-]\d\d(:?\d\d)?)$"
_FIXED = re.compile(r"^(UTC|GMT)?([+-])(\d\d?)(:?(\d\d))?$")


def check_zone(tz: str) -> str:
    """The zone as Arrow names it: 'UTC', a fixed offset '+08:00', or an IANA name."""
    if tz.upper() in ("UTC", "Z", "GMT"):
        return "UTC"
    fixed = _FIXED.match(tz.strip())
    if fixed:
        hours, minutes = int(fixed.group(3)), int(fixed.group(5) or 0)
        if hours > 23 or minutes > 59:
            raise DataArgumentError(f"time zone {tz!r}: the offset is out of range")
        return f"{fixed.group(2)}{hours:02d}:{minutes:02d}"
    try:
        zoneinfo.ZoneInfo(tz)
    except (zoneinfo.ZoneInfoNotFoundError, ValueError):
        raise DataArgumentError(f"unknown time zone {tz!r}: give UTC, an offset such as +08:00, or a name "
                                "such as Asia/Shanghai") from None
    return tz


def to_utc_ns(label: str, name: str, column: Column, tz: str) -> tuple[pa.ChunkedArray, str]:
    """(int64 UTC nanoseconds, how the times were read) for the source's time column `name`."""
    column = column if isinstance(column, pa.ChunkedArray) else pa.chunked_array([column])
    kind = column.type
    if column.null_count:
        row = pc.index(pc.is_null(column), True).as_py()
        raise DataError(f"{label}: column {name!r}, row {row + 1}: the time is missing")
    if pa.types.is_integer(kind) or pa.types.is_floating(kind):
        return _epoch(label, name, column)
    if pa.types.is_timestamp(kind) or pa.types.is_date(kind):
        return _timestamps(label, name, column, tz)
    if pa.types.is_string(kind) or pa.types.is_large_string(kind):
        return _text(label, name, column, tz)
    raise DataError(f"{label}: column {name!r} holds {kind}, which is not a time; give epoch numbers, "
                    "timestamps or ISO 8601 text")


def _unit_of(value: float) -> int:
    magnitude = abs(value)
    return max(index for index, (_, _, bound) in enumerate(UNITS) if magnitude >= bound)


def _epoch(label: str, name: str, column: pa.ChunkedArray) -> tuple[pa.ChunkedArray, str]:
    if pa.types.is_floating(column.type):
        finite = pc.is_finite(column)
        if not pc.all(finite).as_py():
            row = pc.index(finite, False).as_py()
            raise DataError(f"{label}: column {name!r}, row {row + 1}: {column[row].as_py()} is not a time")
    magnitude = pc.abs(column)
    bounds = pc.min_max(magnitude)
    if len(column) == 0:
        return pa.chunked_array([], pa.int64()), "epoch numbers"
    low, high = _unit_of(bounds["min"].as_py()), _unit_of(bounds["max"].as_py())
    unit = _unit_of(column[0].as_py())
    if low != high:
        other = high if unit == low else low
        _, _, bound = UNITS[max(unit, other)]
        stray = pc.greater_equal(magnitude, bound) if other > unit else pc.less(magnitude, bound)
        row = pc.index(stray, True).as_py()
        raise DataError(f"{label}: column {name!r} mixes epoch units: row 1 is in {UNITS[unit][0]} "
                        f"({column[0].as_py()}) but row {row + 1} is in {UNITS[other][0]} "
                        f"({column[row].as_py()}); split the file by unit")
    unit_name, factor, _ = UNITS[unit]
    if pa.types.is_floating(column.type):
        scaled = pc.round(pc.multiply(column, float(factor)))
        ns = pc.cast(scaled, pa.int64())
    else:
        try:
            ns = pc.multiply_checked(pc.cast(column, pa.int64()), factor) if factor != 1 else \
                pc.cast(column, pa.int64())
        except pa.ArrowException as err:
            raise DataError(f"{label}: column {name!r}: times out of range: {err}") from None
    return ns, f"epoch {unit_name} (UTC)"


def _timestamps(label: str, name: str, column: pa.ChunkedArray, tz: str) -> tuple[pa.ChunkedArray, str]:
    kind = column.type
    if pa.types.is_date(kind):
        column = pc.cast(column, pa.timestamp("s"))
        kind = column.type
    try:
        ns = pc.cast(column, pa.timestamp("ns", tz=kind.tz))
    except pa.ArrowException as err:
        raise DataError(f"{label}: column {name!r}: times out of range: {err}") from None
    if kind.tz is not None:
        return pc.cast(ns, pa.int64()), f"timestamps with zone {kind.tz}"
    return pc.cast(_localise(label, name, ns, tz), pa.int64()), f"timestamps read in {tz}"


def _localise(label: str, name: str, naive: Column, tz: str) -> Column:
    if tz == "UTC":
        return naive
    try:
        return pc.assume_timezone(naive, tz)
    except pa.ArrowException as err:
        raise DataError(f"{label}: column {name!r}: cannot read the times in {tz}: {err}") from None


def _text(label: str, name: str, column: pa.ChunkedArray, tz: str) -> tuple[pa.ChunkedArray, str]:
    column = pc.utf8_trim_whitespace(column)
    if len(column) == 0:
        return pa.chunked_array([], pa.int64()), "text"
    if pc.all(pc.match_substring_regex(column, r"^[+-]?\d+$")).as_py():  # epoch numbers written as text
        return _epoch(label, name, pc.cast(column, pa.int64()))
    if pc.all(pc.match_substring_regex(column, r"^[+-]?\d+\.\d*$")).as_py():  # ... or as decimals
        return _epoch(label, name, pc.cast(column, pa.float64()))
    zoned = pc.match_substring_regex(column, OFFSET)
    first_zoned = zoned[0].as_py()
    odd = pc.index(zoned, not first_zoned).as_py()
    if odd >= 0:
        raise DataError(f"{label}: column {name!r} mixes times with and without an offset: row 1 is "
                        f"{column[0].as_py()!r}, row {odd + 1} is {column[odd].as_py()!r}")
    target = pa.timestamp("ns", tz="UTC") if first_zoned else pa.timestamp("ns")
    try:
        parsed = pc.cast(column, target)
    except pa.ArrowException:
        row = first_failing_row(column.combine_chunks(), target)
        row = 0 if row is None else row
        raise DataError(f"{label}: column {name!r}, row {row + 1}: cannot read {column[row].as_py()!r} as a "
                        "time; use ISO 8601 such as 2024-01-01 00:00:00 or 2024-01-01T08:00:00+08:00") from None
    if first_zoned:
        return pc.cast(parsed, pa.int64()), "text with offsets"
    return pc.cast(_localise(label, name, parsed, tz), pa.int64()), f"text read in {tz}"
