"""Realistic generated one-minute candles, for trying strategies before real data is at hand.

Prices follow a seeded random walk of log returns whose volatility clusters (a GARCH(1, 1) variance),
with fat-tailed shocks, intraminute highs and lows around the open-close range and a volume that rises
with the size of the move. Every candle is finished. The seed and the instrument fix the path, so the
same arguments always give the same candles.
"""
from __future__ import annotations

import math
import os
import random
import zlib

import pyarrow as pa

from kavo.data.errors import DataError
from kavo.data.schema import MINUTE_NS, SCHEMA, TIME_TYPE, candle_path, resolve_code
from kavo.data.store import write_table

MINUTES_PER_YEAR = 365.25 * 24 * 60
# The engine's default history, so that a run with default arguments finds all the minutes it needs.
DEFAULT_HISTORY = 5000

# Rough early-2024 levels and yearly volatilities, so that generated runs look like the real markets.
MARKETS = {
    "BTC": (65000.0, 0.55), "ETH": (3400.0, 0.65), "SOL": (150.0, 0.90), "BNB": (580.0, 0.60),
    "XRP": (0.60, 0.80), "DOGE": (0.15, 1.00), "ADA": (0.45, 0.85), "AVAX": (35.0, 0.95),
    "LINK": (15.0, 0.85), "DOT": (7.0, 0.85), "LTC": (80.0, 0.70), "HYPE": (25.0, 1.10),
    "PURR": (0.20, 1.30), "SUI": (1.5, 1.10), "ARB": (1.0, 1.00), "OP": (2.5, 1.00),
}
DEFAULT_VOLATILITY = 1.0


def _market_of(symbol: str) -> tuple[float, float]:
    base = symbol.split("/")[0]
    if base in MARKETS:
        return MARKETS[base]
    # Unknown coins get a stable, log-uniform price between 0.01 and 100.
    draw = zlib.crc32(base.encode()) / 2**32
    return 10 ** (-2 + 4 * draw), DEFAULT_VOLATILITY


def _tick(price: float) -> float:
    """Five significant digits, as the exchange quotes."""
    return 10.0 ** (math.floor(math.log10(price)) - 4)


def _round_to(value: float, tick: float) -> float:
    return round(round(value / tick) * tick, 12)


def candle_table(symbol: str, start_ns: int, rows: int, seed: int = 0, price: float | None = None,
                 volatility: float | None = None) -> pa.Table:
    """`rows` one-minute candles of the exchange symbol `symbol` from `start_ns` (UTC nanoseconds)."""
    if rows < 0:
        raise ValueError("rows must not be negative")
    level, yearly = _market_of(symbol)
    price = level if price is None else price
    yearly = yearly if volatility is None else volatility
    rng = random.Random(f"{seed}:{symbol}")

    # GARCH(1, 1): variance = omega + alpha * last shock^2 + beta * last variance, with the
    # long-run variance matching the yearly volatility.
    long_run = (yearly / math.sqrt(MINUTES_PER_YEAR)) ** 2
    alpha, beta = 0.06, 0.93
    omega = long_run * (1 - alpha - beta)
    variance = long_run
    shock = 0.0
    base_volume = 2_000_000 / price  # about two million USDC a minute at the start

    opens, highs, lows, closes, volumes = [], [], [], [], []
    close = _round_to(price, _tick(price))
    for _ in range(rows):
        variance = omega + alpha * shock * shock + beta * variance
        sigma = math.sqrt(variance)
        # Student-t with 5 degrees of freedom, scaled to unit variance: fat tails without blow-ups.
        chi = rng.gammavariate(2.5, 2.0)  # chi-square with 5 degrees of freedom
        shock = sigma * rng.gauss(0.0, 1.0) / math.sqrt(chi / 5) * math.sqrt(3 / 5)
        open_ = close
        tick = _tick(open_)
        close = max(_round_to(open_ * math.exp(shock), tick), tick)
        wick = abs(rng.gauss(0.0, sigma * 0.6))
        high = _round_to(max(open_, close) * math.exp(wick) + 0.5 * tick, tick)
        low = max(_round_to(min(open_, close) * math.exp(-abs(rng.gauss(0.0, sigma * 0.6))) - 0.5 * tick, tick),
                  tick)
        activity = 1.0 + 4.0 * abs(shock) / math.sqrt(long_run)
        opens.append(open_)
        highs.append(max(high, open_, close))
        lows.append(min(low, open_, close))
        closes.append(close)
        volumes.append(round(base_volume * activity * rng.lognormvariate(0.0, 0.5) / 60, 4))

    return pa.table([
        pa.array(range(start_ns, start_ns + rows * MINUTE_NS, MINUTE_NS), pa.int64()).cast(TIME_TYPE),
        pa.array(opens, pa.float64()),
        pa.array(highs, pa.float64()),
        pa.array(lows, pa.float64()),
        pa.array(closes, pa.float64()),
        pa.array(volumes, pa.float64()),
        pa.repeat(True, rows),
    ], schema=SCHEMA)


def synth(code: object, begin_ns: int, end_ns: int, history: int = DEFAULT_HISTORY, root: str = ".",
          seed: int = 0, compression: str = "zstd", batch_rows: int | None = None) -> tuple[str, int]:
    """Writes generated candles of `code` covering a run from `begin_ns` to `end_ns` (UTC nanoseconds,
    inclusive) with `history` minutes before it; returns the path and the row count."""
    if end_ns < begin_ns:
        raise ValueError("the end is before the begin")
    if history < 0:
        raise ValueError("history must not be negative")
    member = resolve_code(code)
    start = begin_ns - history * MINUTE_NS
    rows = (end_ns - start) // MINUTE_NS + 1
    table = candle_table(member.code(), start, rows, seed=seed)  # type: ignore[attr-defined]
    path = candle_path(member, root)
    try:
        write_table(path, table, compression, batch_rows)
    except OSError as err:
        raise DataError(f"{path}: cannot be written: {err.strerror or err}") from None
    return os.path.normpath(path), rows
