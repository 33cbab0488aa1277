"""A spot grid: resting buys below the price, each re-placed as a sell one level up when it fills.

At the first step the grid is laid around the opening price: `levels` buy orders spaced `step`
apart below it. Whenever a buy fills, a sell of the coins received is placed one level higher;
whenever that sell fills, the buy is placed again at its own level. The grid thus earns one step
(less fees) per round trip while the price oscillates, and holds coins while it falls.

Spot specifics shown here: a buy's fee is taken in the coin, so the sell re-placing it sells
`deal_size - deal_fee`; the levels are tagged in the orders' `remark`; resting orders fill as
maker.

    python -m kavo data synth HYPE --begin 2024-01-01 --end 2024-01-08
    python -m kavo run examples/spot_grid.py:SpotGrid --begin 2024-01-01 --end 2024-01-08 \\
        --symbol HYPE:0.0007:0.0004:1 --cash 10000 --margin 0 --params levels=6 step=0.004 quote=500
"""
from __future__ import annotations

from decimal import ROUND_DOWN, Decimal
from typing import Any

from kavo import Codes, Direction, LogLevel, Order, OrderStatus, Side, Strategy

DEFAULTS: dict[str, Any] = {"levels": 5, "step": "0.005", "quote": "200"}


def round_down(value: Decimal, places: int) -> Decimal:
    return value.quantize(Decimal(1).scaleb(-places), rounding=ROUND_DOWN)


class SpotGrid(Strategy):
    def __on_init__(self, params: Any) -> None:
        super().__on_init__(params)
        p = {**DEFAULTS, **(params or {})}
        self.levels = int(p["levels"])
        self.step = Decimal(str(p["step"]))
        self.quote = Decimal(str(p["quote"]))    # USDC spent per level
        self.code: Codes | None = None
        self.prices: list[Decimal] = []          # level i's buy price; its sell is at level i - 1
        self.round_trips = 0

    def __on_backtest_tick__(self) -> None:
        if self.code is None:                    # first step: the grid is laid at the first price
            self.code = next(iter(self.ctx.symbols))
            top = self.ctx.symbols[self.code].last_price
            # Prices carry two more digits than the coin's size decimals: enough for any grid step.
            self.prices = [round_down(top * (1 - self.step) ** i, 8) for i in range(self.levels + 1)]
            for level in range(1, self.levels + 1):
                self.buy(level)

    def buy(self, level: int) -> None:
        price = self.prices[level]
        size = round_down(self.quote / price, self.code.decimals())
        ok, _, message = self.ctx.place_order(self.code, Direction.Long, Side.Buy, size, price,
                                              remark=f"buy {level}")
        if not ok:
            self.ctx.show_log(LogLevel.Warn, message)

    def __on_order__(self, order: Order) -> None:
        if order.status != OrderStatus.Complete or order.remark is None:
            return
        kind, level = order.remark.split()
        if kind == "buy":
            # The fee of a spot buy is paid in the coin: sell what was received.
            size = round_down(order.deal_size - order.deal_fee, self.code.decimals())
            ok, _, message = self.ctx.place_order(self.code, Direction.Long, Side.Sell, size,
                                                  self.prices[int(level) - 1], remark=f"sell {level}")
            if not ok:
                self.ctx.show_log(LogLevel.Warn, message)
        else:
            self.round_trips += 1
            self.buy(int(level))

    def __on_stop__(self) -> None:
        self.ctx.show_log(LogLevel.Info, "round trips:", self.round_trips, "cash:", self.ctx.cash.total)
