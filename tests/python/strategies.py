"""Test support shared by the test files: a strategy that records every hook call, a one-line way to
build a backtest around it, and small candle files written with pyarrow."""

import datetime as dt
from decimal import Decimal

import pyarrow as pa

import kavo.data
from kavo import Backtest, Codes, LogLevel

ZONE = dt.timezone(dt.timedelta(hours=8))
MINUTE = 60 * 10**9
SCHEMA = kavo.data.SCHEMA


class Recorder:
    """A strategy with all twelve hooks. Each call is appended to `calls` as (hook, *args), hook being
    the name without the underscores ("tick" for __on_backtest_tick__). Subclasses override a hook and
    call super() to keep the record."""

    def __init__(self):
        self.calls = []
        self.ctx = None
        self.bt = None

    def names(self):
        return [call[0] for call in self.calls]

    def of(self, hook):
        return [call[1:] for call in self.calls if call[0] == hook]

    def __on_inject_context__(self, context):
        self.ctx = context
        self.calls.append(("inject_context", context))

    def __on_inject_backtest__(self, backtest):
        self.bt = backtest
        self.calls.append(("inject_backtest", backtest))

    def __on_init__(self, params):
        self.calls.append(("init", params))

    def __on_stop__(self):
        self.calls.append(("stop",))

    def __on_history_candle__(self, code, batch):
        self.calls.append(("history_candle", code, batch))

    def __on_candle__(self, *args):
        self.calls.append(("candle", *args))

    def __on_backtest_tick__(self):
        self.calls.append(("tick",))

    def __on_timer__(self, timer):
        self.calls.append(("timer", str(timer)))

    def __on_position__(self, position):
        self.calls.append(("position", position))

    def __on_order__(self, order):
        self.calls.append(("order", order))

    def __on_cash__(self):
        self.calls.append(("cash",))

    def __on_margin__(self):
        self.calls.append(("margin",))


def symbols_for(codes):
    """Run entries with plain fee rates: leverage 10 for swaps, 1 for spot pairs."""
    return [(code, Decimal("0.0005"), Decimal("0.0002"), Decimal(10 if code.is_swap() else 1)) for code in codes]


def backtest(strategy, begin, end, codes=(), **kwargs):
    """A Backtest around an existing strategy instance (the constructor calls the class it is given)."""
    return Backtest(lambda: strategy, None, begin, end, symbols_for(codes), **kwargs)


def debug_levels():
    return (LogLevel.Debug, LogLevel.Info)


# ---- Candle files ----

def ns(text):
    """'2024-01-01 00:00:00' at +08:00 as UTC nanoseconds."""
    return kavo.data.parse_engine_time(text)


def candles(start, rows=None, opens=None, times=None, extra=None):
    """A table with the engine's schema: one row per minute from `start` ('YYYY-MM-DD HH:MM:SS' at
    +08:00 or nanoseconds) unless `times` (nanoseconds) is given; opens 1.0, 2.0, ... unless given.
    `extra` maps more column names to arrays appended after the seven."""
    if times is None:
        first = ns(start) if isinstance(start, str) else start
        times = [first + row * MINUTE for row in range(rows)]
    rows = len(times)
    opens = [float(row + 1) for row in range(rows)] if opens is None else list(opens)
    price = pa.array(opens, pa.float64())
    columns = [pa.array(times, pa.timestamp("ns", tz="Asia/Shanghai")), price, price, price, price,
               pa.array([1.0] * rows, pa.float64()), pa.array([True] * rows, pa.bool_())]
    fields = list(SCHEMA)
    for name, values in (extra or {}).items():
        columns.append(values)
        fields.append(pa.field(name, values.type))
    return pa.Table.from_arrays(columns, schema=pa.schema(fields))


def candle_file(root, code):
    """Where the engine looks for `code` under the working directory `root`."""
    return kavo.data.candle_path(code, root)


def write_candles(root, code, table, compression="none", batch_rows=None):
    return kavo.data.write_table(candle_file(root, code), table, compression, batch_rows)
