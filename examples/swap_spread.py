"""A two-swap spread with leverage: long the cheap leg, short the rich one, close at the mean.

Every hour the strategy takes the log ratio of two swaps' prices (the first two instruments of the
run, e.g. BTC_SWAP and ETH_SWAP) and its mean and standard deviation over the last `window`
hours. When the ratio is `entry` deviations above its mean, the first leg is rich: short it and
long the second; `entry` deviations below, the opposite. The pair is closed when the ratio
crosses back over its mean. Each leg gets `notional` USDC of exposure; the leverage given per
instrument decides how much margin that freezes.

Orders are limits `slippage` through the last price, so they fill at the next minute's open
(taker) unless the market jumps past them; until both legs are filled or closed, no new signal is
taken.

    python -m kavo data synth BTC_SWAP ETH_SWAP --begin 2024-01-01 --end 2024-01-15
    python -m kavo run examples/swap_spread.py:SwapSpread --begin 2024-01-01 --end 2024-01-15 \\
        --symbol BTC_SWAP:0.00045:0.00015:5 --symbol ETH_SWAP:0.00045:0.00015:5 --cash 0 --margin 10000
"""
from __future__ import annotations

import math
import statistics
from collections import deque
from decimal import ROUND_DOWN, Decimal
from typing import Any

from kavo import Codes, Direction, LogLevel, Side, Strategy, Timer

DEFAULTS: dict[str, Any] = {"window": 24, "entry": "1.5", "notional": "2000", "slippage": "0.002"}


def significant(price: Decimal, digits: int = 6) -> Decimal:
    """`price` rounded to `digits` significant digits, as an exchange's price ticks are."""
    return price.quantize(Decimal(1).scaleb(price.adjusted() + 1 - digits))


class SwapSpread(Strategy):
    def __on_init__(self, params: Any) -> None:
        super().__on_init__(params)
        p = {**DEFAULTS, **(params or {})}
        self.ratios: deque[float] = deque(maxlen=int(p["window"]))
        self.entry = float(p["entry"])
        self.notional = Decimal(str(p["notional"]))
        self.slippage = Decimal(str(p["slippage"]))
        self.side = 0                     # +1: long the first leg, short the second; -1: the reverse
        self.pairs_opened = 0

    def legs(self) -> tuple[Codes, Codes]:
        first, second = list(self.ctx.symbols)[:2]
        return first, second

    def busy(self) -> bool:
        """An order of either leg still open: wait for it before acting again."""
        return any(len(self.ctx.symbols[code].position.orders) for code in self.legs())

    def __on_timer__(self, timer: Timer) -> None:
        if timer != Timer.Hourly or self.busy():
            return
        a, b = self.legs()
        price_a, price_b = self.ctx.symbols[a].last_price, self.ctx.symbols[b].last_price
        ratio = math.log(float(price_a) / float(price_b))
        full = len(self.ratios) == self.ratios.maxlen
        mean = statistics.fmean(self.ratios) if full else ratio
        deviation = statistics.pstdev(self.ratios) if full else 0.0
        self.ratios.append(ratio)
        if not full or deviation == 0.0:
            return
        if self.side == 0 and abs(ratio - mean) > self.entry * deviation:
            self.side = -1 if ratio > mean else 1          # rich first leg: short it
            self.pairs_opened += 1
            self.trade(a, Direction.Long if self.side > 0 else Direction.Short, open_=True)
            self.trade(b, Direction.Short if self.side > 0 else Direction.Long, open_=True)
        elif self.side != 0 and (ratio - mean) * self.side >= 0:
            for code in (a, b):
                position = self.ctx.symbols[code].position
                for leg in (position.long, position.short):
                    if leg.size.avail > 0:
                        self.trade(code, leg.direction, open_=False, size=leg.size.avail)
            self.side = 0

    def trade(self, code: Codes, direction: Direction, open_: bool, size: Decimal | None = None) -> None:
        last = self.ctx.symbols[code].last_price
        buying = (direction == Direction.Long) == open_
        price = last * (1 + self.slippage) if buying else last * (1 - self.slippage)
        if size is None:
            size = (self.notional / last).quantize(Decimal(1).scaleb(-code.decimals()), rounding=ROUND_DOWN)
        side = Side.Buy if buying else Side.Sell
        ok, _, message = self.ctx.place_order(code, direction, side, size, significant(price))
        if not ok:
            self.ctx.show_log(LogLevel.Warn, message)

    def __on_stop__(self) -> None:
        self.ctx.show_log(LogLevel.Info, "pairs opened:", self.pairs_opened, "margin:", self.ctx.margin.total)
