"""Reading a user's candle source into an Arrow table of its own columns: CSV (plain, gzip or zip),
Parquet, Feather/Arrow IPC, or a pyarrow Table or pandas DataFrame already in memory.

Only the columns that the import needs are converted (the caller names them once the header is
known), and CSV is read in blocks, so memory stays near the size of those columns however wide the
file. Exchange kline dumps come without a header; a first field that starts with a digit says so.
"""
from __future__ import annotations

import os
import re
import zipfile
from collections.abc import Callable
from dataclasses import dataclass
from typing import IO, Any

import pyarrow as pa
import pyarrow.csv as csv
import pyarrow.ipc as ipc
import pyarrow.parquet as pq

from kavo.data.errors import DataArgumentError, DataError

PEEK_BYTES = 1 << 16
# One parser thread over 1 MiB blocks: on a year of minutes (55 MiB of klines) it parses about as fast
# as two threads over 4 MiB blocks and holds 20-30 MiB less memory while it works.
BLOCK_BYTES = 1 << 20
Opener = Callable[[], IO[bytes]]


@dataclass
class Layout:
    """The columns of a source: their names (or 'column N' when headerless) and whether they came from a
    header line."""
    names: list[str]
    headerless: bool


@dataclass
class CsvSource:
    label: str
    opener: Opener
    layout: Layout
    delimiter: str
    first_row: list[str]  # the fields of the first candle, as text

    def looks_integral(self, column: str) -> bool:
        """Whether the first candle's value in `column` is a plain integer (an epoch number)."""
        index = self.layout.names.index(column)
        return index < len(self.first_row) and self.first_row[index].isdigit()


# ---- Opening ----

def _kind(path: str) -> str:
    lower = path.lower()
    for suffix, kind in ((".parquet", "parquet"), (".pq", "parquet"), (".feather", "ipc"), (".arrow", "ipc"),
                         (".ipc", "ipc"), (".zip", "zip"), (".gz", "gzip")):
        if lower.endswith(suffix):
            return kind
    try:
        with open(path, "rb") as handle:
            magic = handle.read(6)
    except OSError as err:
        raise DataError(f"{path}: cannot be read: {err.strerror}") from None
    if magic == b"ARROW1":
        return "ipc"
    if magic[:4] == b"PAR1":
        return "parquet"
    if magic[:2] == b"\x1f\x8b":
        return "gzip"
    if magic[:4] == b"PK\x03\x04":
        return "zip"
    return "csv"


def check_path(path: str) -> None:
    if not os.path.exists(path):
        raise DataArgumentError(f"{path}: no such file")
    if os.path.isdir(path):
        raise DataArgumentError(f"{path}: is a directory, give the files in it")


def _zip_member(path: str) -> str:
    try:
        with zipfile.ZipFile(path) as archive:
            members = [info.filename for info in archive.infolist() if not info.is_dir()]
    except (zipfile.BadZipFile, OSError) as err:
        raise DataError(f"{path}: cannot be read as a zip archive: {err}") from None
    if len(members) != 1:
        raise DataError(f"{path}: the archive holds {len(members)} files, one CSV file is needed")
    return members[0]


def _zip_opener(path: str, member: str) -> Opener:
    def open_member() -> IO[bytes]:
        archive = zipfile.ZipFile(path)
        stream = archive.open(member)
        stream_close = stream.close

        def close() -> None:  # the member's stream does not own its archive
            stream_close()
            archive.close()

        stream.close = close  # type: ignore[method-assign]
        return stream
    return open_member


# ---- CSV ----

def _fields(line: str, delimiter: str) -> list[str]:
    return [field.strip().strip('"').strip() for field in line.split(delimiter)]


def _layout_of(label: str, head: bytes) -> tuple[Layout, str, list[str]]:
    """The columns, the delimiter and the first candle's fields, from the start of the file."""
    text = head.decode("utf-8-sig", errors="replace")
    lines = text.splitlines()
    if not lines or not lines[0].strip():
        raise DataError(f"{label}: the file is empty")
    first = lines[0]
    delimiter = max((",", ";", "\t", "|"), key=first.count)
    fields = _fields(first, delimiter)
    if re.match(r"[+-]?\d", fields[0]):
        return Layout([f"column {index}" for index in range(len(fields))], True), delimiter, fields
    data = _fields(lines[1], delimiter) if len(lines) > 1 else []
    return Layout(fields, False), delimiter, data


def open_csv_source(path: str, label: str | None = None) -> CsvSource:
    label = label or path
    kind = _kind(path)
    if kind == "zip":
        member = _zip_member(path)
        opener = _zip_opener(path, member)
        label = f"{label} ({member})"
    else:
        # Arrow's own streams: the file is read and (for gzip) inflated without going through Python.
        def opener() -> IO[bytes]:
            return pa.input_stream(path, compression="gzip" if kind == "gzip" else None)  # type: ignore[return-value]
    try:
        with opener() as stream:
            head = stream.read(PEEK_BYTES)
    except (OSError, EOFError, zipfile.BadZipFile, pa.ArrowException) as err:
        raise DataError(f"{label}: cannot be read: {err}") from None
    layout, delimiter, first_row = _layout_of(label, head)
    return CsvSource(label, opener, layout, delimiter, first_row)


def _csv_options(source: CsvSource, wanted: dict[str, pa.DataType]) -> tuple[Any, Any, Any]:
    # The names come from our own look at the first line (a header's, or "column N"), so a byte-order
    # mark or quotes around a name never reach the reader's column matching.
    read = csv.ReadOptions(block_size=BLOCK_BYTES, use_threads=False, column_names=source.layout.names,
                           skip_rows=0 if source.layout.headerless else 1)
    parse = csv.ParseOptions(delimiter=source.delimiter)
    # Only an empty field is missing; "NaN" is read as the number, which the value checks then name.
    convert = csv.ConvertOptions(include_columns=list(wanted), column_types=wanted, null_values=[""],
                                 strings_can_be_null=False, quoted_strings_can_be_null=False)
    return read, parse, convert


def read_csv_columns(source: CsvSource, wanted: dict[str, pa.DataType | None]) -> pa.Table:
    """The columns named in `wanted`, as the types given (None: as Arrow infers), in file order."""
    types = {name: kind for name, kind in wanted.items() if kind is not None}
    read, parse, convert = _csv_options(source, types)
    convert.include_columns = list(wanted)
    try:
        stream = source.opener()
    except OSError as err:
        raise DataError(f"{source.label}: cannot be read: {err}") from None
    try:
        with stream:
            table = csv.read_csv(stream, read_options=read, parse_options=parse, convert_options=convert)
    except pa.ArrowInvalid as err:
        raise DataError(_csv_error(source, types, str(err))) from None
    except (OSError, EOFError, zipfile.BadZipFile, pa.ArrowException) as err:
        raise DataError(f"{source.label}: cannot be read: {err}") from None
    return table


def _csv_error(source: CsvSource, types: dict[str, pa.DataType], message: str) -> str:
    """The reader names the column and the value but not the row: find the row (on this error path only)."""
    found = re.match(r"In CSV column #(\d+): (.*)", message)
    if not found:
        return f"{source.label}: {message}"
    name = source.layout.names[int(found.group(1))] if int(found.group(1)) < len(source.layout.names) else None
    if name is None or name not in types:
        return f"{source.label}: {found.group(2)}"
    text = read_csv_columns(source, {name: pa.string()}).column(0).combine_chunks()
    row = first_failing_row(text, types[name])
    if row is None:
        return f"{source.label}: column {name!r}: {found.group(2)}"
    return (f"{source.label}: column {name!r}, row {row + 1}: cannot read {text[row].as_py()!r} as a number; "
            "fix or remove that row")


def first_failing_row(values: pa.Array, target: pa.DataType) -> int | None:
    """The first index whose value does not cast to `target`, by halving: each cast is vectorised."""
    def fails(start: int, stop: int) -> bool:
        try:
            values.slice(start, stop - start).cast(target)
        except pa.ArrowException:
            return True
        return False

    if not fails(0, len(values)):
        return None
    low, high = 0, len(values)  # the first failure lies in [low, high)
    while high - low > 1:
        middle = (low + high) // 2
        if fails(low, middle):
            high = middle
        else:
            low = middle
    return low


# ---- Columnar files and frames ----

def columnar_schema(path: str) -> tuple[pa.Schema | None, str]:
    """The schema of a Parquet or Arrow IPC file (None for other kinds), and the file's kind."""
    kind = _kind(path)
    try:
        if kind == "parquet":
            return pq.read_schema(path), kind
        if kind == "ipc":
            with pa.memory_map(path) as source:
                return _ipc_reader(source).schema, kind
    except (OSError, pa.ArrowException) as err:
        raise DataError(f"{path}: cannot be read as {'Parquet' if kind == 'parquet' else 'Arrow IPC'}: {err}") \
            from None
    return None, kind


def _ipc_reader(source: Any) -> Any:
    try:
        return ipc.open_file(source)
    except pa.ArrowInvalid:
        source.seek(0)
        return ipc.open_stream(source)


def read_columnar(path: str, kind: str, names: list[str]) -> pa.Table:
    try:
        if kind == "parquet":
            return pq.read_table(path, columns=names)
        with pa.memory_map(path) as source:
            return _ipc_reader(source).read_all().select(names)
    except (OSError, pa.ArrowException) as err:
        raise DataError(f"{path}: cannot be read: {err}") from None


def frame_to_table(data: Any) -> pa.Table:
    """A pyarrow Table, RecordBatch, or pandas DataFrame (its index kept as a column) as a Table."""
    if isinstance(data, pa.Table):
        return data
    if isinstance(data, pa.RecordBatch):
        return pa.Table.from_batches([data])
    if type(data).__name__ == "DataFrame" and hasattr(data, "index"):
        index = data.index
        frame = data
        if getattr(index, "name", None) is None and not _is_range_index(index):
            frame = data.rename_axis("__index__")
        try:
            return pa.Table.from_pandas(frame, preserve_index=not _is_range_index(index))
        except (pa.ArrowException, TypeError, ValueError) as err:
            raise DataError(f"the DataFrame cannot be converted to Arrow: {err}") from None
    raise DataArgumentError(f"expected a pyarrow Table or a pandas DataFrame, got {type(data).__name__}")


def _is_range_index(index: Any) -> bool:
    return type(index).__name__ == "RangeIndex"
