"""What a candle file is to the engine: its columns and types, where it lives for an instrument, and how
its times are shown to people.

The engine reads `data/spot/<symbol>.feather` or `data/swap/<symbol>.feather` under its working
directory: an Arrow IPC file whose first seven columns it takes by position (names are not read), one
row per minute, times as UTC nanoseconds annotated "Asia/Shanghai".
"""
from __future__ import annotations

import datetime as dt
import os

import pyarrow as pa

from kavo.data.errors import DataArgumentError

MINUTE_NS = 60 * 1_000_000_000
# The engine's clock runs at UTC+8: its time strings and its messages show this offset.
ENGINE_ZONE = dt.timezone(dt.timedelta(hours=8))
TIME_TYPE = pa.timestamp("ns", tz="Asia/Shanghai")

COLUMNS = ("time", "open", "high", "low", "close", "volume", "finish")
PRICES = ("open", "high", "low", "close")

SCHEMA = pa.schema([
    pa.field("time", TIME_TYPE, nullable=False),
    pa.field("open", pa.float64(), nullable=False),
    pa.field("high", pa.float64(), nullable=False),
    pa.field("low", pa.float64(), nullable=False),
    pa.field("close", pa.float64(), nullable=False),
    pa.field("volume", pa.float64(), nullable=False),
    pa.field("finish", pa.bool_(), nullable=False),
])


def resolve_code(code: object) -> object:
    """A `Codes` member from itself or its name ('BTC_SWAP', 'PURR'); DataArgumentError otherwise."""
    from kavo import Codes

    if isinstance(code, Codes):
        return code
    member = getattr(Codes, code, None) if isinstance(code, str) else None
    if not isinstance(member, Codes):
        raise DataArgumentError(
            f"unknown instrument code {code!r}: give a member name of kavo.Codes, such as BTC_SWAP or PURR")
    return member


def file_name(symbol: str) -> str:
    """'BTC/USDC:USDC' -> 'BTC_USDC_USDC.feather', as the engine derives it."""
    return symbol.replace("/", "_").replace(":", "_") + ".feather"


def candle_path(code: object, root: str | os.PathLike[str] = ".") -> str:
    """Where the engine running in `root` reads the candles of `code` (a Codes member or its name)."""
    member = resolve_code(code)
    market = "swap" if member.is_swap() else "spot"  # type: ignore[attr-defined]
    return os.path.join(os.fspath(root), "data", market, file_name(member.code()))  # type: ignore[attr-defined]


def codes_by_path(root: str | os.PathLike[str] = ".") -> dict[str, object]:
    """Every instrument's candle path under `root`, mapped to its code."""
    from kavo import Codes

    return {candle_path(code, root): code for code in Codes.members()}


def parse_engine_time(text: str) -> int:
    """A time string as Backtest accepts it ('2024-01-01', '2024-01-01 08:00:00', read at +08:00) as UTC
    nanoseconds; the engine's own parser decides what is accepted."""
    from kavo import Context

    try:
        value = Context.str_to_time(text)
    except (ValueError, RuntimeError, TypeError) as err:
        raise DataArgumentError(f"cannot read the time {text!r} ({err}); write it as Backtest takes it, "
                                "e.g. 2024-01-01 or 2024-01-01 08:00:00 (UTC+8)") from None
    return to_ns(value)


def to_ns(value: dt.datetime) -> int:
    delta = value - dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)
    return (delta.days * 86_400 + delta.seconds) * 1_000_000_000 + delta.microseconds * 1000


def show_time(ns: int) -> str:
    """UTC nanoseconds in the engine's clock, as its messages write them: '2024-01-01 08:00:00 +08:00'."""
    seconds, nanos = divmod(ns, 1_000_000_000)
    text = (dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc) + dt.timedelta(seconds=seconds)).astimezone(
        ENGINE_ZONE).strftime("%Y-%m-%d %H:%M:%S")
    return f"{text}.{nanos:09d} +08:00" if nanos else f"{text} +08:00"
