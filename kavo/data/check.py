"""The checker: what is wrong with candle files before a backtest reads them.

For each file: the period and row count, and every problem: schema mismatches and nulls, column names
that differ from the engine's (it reads by position, so a misplaced column is traded as another),
gaps, duplicated minutes, rows out of order or off the minute grid, impossible prices and volumes, and
whether a planned run (begin, end, history) finds every minute it needs.
"""
from __future__ import annotations

import os
from collections.abc import Iterable, Iterator
from dataclasses import dataclass, field

import pyarrow as pa
import pyarrow.compute as pc

from kavo.data.errors import DataArgumentError, DataError
from kavo.data.schema import COLUMNS, MINUTE_NS, SCHEMA, show_time
from kavo.data.store import read_ipc
from kavo.data.validate import value_problems

SHOWN = 10  # problems listed per kind before "... and N more"


@dataclass
class FileReport:
    path: str
    rows: int = 0
    first: int | None = None  # UTC nanoseconds
    last: int | None = None
    problems: list[str] = field(default_factory=list)

    @property
    def summary(self) -> str:
        if self.first is None or self.last is None:
            return f"{self.rows} rows"
        return f"{self.rows} rows, {show_time(self.first)} - {show_time(self.last)}"


def _listed(kind: str, items: list[str]) -> list[str]:
    lines = [f"{kind}: {item}" for item in items[:SHOWN]]
    if len(items) > SHOWN:
        lines.append(f"{kind}: ... and {len(items) - SHOWN} more")
    return lines


def _schema_problems(table: pa.Table) -> list[str]:
    if table.num_columns < len(SCHEMA):
        return [f"schema: {table.num_columns} columns, at least {len(SCHEMA)} needed"]
    problems = []
    for index, want in enumerate(SCHEMA):
        got = table.schema.field(index).type
        if got != want.type:
            problems.append(f"schema: column {index} ({want.name}) is {got}, expected {want.type}")
        elif table.column(index).null_count:
            problems.append(f"nulls: column {index} ({want.name}) has {table.column(index).null_count}")
    return problems


def _name_problems(table: pa.Table) -> list[str]:
    problems = []
    for index, want in enumerate(COLUMNS):
        name = table.schema.field(index).name
        if name == want:
            continue
        if name.lower() in COLUMNS:
            problems.append(f"names: column {index} is named {name!r} but the engine reads it as {want}; "
                            "import the file again with `kavo data import` to put the columns in order")
        else:
            problems.append(f"names: column {index} is named {name!r}, the engine reads it as {want}")
    return problems


def _sequence_problems(times: pa.Array) -> list[str]:
    steps = pc.subtract(times.slice(1), times.slice(0, len(times) - 1))
    gaps, duplicates, disorder, off_grid = [], [], [], []
    for index in pc.indices_nonzero(pc.not_equal(steps, MINUTE_NS)).to_pylist():
        before, after = times[index].as_py(), times[index + 1].as_py()
        step = after - before
        if step == 0:
            duplicates.append(show_time(after))
        elif step < 0:
            disorder.append(f"{show_time(after)} after {show_time(before)}")
        elif step % MINUTE_NS:
            off_grid.append(f"{show_time(after)} after {show_time(before)}")
        else:
            gaps.append(f"{step // MINUTE_NS - 1} minute(s) missing from {show_time(before + MINUTE_NS)}")
    if times[0].as_py() % MINUTE_NS:
        off_grid.insert(0, f"{show_time(times[0].as_py())} is not at a whole minute")
    return (_listed("gap", gaps) + _listed("duplicate", duplicates) + _listed("out of order", disorder)
            + _listed("off the minute grid", off_grid))


def first_missing_minute(times: pa.Array, start: int, end: int) -> int | None:
    """The first minute from `start` to `end` (UTC nanoseconds, inclusive) without a row, or None."""
    offsets = pc.subtract(times, start)
    on_grid = pc.equal(offsets, pc.multiply(pc.divide(offsets, MINUTE_NS), MINUTE_NS))
    inside = times.filter(pc.and_(on_grid, pc.and_(pc.greater_equal(times, start), pc.less_equal(times, end))))
    inside = pc.unique(inside).sort()
    expected = start
    if len(inside) and inside[0].as_py() == start:
        # Rows on the grid from `start` are exactly those whose offset equals their minute count.
        offsets = pc.subtract(inside, start)
        grid = pc.multiply(pa.array(range(len(inside)), pa.int64()), MINUTE_NS)
        off = pc.indices_nonzero(pc.not_equal(offsets, grid))
        if len(off) == 0:
            expected = start + len(inside) * MINUTE_NS
        else:
            expected = start + off[0].as_py() * MINUTE_NS
    return expected if expected <= end else None


def check_table(table: pa.Table, path: str = "", need: tuple[int, int] | None = None) -> FileReport:
    """A report on one table; `need` is (first, last) minute in UTC nanoseconds that a run reads."""
    report = FileReport(path, rows=table.num_rows)
    report.problems = _schema_problems(table)
    if report.problems:
        return report
    report.problems = _name_problems(table)
    if table.num_rows == 0:
        report.problems.append("empty: the file holds no candles")
        return report
    times = table.column(0).cast(pa.int64()).combine_chunks()
    report.first, report.last = times[0].as_py(), times[-1].as_py()
    report.problems += _sequence_problems(times)
    columns = {name: table.column(index) for index, name in enumerate(COLUMNS[:6])}
    for problem in value_problems(columns):
        row = problem.first_row
        report.problems.append(f"values: {problem.what} in {problem.count} row(s), first at row {row} "
                               f"({show_time(times[row].as_py())})")
    if need is not None:
        missing = first_missing_minute(times, *need)
        if missing is not None:
            report.problems.append(f"coverage: the run needs {show_time(need[0])} - {show_time(need[1])}; "
                                   f"the first missing minute is {show_time(missing)}")
    return report


def check_file(path: str, need: tuple[int, int] | None = None) -> FileReport:
    try:
        table = read_ipc(path)
    except DataError as err:
        return FileReport(path, problems=[f"unreadable: {err}"])
    return check_table(table, path, need)


def _folders(directory: str) -> list[str]:
    """Where a directory's candle files are: data/spot and data/swap of a run's working directory, spot
    and swap of a data folder, or anywhere below any other directory."""
    for parts in (("data", "spot"), ("data", "swap")), (("spot",), ("swap",)):
        found = [os.path.join(directory, *part) for part in parts if os.path.isdir(os.path.join(directory, *part))]
        if found:
            return found
    return [directory]


def candle_files(paths: Iterable[str]) -> Iterator[str]:
    """The files named, and the *.feather files of the directories named."""
    for path in paths:
        if os.path.isdir(path):
            for top in _folders(path):
                for folder, subfolders, names in os.walk(top):
                    subfolders[:] = sorted(name for name in subfolders if not name.startswith("."))  # .venv...
                    for name in sorted(names):
                        if name.endswith(".feather"):
                            yield os.path.join(folder, name)
        elif os.path.exists(path):
            yield path
        else:
            raise DataArgumentError(f"{path}: no such file or directory")


def check_paths(paths: Iterable[str], need: tuple[int, int] | None = None) -> list[FileReport]:
    return [check_file(path, need) for path in candle_files(paths)]
