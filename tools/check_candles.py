#!/usr/bin/env python3
"""Check candle files before a backtest reads them.

For every file (or every *.feather under a directory) prints the covered period, the row count, and
each problem: schema mismatches, nulls, gaps, duplicated minutes, rows out of order or off the minute
grid, and, with --begin/--end, a run period the file does not cover. Exits 1 when any file has a
problem, 0 otherwise.

    python tools/check_candles.py build/demo/data --begin "2024-01-01 00:00" --end "2024-01-08 00:00" --history 1440
"""

import argparse
import datetime as dt
import os
import sys

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.ipc as ipc

ZONE = dt.timezone(dt.timedelta(hours=8))
MINUTE_NS = 60 * 1_000_000_000
EXPECTED = [
    ("time", pa.timestamp("ns", tz="Asia/Shanghai")),
    ("open", pa.float64()),
    ("high", pa.float64()),
    ("low", pa.float64()),
    ("close", pa.float64()),
    ("volume", pa.float64()),
    ("finish", pa.bool_()),
]
SHOWN = 10  # problems listed per kind before "... and N more"


def parse_time(text):
    value = dt.datetime.fromisoformat(text)
    if value.tzinfo is None:
        value = value.replace(tzinfo=ZONE)
    return int(value.timestamp()) * 1_000_000_000 + value.microsecond * 1000


def show(ns):
    seconds, nanos = divmod(ns, 1_000_000_000)
    text = dt.datetime.fromtimestamp(seconds, ZONE).strftime("%Y-%m-%d %H:%M:%S")
    return f"{text}.{nanos:09d} +08:00" if nanos else f"{text} +08:00"


def _listed(kind, items):
    lines = [f"  {kind}: {item}" for item in items[:SHOWN]]
    if len(items) > SHOWN:
        lines.append(f"  {kind}: ... and {len(items) - SHOWN} more")
    return lines


def check_table(table, need=None):
    """(summary line, problem lines) for one table. `need` is (first ns, last ns) that must be covered."""
    problems = []
    if table.num_columns < len(EXPECTED):
        problems.append(f"  schema: {table.num_columns} columns, at least {len(EXPECTED)} needed")
        return f"{table.num_rows} rows", problems
    for index, (name, want) in enumerate(EXPECTED):
        got = table.schema.field(index).type
        if got != want:
            problems.append(f"  schema: column {index} ({name}) is {got}, expected {want}")
        elif table.column(index).null_count:
            problems.append(f"  nulls: column {index} ({name}) has {table.column(index).null_count}")
    if problems or table.num_rows == 0:
        return f"{table.num_rows} rows", problems

    times = table.column(0).cast(pa.int64()).combine_chunks()
    first, last = times[0].as_py(), times[-1].as_py()
    summary = f"{table.num_rows} rows, {show(first)} - {show(last)}"
    if table.num_rows > 1:
        steps = pc.subtract(times.slice(1), times.slice(0, len(times) - 1))
        gaps, duplicates, disorder, off_grid = [], [], [], []
        for index in pc.indices_nonzero(pc.not_equal(steps, MINUTE_NS)).to_pylist():
            before, after = times[index].as_py(), times[index + 1].as_py()
            step = after - before
            if step == 0:
                duplicates.append(show(after))
            elif step < 0:
                disorder.append(f"{show(after)} after {show(before)}")
            elif step % MINUTE_NS:
                off_grid.append(f"{show(after)} after {show(before)}")
            else:
                missing = step // MINUTE_NS - 1
                gaps.append(f"{missing} minute(s) missing from {show(before + MINUTE_NS)}")
        problems += _listed("gap", gaps) + _listed("duplicate", duplicates)
        problems += _listed("out of order", disorder) + _listed("off the minute grid", off_grid)
    if need is not None:
        start, end = need
        if first > start:
            problems.append(f"  coverage: starts at {show(first)}, the run needs {show(start)}")
        if last < end:
            problems.append(f"  coverage: ends at {show(last)}, the run needs {show(end)}")
    return summary, problems


def check_file(path, need=None):
    try:
        with open(path, "rb") as handle:
            table = ipc.open_file(handle).read_all()
    except (OSError, pa.ArrowInvalid, pa.ArrowException) as exc:
        return "unreadable", [f"  read: {exc}"]
    return check_table(table, need)


def candle_files(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in sorted(os.walk(path)):
                for name in sorted(names):
                    if name.endswith(".feather"):
                        yield os.path.join(folder, name)
        else:
            yield path


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="+", help="candle files or directories holding them")
    parser.add_argument("--begin", help='first minute of the run, "YYYY-MM-DD HH:MM" at +08:00')
    parser.add_argument("--end", help="last minute of the run")
    parser.add_argument("--history", type=int, default=0, help="history minutes the run loads before --begin")
    args = parser.parse_args(argv)
    if (args.begin is None) != (args.end is None):
        parser.error("--begin and --end go together")
    need = None
    if args.begin is not None:
        need = (parse_time(args.begin) - args.history * MINUTE_NS, parse_time(args.end))

    bad = 0
    files = list(candle_files(args.paths))
    for path in files:
        summary, problems = check_file(path, need)
        print(f"{path}: {summary}{'' if problems else ', ok'}")
        for line in problems:
            print(line)
        bad += bool(problems)
    if not files:
        print("no candle files found")
        return 1
    print(f"{len(files)} file(s), {bad} with problems")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
