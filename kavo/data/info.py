"""What candle data a root holds: one line per file under data/spot and data/swap, with the instrument
it serves, its period and its row count."""
from __future__ import annotations

import os
from dataclasses import dataclass

import pyarrow as pa
import pyarrow.compute as pc

from kavo.data.errors import DataArgumentError, DataError
from kavo.data.schema import TIME_TYPE, codes_by_path, show_time
from kavo.data.store import read_ipc


@dataclass(frozen=True)
class Holding:
    path: str
    code: str | None  # the instrument's member name; None for a file no instrument reads
    rows: int
    first: int | None  # UTC nanoseconds
    last: int | None
    problem: str | None = None

    def line(self) -> str:
        name = self.code or "(no instrument)"
        if self.problem:
            return f"{name:<16} {self.path}: {self.problem}"
        period = "" if self.first is None or self.last is None else \
            f", {show_time(self.first)} - {show_time(self.last)}"
        return f"{name:<16} {self.path}: {self.rows} rows{period}"


def holdings(root: str = ".") -> list[Holding]:
    """Every *.feather file under `root`/data/spot and `root`/data/swap, spot first, by file name."""
    if not os.path.isdir(root):
        raise DataArgumentError(f"{root}: not a directory")
    codes = {os.path.normpath(path): code for path, code in codes_by_path(root).items()}
    found = []
    for market in ("spot", "swap"):
        folder = os.path.join(root, "data", market)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if name.endswith(".feather"):
                path = os.path.normpath(os.path.join(folder, name))
                code = codes.get(path)
                found.append(_holding(path, None if code is None else str(code)))
    return found


def _holding(path: str, code: str | None) -> Holding:
    try:
        table = read_ipc(path)
    except DataError as err:
        return Holding(path, code, 0, None, None, f"unreadable: {err}")
    if table.num_columns == 0 or table.schema.field(0).type != TIME_TYPE:
        return Holding(path, code, table.num_rows, None, None, "not a candle file (run `kavo data check`)")
    if table.num_rows == 0:
        return Holding(path, code, 0, None, None)
    times = table.column(0).cast(pa.int64())
    bounds = pc.min_max(times)
    return Holding(path, code, table.num_rows, bounds["min"].as_py(), bounds["max"].as_py())
