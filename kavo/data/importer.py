"""Importing a user's candles: sources (files, tables, frames) in, one engine candle file out.

Each source is read, its columns found, its times converted to UTC nanoseconds and its values checked
on its own, so an error names the source and its row; then all of them and the existing file are merged
and written atomically. Nothing is written unless every check passes.
"""
from __future__ import annotations

import logging
import os
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

import pyarrow as pa
import pyarrow.compute as pc

from kavo.data import readers
from kavo.data.columns import FIELDS, find_columns, parse_mapping
from kavo.data.errors import DataArgumentError, DataError
from kavo.data.merge import WORK_SCHEMA, check_source, from_engine, merge
from kavo.data.schema import candle_path, resolve_code
from kavo.data.store import COMPRESSIONS, read_candle_file, write_table
from kavo.data.timeunits import check_zone, to_utc_ns

log = logging.getLogger("kavo.data")

FLOAT = pa.float64()


@dataclass(frozen=True)
class SourceInfo:
    label: str
    rows: int
    times: str  # how the times were read, e.g. "epoch milliseconds (UTC)"


@dataclass
class ImportResult:
    path: str
    rows: int  # rows in the file written
    added: int  # rows that were not in the file before
    filled: int  # flat candles written into gaps
    first: int  # UTC nanoseconds
    last: int
    sources: list[SourceInfo] = field(default_factory=list)


def _normalise(label: str, table: pa.Table, found: Mapping[str, str], tz: str) -> tuple[pa.Table, str]:
    """The source's columns in the working form: int64 UTC times, float64 values, a finish flag."""
    times, how = to_utc_ns(label, found["time"], table.column(found["time"]), tz)
    columns: list[Any] = [times]
    for name in FIELDS[1:]:
        column = table.column(found[name])
        if column.type != FLOAT:
            try:
                column = pc.cast(column, FLOAT)
            except pa.ArrowException:
                text = column.cast(pa.string()).combine_chunks() if pa.types.is_integer(column.type) or \
                    pa.types.is_string(column.type) else None
                row = readers.first_failing_row(text, FLOAT) if text is not None else None
                where = f", row {row + 1}: {text[row].as_py()!r}" if row is not None and text is not None else ""
                raise DataError(f"{label}: column {found[name]!r} ({name}) holds {column.type}, not numbers"
                                f"{where}") from None
        columns.append(column)
    if "finish" in found:
        finish = table.column(found["finish"])
        if finish.type != pa.bool_():
            raise DataError(f"{label}: column {found['finish']!r} (finish) holds {finish.type}, not true/false")
        columns.append(finish)
    else:
        # Exchange dumps hold closed candles only; a source without the flag is taken as complete.
        columns.append(pa.repeat(True, table.num_rows))
    return pa.Table.from_arrays(columns, schema=WORK_SCHEMA), how


def _typed_time(table_schema: pa.Schema) -> str | None:
    stamped = [f.name for f in table_schema if pa.types.is_timestamp(f.type) or pa.types.is_date(f.type)]
    return stamped[0] if len(stamped) == 1 else None


def read_file(path: str, tz: str = "UTC", columns: Mapping[str, str] | None = None) -> tuple[pa.Table, SourceInfo]:
    """One source file in the working form, checked, with a note of how its times were read."""
    readers.check_path(path)
    schema, kind = readers.columnar_schema(path)
    if schema is not None:
        found = find_columns(path, schema.names, False, columns, _typed_time(schema))
        table = readers.read_columnar(path, kind, list(dict.fromkeys(found.values())))
    else:
        source = readers.open_csv_source(path)
        found = find_columns(source.label, source.layout.names, source.layout.headerless, columns)
        wanted: dict[str, pa.DataType | None] = {column: FLOAT for field, column in found.items()
                                                 if field in FIELDS[1:]}
        # Epoch numbers parse fastest as integers; anything else stays text for the time reader.
        wanted[found["time"]] = pa.int64() if source.looks_integral(found["time"]) else pa.string()
        if "finish" in found:
            wanted[found["finish"]] = pa.bool_()
        table = readers.read_csv_columns(source, wanted)
        path = source.label
    if table.num_rows == 0:
        raise DataError(f"{path}: holds no candles")
    return _checked(path, table, found, tz)


def _checked(label: str, table: pa.Table, found: Mapping[str, str], tz: str) -> tuple[pa.Table, SourceInfo]:
    work, how = _normalise(label, table, found, tz)
    check_source(label, work)
    log.info("%s: %d rows, times read as %s", label, work.num_rows, how)
    return work, SourceInfo(label, work.num_rows, how)


def read_frame(data: Any, tz: str = "UTC", columns: Mapping[str, str] | None = None,
               label: str = "the table") -> tuple[pa.Table, SourceInfo]:
    """A pyarrow Table or RecordBatch, or a pandas DataFrame (a tz-aware index works), in the working form."""
    table = readers.frame_to_table(data)
    found = find_columns(label, table.schema.names, False, columns, _typed_time(table.schema))
    if table.num_rows == 0:
        raise DataError(f"{label}: holds no candles")
    return _checked(label, table, found, tz)


def _finish(code: object, parts: list[tuple[pa.Table, SourceInfo]], root: str, fill_gaps: bool,
            compression: str) -> ImportResult:
    if compression not in COMPRESSIONS:
        raise DataArgumentError(f"unknown compression {compression!r}: use one of {', '.join(COMPRESSIONS)}")
    path = candle_path(code, root)
    if os.path.isdir(path):
        raise DataArgumentError(f"{path}: is a directory where the candle file belongs")
    tables = []
    before = 0
    if os.path.exists(path):
        existing = from_engine(read_candle_file(path))
        before = existing.num_rows
        tables.append(existing)
    tables += [table for table, _ in parts]
    merged = merge(tables, fill_gaps)
    try:
        write_table(path, merged.table, compression)
    except OSError as err:
        raise DataError(f"{path}: cannot be written: {err.strerror or err}") from None
    times = merged.table.column("time").cast(pa.int64())
    result = ImportResult(os.path.normpath(path), merged.table.num_rows, merged.table.num_rows - before,
                          merged.filled, times[0].as_py(), times[-1].as_py(), [info for _, info in parts])
    if merged.filled:
        log.info("%s: %d missing minute(s) filled with flat candles", result.path, merged.filled)
    return result


def import_files(code: object, paths: Sequence[str], root: str = ".", *, tz: str = "UTC",
                 fill_gaps: bool = False, columns: Mapping[str, str] | str | None = None,
                 compression: str = "zstd") -> ImportResult:
    """Imports candle files (CSV, CSV.gz, CSV in a zip, Parquet, Feather) into `code`'s candle file."""
    member = resolve_code(code)
    zone = check_zone(tz)
    mapping = parse_mapping(columns) if isinstance(columns, str) else columns
    if not paths:
        raise DataArgumentError("no files to import")
    for path in paths:
        readers.check_path(path)
    parts = [read_file(path, zone, mapping) for path in paths]
    return _finish(member, parts, root, fill_gaps, compression)


def write_candles(code: object, data: Any, root: str = ".", *, tz: str = "UTC", fill_gaps: bool = False,
                  columns: Mapping[str, str] | str | None = None, compression: str = "zstd") -> ImportResult:
    """Writes candles from a pyarrow Table or a pandas DataFrame into `code`'s candle file under `root`,
    merged with what the file holds already."""
    member = resolve_code(code)
    zone = check_zone(tz)
    mapping = parse_mapping(columns) if isinstance(columns, str) else columns
    return _finish(member, [read_frame(data, zone, mapping)], root, fill_gaps, compression)
