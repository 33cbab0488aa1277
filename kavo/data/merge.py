"""Putting candles from several sources (and an existing file) into one minute-by-minute table:
checking each source, sorting, keeping agreeing duplicates once, refusing conflicting ones, and
refusing or filling gaps.

Tables here have the engine's columns with the time as int64 UTC nanoseconds.
"""
from __future__ import annotations

from dataclasses import dataclass

import pyarrow as pa
import pyarrow.compute as pc

from kavo.data.errors import DataError
from kavo.data.schema import COLUMNS, MINUTE_NS, SCHEMA, show_time
from kavo.data.validate import value_problems

SHOWN = 10  # minutes named in an error before "and N more"
VALUES = COLUMNS[1:6]
WORK_SCHEMA = pa.schema([pa.field("time", pa.int64())] + [pa.field(name, pa.float64()) for name in VALUES]
                        + [pa.field("finish", pa.bool_())])


@dataclass
class Merged:
    table: pa.Table  # the engine's schema
    filled: int  # minutes written as flat candles


def _listed(items: list[str], total: int | None = None) -> str:
    total = len(items) if total is None else total
    more = f" and {total - SHOWN} more" if total > SHOWN else ""
    return ", ".join(items[:SHOWN]) + more


def _steps(times: pa.ChunkedArray | pa.Array) -> pa.ChunkedArray | pa.Array:
    """Differences of neighbours; chunked inputs stay chunked (no copy of the times into one piece)."""
    return pc.subtract(times.slice(1), times.slice(0, len(times) - 1))


def check_source(label: str, table: pa.Table) -> None:
    """Refuses a source with missing values, times off the minute grid, impossible prices or volumes, or
    candles further apart than a minute. Rows are named 1-based, as a person counts them in the source."""
    for name in COLUMNS:
        column = table.column(name)
        if column.null_count:
            row = pc.index(pc.is_null(column), True).as_py()
            raise DataError(f"{label}: column {name!r}, row {row + 1}: the value is missing")
    times = table.column("time")
    if len(times) == 0:
        raise DataError(f"{label}: holds no candles")
    off = pc.index(pc.not_equal(pc.multiply(pc.divide(times, MINUTE_NS), MINUTE_NS), times), True).as_py()
    if off >= 0:
        raise DataError(f"{label}: row {off + 1}: {show_time(times[off].as_py())} is not at a whole minute; "
                        "only one-minute candles can be imported")
    for problem in value_problems({name: table.column(name) for name in VALUES}):
        row = problem.first_row
        raise DataError(f"{label}: row {row + 1} ({show_time(times[row].as_py())}): {problem.what} "
                        f"({_row_values(table, row)}); {problem.count} row(s) like this in all")
    if len(times) > 1:
        ordered = times if pc.all(pc.greater_equal(_steps(times), 0)).as_py() else pc.sort_indices(times)
        if ordered is not times:
            ordered = pc.take(times, ordered)
        steps = _steps(ordered)
        positive = steps.filter(pc.greater(steps, 0))
        if len(positive) and pc.min(positive).as_py() > MINUTE_NS:
            apart = pc.min(positive).as_py() // MINUTE_NS
            raise DataError(f"{label}: its candles are {apart} minutes apart; only one-minute candles can be "
                            "imported (download the 1m klines)")


def _row_values(table: pa.Table, row: int) -> str:
    return ", ".join(f"{name} {table.column(name)[row].as_py()}" for name in VALUES)


def merge(tables: list[pa.Table], fill_gaps: bool = False) -> Merged:
    """One sorted table without duplicates from `tables` (WORK_SCHEMA), earlier tables first among equals."""
    table = pa.concat_tables(tables) if len(tables) > 1 else tables[0]
    times = table.column("time")
    if len(times) > 1 and not pc.all(pc.greater_equal(_steps(times), 0)).as_py():
        table = table.take(pc.sort_indices(table, [("time", "ascending")]))
        times = table.column("time")
    table = _drop_duplicates(table)
    filled = 0
    steps = _steps(table.column("time")) if table.num_rows > 1 else pa.array([], pa.int64())
    gaps = pc.indices_nonzero(pc.greater(steps, MINUTE_NS)) if len(steps) else pa.array([], pa.uint64())
    if len(gaps):
        if not fill_gaps:
            times = table.column("time")
            listed = [f"{(steps[i].as_py() // MINUTE_NS) - 1} minute(s) from {show_time(times[i].as_py() + MINUTE_NS)}"
                      for i in gaps.slice(0, SHOWN).to_pylist()]
            raise DataError(f"candles are missing: {_listed(listed, len(gaps))}; "
                            "import the missing minutes, or pass --fill-gaps (fill_gaps=True) to write flat "
                            "candles there")
        table, filled = _fill(table, gaps.to_pylist(), steps)
    return Merged(_to_engine(table), filled)


def _drop_duplicates(table: pa.Table) -> pa.Table:
    """One row per minute. Rows of a minute must agree, except that a finished candle replaces an
    unfinished one (a source may end with the minute that was still trading)."""
    while table.num_rows > 1:
        times = table.column("time")
        same = pc.equal(_steps(times), 0)
        repeats = pc.indices_nonzero(same)
        if not len(repeats):
            break
        later = pc.add(repeats, 1)
        differs = None
        for name in VALUES:
            column = table.column(name)
            unequal = pc.not_equal(pc.take(column, repeats), pc.take(column, later))
            differs = unequal if differs is None else pc.or_(differs, unequal)
        finish = table.column("finish")
        first_done, later_done = pc.take(finish, repeats), pc.take(finish, later)
        bad = pc.indices_nonzero(pc.and_(differs, pc.equal(first_done, later_done)))
        if len(bad):
            minutes = sorted({times[int(i)].as_py() for i in pc.take(repeats, bad).to_pylist()})
            raise DataError(f"rows for the same minute disagree at {_listed([show_time(m) for m in minutes])}; "
                            "keep one source for those minutes")
        # Of each pair the later row goes, unless only the later one is finished.
        drop_first = pc.and_(pc.invert(first_done), later_done)
        dropped = pc.if_else(drop_first, repeats, later).cast(pa.int64())
        keep = pc.invert(pc.is_in(pa.array(range(table.num_rows), pa.int64()), value_set=dropped))
        table = table.filter(keep)
    return table


def _fill(table: pa.Table, gaps: list[int], steps: pa.Array) -> tuple[pa.Table, int]:
    """Flat candles in each gap: open, high, low and close at the previous close, volume 0."""
    pieces = []
    start = 0
    filled = 0
    times = table.column("time")
    closes = table.column("close")
    for index in gaps:
        pieces.append(table.slice(start, index + 1 - start))
        missing = steps[index].as_py() // MINUTE_NS - 1
        first = times[index].as_py() + MINUTE_NS
        close = closes[index].as_py()
        price = pa.repeat(pa.scalar(close, pa.float64()), missing)
        pieces.append(pa.Table.from_arrays([
            pa.array(range(first, first + missing * MINUTE_NS, MINUTE_NS), pa.int64()),
            price, price, price, price, pa.repeat(pa.scalar(0.0, pa.float64()), missing),
            pa.repeat(True, missing)], schema=table.schema))
        filled += missing
        start = index + 1
    pieces.append(table.slice(start))
    return pa.concat_tables(pieces), filled


def _to_engine(table: pa.Table) -> pa.Table:
    columns = [table.column("time").cast(SCHEMA.field("time").type)]
    columns += [table.column(name) for name in COLUMNS[1:]]
    return pa.Table.from_arrays(columns, schema=SCHEMA)


def from_engine(table: pa.Table) -> pa.Table:
    """A candle file's table in the working form (int64 times)."""
    columns = [table.column(0).cast(pa.int64())] + [table.column(index) for index in range(1, 7)]
    return pa.Table.from_arrays(columns, schema=WORK_SCHEMA)
