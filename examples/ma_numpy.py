"""A moving-average crossover whose signals are precomputed from the candle window with numpy.

`__on_history_candle__` receives every row of the run as a zero-copy `pyarrow.RecordBatch`. The
strategy computes the fast and slow simple moving averages of the closes for all rows at once
(cumulative sums), shifted by one row so that the signal at a step uses finished minutes only, and
keeps the result as a Python list. Each step then reads one value by row (`self.bt.offset`): the
per-minute Python work is an index and a comparison, not an average.

The position follows the signal: long while the fast average is above the slow one, short while it
is below; on a change the strategy closes the old leg and opens the new one with limits a little
through the last price (filled at the next open).

    python -m kavo data synth BTC_SWAP --begin 2024-01-01 --end 2024-01-08
    python -m kavo run examples/ma_numpy.py:MovingAverageCross --begin 2024-01-01 --end 2024-01-08 \\
        --symbol BTC_SWAP:0.00045:0.00015:5 --cash 0 --margin 10000 --params fast=30 slow=240 size=0.05
"""
from __future__ import annotations

from decimal import Decimal
from typing import Any

import numpy as np
import pyarrow as pa

from kavo import Codes, Direction, LogLevel, Side, Strategy

DEFAULTS: dict[str, Any] = {"fast": 30, "slow": 240, "size": "0.05", "slippage": "0.002"}


def moving_average(values: np.ndarray, length: int) -> np.ndarray:
    """Mean of the `length` values before each row (NaN where there are fewer)."""
    sums = np.concatenate(([0.0], np.cumsum(values)))
    out = np.full(len(values), np.nan)
    out[length:] = (sums[length:-1] - sums[:-length - 1]) / length
    return out


def significant(price: Decimal, digits: int = 6) -> Decimal:
    """`price` rounded to `digits` significant digits, as an exchange's price ticks are."""
    return price.quantize(Decimal(1).scaleb(price.adjusted() + 1 - digits))


class MovingAverageCross(Strategy):
    def __on_init__(self, params: Any) -> None:
        super().__on_init__(params)
        p = {**DEFAULTS, **(params or {})}
        self.fast, self.slow = int(p["fast"]), int(p["slow"])
        self.size = Decimal(str(p["size"]))
        self.slippage = Decimal(str(p["slippage"]))
        self.trend: dict[Codes, list[int]] = {}   # per row: +1 fast above slow, -1 below, 0 unknown
        self.flips = 0

    def __on_history_candle__(self, code: Codes, batch: pa.RecordBatch) -> None:
        closes = batch.column("close").to_numpy()          # zero copy
        fast, slow = moving_average(closes, self.fast), moving_average(closes, self.slow)
        self.trend[code] = np.nan_to_num(np.sign(fast - slow)).astype(int).tolist()

    def __on_backtest_tick__(self) -> None:
        row = self.bt.offset
        for code, trend in self.trend.items():
            want = trend[row]
            position = self.ctx.symbols[code].position
            if want == 0 or len(position.orders):
                continue
            held = Direction.Long if position.long.size.total > 0 else (
                Direction.Short if position.short.size.total > 0 else None)
            target = Direction.Long if want > 0 else Direction.Short
            if held == target:
                continue
            if held is not None:
                self.order(code, held, opening=False, size=(position.long if held == Direction.Long
                                                             else position.short).size.avail)
            self.order(code, target, opening=True, size=self.size)
            self.flips += 1

    def order(self, code: Codes, direction: Direction, opening: bool, size: Decimal) -> None:
        last = self.ctx.symbols[code].last_price
        buying = (direction == Direction.Long) == opening
        price = last * (1 + self.slippage) if buying else last * (1 - self.slippage)
        ok, _, message = self.ctx.place_order(code, direction, Side.Buy if buying else Side.Sell, size,
                                              significant(price))
        if not ok:
            self.ctx.show_log(LogLevel.Warn, message)

    def __on_stop__(self) -> None:
        self.ctx.show_log(LogLevel.Info, "position changes:", self.flips, "margin:", self.ctx.margin.total)
