#!/usr/bin/env python3
"""Generate realistic one-minute candle files for backtests.

Prices follow a seeded random walk of log returns whose volatility clusters (a GARCH(1, 1)
variance), with fat-tailed shocks, intraminute highs and lows around the open-close range and a
volume that rises with the size of the move. Every candle is "finished". Files are Arrow IPC files
with the engine's schema, written as `<root>/data/spot/NAME.feather` or `<root>/data/swap/NAME.feather`.

    python tools/make_candles.py --root build/demo --begin "2024-01-01 00:00" --end "2024-01-08 00:00" \
        --history 1440 BTC_SWAP ETH_SWAP --compression zstd

As a module: `candle_table(...)` returns a pyarrow.Table, `write_candle_file(...)` writes one.
"""

import argparse
import datetime as dt
import math
import os
import random
import sys
import zlib

import pyarrow as pa
import pyarrow.ipc as ipc

ZONE = dt.timezone(dt.timedelta(hours=8))  # the engine reads and writes times at UTC+8
MINUTE_NS = 60 * 1_000_000_000
MINUTES_PER_YEAR = 365.25 * 24 * 60

SCHEMA = pa.schema([
    pa.field("time", pa.timestamp("ns", tz="Asia/Shanghai"), nullable=False),
    pa.field("open", pa.float64(), nullable=False),
    pa.field("high", pa.float64(), nullable=False),
    pa.field("low", pa.float64(), nullable=False),
    pa.field("close", pa.float64(), nullable=False),
    pa.field("volume", pa.float64(), nullable=False),
    pa.field("finish", pa.bool_(), nullable=False),
])

# Rough early-2024 levels and yearly volatilities, so that generated runs look like the real markets.
MARKETS = {
    "BTC": (65000.0, 0.55), "ETH": (3400.0, 0.65), "SOL": (150.0, 0.90), "BNB": (580.0, 0.60),
    "XRP": (0.60, 0.80), "DOGE": (0.15, 1.00), "ADA": (0.45, 0.85), "AVAX": (35.0, 0.95),
    "LINK": (15.0, 0.85), "DOT": (7.0, 0.85), "LTC": (80.0, 0.70), "HYPE": (25.0, 1.10),
    "PURR": (0.20, 1.30), "SUI": (1.5, 1.10), "ARB": (1.0, 1.00), "OP": (2.5, 1.00),
}
DEFAULT_VOLATILITY = 1.0

COMPRESSIONS = {"none": None, "lz4": "lz4", "zstd": "zstd"}


def parse_time(text):
    """'2024-01-01 00:00[:00]' at UTC+8 (the engine's zone) as nanoseconds since the epoch."""
    value = dt.datetime.fromisoformat(text)
    if value.tzinfo is None:
        value = value.replace(tzinfo=ZONE)
    seconds = int(value.timestamp())
    return seconds * 1_000_000_000 + value.microsecond * 1000


def file_name(symbol):
    """'BTC/USDC:USDC' -> 'BTC_USDC_USDC.feather'."""
    return symbol.replace("/", "_").replace(":", "_") + ".feather"


def candle_path(root, symbol, swap):
    return os.path.join(root, "data", "swap" if swap else "spot", file_name(symbol))


def _market_of(symbol):
    base = symbol.split("/")[0]
    if base in MARKETS:
        return MARKETS[base]
    # Unknown coins get a stable, log-uniform price between 0.01 and 100.
    draw = zlib.crc32(base.encode()) / 2**32
    return 10 ** (-2 + 4 * draw), DEFAULT_VOLATILITY


def _tick(price):
    """Five significant digits, as the exchange quotes."""
    return 10.0 ** (math.floor(math.log10(price)) - 4)


def _round_to(value, tick):
    return round(round(value / tick) * tick, 12)


def candle_table(symbol, start_ns, rows, seed=0, price=None, volatility=None):
    """`rows` one-minute candles of `symbol` from `start_ns` (UTC nanoseconds) as a pyarrow.Table.

    The seed and the symbol fix the path, so the same arguments always give the same table.
    """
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

    times, opens, highs, lows, closes, volumes = [], [], [], [], [], []
    close = _round_to(price, _tick(price))
    for row in range(rows):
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
        high = max(high, open_, close)
        low = min(low, open_, close)
        activity = 1.0 + 4.0 * abs(shock) / math.sqrt(long_run)
        volume = round(base_volume * activity * rng.lognormvariate(0.0, 0.5) / 60, 4)
        times.append(start_ns + row * MINUTE_NS)
        opens.append(open_)
        highs.append(high)
        lows.append(low)
        closes.append(close)
        volumes.append(volume)

    return pa.table([
        pa.array(times, pa.timestamp("ns", tz="Asia/Shanghai")),
        pa.array(opens, pa.float64()),
        pa.array(highs, pa.float64()),
        pa.array(lows, pa.float64()),
        pa.array(closes, pa.float64()),
        pa.array(volumes, pa.float64()),
        pa.array([True] * rows, pa.bool_()),
    ], schema=SCHEMA)


def write_candle_file(path, table, compression="none", batch_rows=None):
    """Writes `table` as an Arrow IPC file; `batch_rows` splits it into record batches of that size."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    options = ipc.IpcWriteOptions(compression=COMPRESSIONS[compression])
    batches = table.to_batches(max_chunksize=batch_rows) if batch_rows else table.combine_chunks().to_batches()
    with ipc.new_file(path, table.schema, options=options) as writer:
        for batch in batches:
            writer.write_batch(batch)
    return path


def _resolve(name):
    """A Codes member name ('BTC_SWAP', 'PURR') as (exchange symbol, is swap)."""
    try:
        from kavo import Codes
    except ImportError as exc:  # the module is needed only to map names to exchange symbols
        raise SystemExit(f"make_candles: cannot import kavo to resolve {name!r}: {exc}")
    code = getattr(Codes, name, None)
    if code is None or not isinstance(code, Codes):
        raise SystemExit(f"make_candles: unknown instrument {name!r}")
    return code.code(), code.is_swap()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("codes", nargs="+", help="instrument member names, e.g. BTC_SWAP ETH_SWAP PURR")
    parser.add_argument("--root", default=".", help="directory that receives data/spot and data/swap")
    parser.add_argument("--begin", required=True, help='first minute of the run, "YYYY-MM-DD HH:MM" at +08:00')
    parser.add_argument("--end", required=True, help="last minute of the run (inclusive)")
    parser.add_argument("--history", type=int, default=0, help="extra minutes before --begin (default 0)")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--compression", choices=sorted(COMPRESSIONS), default="none")
    parser.add_argument("--batch-rows", type=int, default=None, help="rows per record batch (default: one batch)")
    args = parser.parse_args(argv)

    begin, end = parse_time(args.begin), parse_time(args.end)
    if end < begin:
        parser.error("--end is before --begin")
    if args.history < 0 or (args.batch_rows is not None and args.batch_rows <= 0):
        parser.error("--history must be >= 0 and --batch-rows > 0")
    start = begin - args.history * MINUTE_NS
    rows = (end - start) // MINUTE_NS + 1
    for name in args.codes:
        symbol, swap = _resolve(name)
        table = candle_table(symbol, start, rows, seed=args.seed)
        path = write_candle_file(candle_path(args.root, symbol, swap), table, args.compression, args.batch_rows)
        print(f"{path}: {rows} rows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
