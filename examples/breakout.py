"""A channel breakout with its stop-loss and take-profit emulated by limit orders.

The engine has limit orders only. Here a long entry is taken when a minute closes above the highest
close of the `channel` minutes before it (a limit a little through the price: it fills at the next
open, as taker). Once filled:

- the take-profit is a resting sell limit `take_profit` above the entry price: it waits in the book
  and fills as maker when an open reaches it;
- the stop-loss is watched by the strategy: when an open falls `stop_loss` below the entry, the
  take-profit is cancelled and a sell limit a little through the price closes the position at the
  next open (taker).

The breakouts are computed once over the candle window with numpy; the value used at a step covers
finished minutes only, so the strategy never reads the future.

    python -m kavo data synth BTC_SWAP --begin 2024-01-01 --end 2024-01-15
    python -m kavo run examples/breakout.py:Breakout --begin 2024-01-01 --end 2024-01-15 \\
        --symbol BTC_SWAP:0.00045:0.00015:10 --cash 0 --margin 10000 --params size=0.05
"""
from __future__ import annotations

from decimal import Decimal
from typing import Any

import numpy as np
import pyarrow as pa
from numpy.lib.stride_tricks import sliding_window_view

from kavo import Codes, Direction, LogLevel, Order, OrderStatus, Side, Strategy

DEFAULTS: dict[str, Any] = {"channel": 240, "size": "0.05", "take_profit": "0.02", "stop_loss": "0.01",
                            "slippage": "0.002"}


def significant(price: Decimal, digits: int = 6) -> Decimal:
    """`price` rounded to `digits` significant digits, as an exchange's price ticks are."""
    return price.quantize(Decimal(1).scaleb(price.adjusted() + 1 - digits))


class Breakout(Strategy):
    def __on_init__(self, params: Any) -> None:
        super().__on_init__(params)
        p = {**DEFAULTS, **(params or {})}
        self.channel = int(p["channel"])
        self.size = Decimal(str(p["size"]))
        self.take_profit = Decimal(str(p["take_profit"]))
        self.stop_loss = Decimal(str(p["stop_loss"]))
        self.slippage = Decimal(str(p["slippage"]))
        self.breakout: dict[Codes, list[bool]] = {}
        self.stop: Decimal | None = None        # set while a position is held
        self.exits = {"take-profit": 0, "stop-loss": 0}

    def __on_history_candle__(self, code: Codes, batch: pa.RecordBatch) -> None:
        closes = batch.column("close").to_numpy()           # zero copy
        # above[i]: close i beats the highest close of rows i - channel .. i - 1.
        above = np.zeros(len(closes), dtype=bool)
        if len(closes) > self.channel:
            above[self.channel:] = closes[self.channel:] > sliding_window_view(closes, self.channel)[:-1].max(axis=1)
        # At row r only the minutes before r are finished: the signal of step r is above[r - 1].
        self.breakout[code] = [False, *above[:-1].tolist()]

    def __on_backtest_tick__(self) -> None:
        code = next(iter(self.breakout))
        symbol = self.ctx.symbols[code]
        last = symbol.last_price
        position = symbol.position
        if self.stop is None:
            if len(position.orders) == 0 and self.breakout[code][self.bt.offset]:
                self.place(code, Side.Buy, self.size, last * (1 + self.slippage), "entry")
        elif last <= self.stop and position.long.size.total > 0:
            for order in list(position.orders.values()):
                self.ctx.cancel_order(code, order.id)          # the take-profit
            self.place(code, Side.Sell, position.long.size.total, last * (1 - self.slippage), "stop-loss")
            self.stop = Decimal(0)                             # closing: no second stop order

    def place(self, code: Codes, side: Side, size: Decimal, price: Decimal, remark: str) -> None:
        ok, _, message = self.ctx.place_order(code, Direction.Long, side, size,
                                              significant(price), remark=remark)
        if not ok:
            self.ctx.show_log(LogLevel.Warn, message)

    def __on_order__(self, order: Order) -> None:
        if order.status != OrderStatus.Complete:
            return
        if order.remark == "entry":
            entry = order.deal_price
            self.stop = entry * (1 - self.stop_loss)
            self.place(order.code, Side.Sell, order.deal_size, entry * (1 + self.take_profit), "take-profit")
        else:
            self.exits[order.remark] += 1
            self.stop = None

    def __on_stop__(self) -> None:
        self.ctx.show_log(LogLevel.Info, "exits:", self.exits, "margin:", self.ctx.margin.total)
