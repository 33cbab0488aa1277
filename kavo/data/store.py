"""Reading and writing candle files on disk.

A file is written whole under a temporary name in its own directory, flushed to the disk and renamed
over the old one, so a reader (or a crash) sees either the old file or the new one, never half of one.
"""
from __future__ import annotations

import contextlib
import os
import tempfile

import pyarrow as pa
import pyarrow.ipc as ipc

from kavo.data.errors import DataError
from kavo.data.schema import SCHEMA

COMPRESSIONS = ("zstd", "lz4", "none")


def write_table(path: str, table: pa.Table, compression: str = "zstd", batch_rows: int | None = None) -> str:
    """Writes `table` (the engine's schema) to `path` atomically as an Arrow IPC file.

    The record batches follow the table's chunks (a table read block by block is written without being
    copied into one piece; the engine joins the batches when it loads the file), or hold `batch_rows`
    rows each.
    """
    if compression not in COMPRESSIONS:
        raise ValueError(f"unknown compression {compression!r}: use one of {', '.join(COMPRESSIONS)}")
    if batch_rows is not None and batch_rows <= 0:
        raise ValueError("batch_rows must be positive")
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    options = ipc.IpcWriteOptions(compression=None if compression == "none" else compression)
    handle, temporary = tempfile.mkstemp(dir=directory, prefix="." + os.path.basename(path) + ".",
                                         suffix=".tmp")
    try:
        with os.fdopen(handle, "wb") as out:
            with ipc.new_file(out, table.schema, options=options) as writer:
                for batch in table.to_batches(max_chunksize=batch_rows):
                    writer.write_batch(batch)
            out.flush()
            os.fsync(out.fileno())
        _give_mode(temporary, path)
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    _sync_directory(directory)
    return path


def _give_mode(temporary: str, path: str) -> None:
    """The mode of the file being replaced, or what a plain open() would have given a new one."""
    try:
        mode = os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    os.chmod(temporary, mode)


def _sync_directory(directory: str) -> None:
    with contextlib.suppress(OSError):  # not every file system lets a directory be opened and synced
        fd = os.open(directory, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def read_ipc(path: str) -> pa.Table:
    """Every batch of an Arrow IPC file as one table; DataError naming the file when it cannot be read."""
    try:
        with pa.memory_map(path) as source:
            return ipc.open_file(source).read_all()
    except (OSError, pa.ArrowException) as err:
        raise DataError(f"{path}: cannot be read as an Arrow IPC file: {err}") from None


def read_candle_file(path: str) -> pa.Table:
    """An existing candle file, which must have the engine's schema for its first seven columns."""
    table = read_ipc(path)
    if table.num_columns < len(SCHEMA):
        raise DataError(f"{path}: has {table.num_columns} columns, a candle file has {len(SCHEMA)}; "
                        "move it away or fix it before importing into it")
    table = table.select(range(len(SCHEMA)))
    for index, field in enumerate(SCHEMA):
        if table.schema.field(index).type != field.type:
            raise DataError(f"{path}: column {index} is {table.schema.field(index).type}, a candle file has "
                            f"{field.type} there; move it away or fix it before importing into it")
    return pa.Table.from_arrays(table.columns, schema=SCHEMA) if table.schema != SCHEMA else table
