"""Which source column is which candle field: by the user's mapping, by name (case-insensitive
aliases), or by position in the headerless exchange kline layout (open time, open, high, low, close,
volume, close time, ...)."""
from __future__ import annotations

from collections.abc import Mapping

from kavo.data.errors import DataArgumentError, DataError

FIELDS = ("time", "open", "high", "low", "close", "volume")
OPTIONAL = ("finish",)

ALIASES: dict[str, tuple[str, ...]] = {
    "time": ("time", "timestamp", "open_time", "opentime", "open time", "date", "datetime", "ts",
             "__index__", "__index_level_0__"),
    "open": ("open", "o"),
    "high": ("high", "h"),
    "low": ("low", "l"),
    "close": ("close", "c"),
    "volume": ("volume", "vol", "v"),
    "finish": ("finish",),
}
# Headerless exchange klines: the open time in epoch units, then open, high, low, close, volume.
KLINE_POSITIONS = {"time": 0, "open": 1, "high": 2, "low": 3, "close": 4, "volume": 5}


def parse_mapping(text: str | None) -> dict[str, str]:
    """'time=open_time,open=o' (or positions, 'time=0') as {field: source column}."""
    if not text:
        return {}
    mapping: dict[str, str] = {}
    for part in text.split(","):
        field, sep, column = part.partition("=")
        field, column = field.strip().lower(), column.strip()
        if not sep or not column:
            raise DataArgumentError(f"--columns: {part!r} is not FIELD=COLUMN (e.g. time=open_time)")
        if field not in FIELDS + OPTIONAL:
            raise DataArgumentError(f"--columns: unknown field {field!r}; the fields are "
                                    f"{', '.join(FIELDS + OPTIONAL)}")
        if field in mapping:
            raise DataArgumentError(f"--columns: {field} is given twice")
        mapping[field] = column
    return mapping


def find_columns(label: str, names: list[str], headerless: bool,
                 mapping: Mapping[str, str] | None = None, typed_time: str | None = None) -> dict[str, str]:
    """{field: source column name} for the six fields (and `finish` when the source has it).

    `typed_time` is a column already known to hold timestamps, used for time when no name matches
    (an unnamed pandas index, for instance)."""
    mapping = dict(mapping or {})
    found: dict[str, str] = {}
    for field, column in mapping.items():
        found[field] = _mapped(label, names, column)
    lower = {name.strip().lower(): name for name in names}
    for field in FIELDS + OPTIONAL:
        if field in found:
            continue
        if headerless:
            if field in KLINE_POSITIONS and KLINE_POSITIONS[field] < len(names):
                found[field] = names[KLINE_POSITIONS[field]]
            continue
        alias = next((alias for alias in ALIASES[field] if alias in lower), None)
        if alias is not None:
            found[field] = lower[alias]
        elif field == "time" and typed_time is not None:
            found[field] = typed_time
    missing = [field for field in FIELDS if field not in found]
    if missing:
        shown = ", ".join(repr(name) for name in names[:20]) + (", ..." if len(names) > 20 else "")
        raise DataError(f"{label}: no column for {', '.join(missing)} among {shown}; name them with "
                        f"--columns (e.g. --columns {missing[0]}=<column>)")
    # One column may serve several fields only when the user says so (a file of one price per minute).
    used: dict[str, str] = {}
    for field, column in found.items():
        if column in used and not (field in mapping and used[column] in mapping):
            raise DataError(f"{label}: column {column!r} is taken for both {used[column]} and {field}; "
                            "name the columns with --columns")
        used.setdefault(column, field)
    return found


def _mapped(label: str, names: list[str], column: str) -> str:
    if column in names:
        return column
    lower = {name.lower(): name for name in names}
    if column.lower() in lower:
        return lower[column.lower()]
    if column.isdigit() and int(column) < len(names):
        return names[int(column)]
    raise DataError(f"{label}: --columns names {column!r}, which is not a column of the file "
                    f"(columns: {', '.join(repr(name) for name in names[:20])})")
