#!/usr/bin/env python3
"""Moving-average crossover on BTC and ETH perpetual swaps.

Each minute the strategy adds the instrument's last price (the minute's open) to a fast and a slow
simple moving average. When the fast average crosses above the slow one it closes any short and goes
long; when it crosses below, it closes any long and goes short. Orders are limit orders a little through
the last price, so they fill at the next minute's open unless the market jumps past them; an order
still open at the next signal is cancelled first.

The averages start warm: they are seeded from the history rows of the candle window, the rows before
the run's first minute (the window also holds the run's future minutes, which a strategy must not
peek at).

Run it from a directory holding data/swap/BTC_USDC_USDC.feather and data/swap/ETH_USDC_USDC.feather
(`make demo` generates them and runs this file); it prints the run's statistics and, with --report, writes
the HTML report:

    python examples/ma_cross.py --begin "2024-01-01 00:00:00" --end "2024-01-08 00:00:00" --history 1440 \
        --report report.html
"""

import argparse
from collections import deque
from decimal import Decimal

import kavo
from kavo import Codes, Direction, LogLevel, OrderStatus, Side

SYMBOLS = [
    # code, taker fee, maker fee, leverage
    (Codes.BTC_SWAP, Decimal("0.00045"), Decimal("0.00015"), Decimal(5)),
    (Codes.ETH_SWAP, Decimal("0.00045"), Decimal("0.00015"), Decimal(5)),
]
DEFAULT_PARAMS = {
    "fast": 30,  # minutes
    "slow": 120,
    "size": {Codes.BTC_SWAP: Decimal("0.01"), Codes.ETH_SWAP: Decimal("0.2")},
    "slippage": Decimal("0.001"),  # how far through the last price the limit goes
    "trade": True,  # False: only log the signals
}


class Average:
    """A simple moving average over the last `length` values."""

    def __init__(self, length):
        self.values = deque(maxlen=length)
        self.total = Decimal(0)

    def add(self, value):
        if len(self.values) == self.values.maxlen:
            self.total -= self.values[0]
        self.values.append(value)
        self.total += value

    @property
    def ready(self):
        return len(self.values) == self.values.maxlen

    @property
    def value(self):
        return self.total / len(self.values)


class MaCross(kavo.Strategy):
    # kavo.Strategy keeps the context as self.ctx and the backtest as self.bt, and does nothing in the
    # hooks this strategy leaves out.

    def __on_init__(self, params):
        self.params = {**DEFAULT_PARAMS, **(params or {})}
        self.fast, self.slow, self.trend = {}, {}, {}
        self.signals = self.fills = 0

    def __on_history_candle__(self, code, batch):
        fast, slow = Average(self.params["fast"]), Average(self.params["slow"])
        # Rows before `offset` are history; row `offset` is the first minute the run will step through.
        for price in batch.column("open").slice(0, self.bt.offset).to_pylist()[-self.params["slow"]:]:
            fast.add(Decimal(repr(price)))
            slow.add(Decimal(repr(price)))
        self.fast[code], self.slow[code] = fast, slow
        self.trend[code] = self._trend(code)
        self.ctx.show_log(LogLevel.Info, f"{code}: {batch.num_rows} candles, averages warm: {slow.ready}")

    def __on_timer__(self, timer):
        if str(timer) != "Minutely":
            return
        for code in self.fast:
            price = self.ctx.symbols[code].last_price
            self.fast[code].add(price)
            self.slow[code].add(price)
            previous, trend = self.trend[code], self._trend(code)
            self.trend[code] = trend
            if previous is not None and trend != previous:
                self._signal(code, trend, price)

    def __on_order__(self, order):
        if order.status == OrderStatus.Complete:
            self.fills += 1
            self.ctx.show_log(LogLevel.Info, f"filled {order.code} {order.direction} {order.side} "
                                              f"{order.deal_size} @ {order.deal_price}, fee {order.deal_fee}")

    def __on_stop__(self):
        margin = self.ctx.margin
        self.ctx.show_log(LogLevel.Info, f"done: {self.signals} signals, {self.fills} fills, margin total "
                                         f"{margin.total}, unrealised {self.ctx.pnl}")

    # ---- Signals and orders ----

    def _trend(self, code):
        fast, slow = self.fast[code], self.slow[code]
        if not slow.ready:
            return None
        return "up" if fast.value > slow.value else "down"

    def _signal(self, code, trend, price):
        self.signals += 1
        fast, slow = self.fast[code].value, self.slow[code].value
        self.ctx.show_log(LogLevel.Info, f"{code} {'golden' if trend == 'up' else 'death'} cross at {price}: "
                                         f"fast {fast:.2f} {'>' if trend == 'up' else '<'} slow {slow:.2f}")
        if not self.params["trade"]:
            return
        self._cancel_open_orders(code)
        position = self.ctx.symbols[code].position
        size = self.params["size"][code]
        slip = self.params["slippage"]
        buy_price, sell_price = price * (1 + slip), price * (1 - slip)
        if trend == "up":
            held = position.short.size.avail
            if held > 0:
                self._order(code, Direction.Short, Side.Buy, held, buy_price)
            self._order(code, Direction.Long, Side.Buy, size, buy_price)
        else:
            held = position.long.size.avail
            if held > 0:
                self._order(code, Direction.Long, Side.Sell, held, sell_price)
            self._order(code, Direction.Short, Side.Sell, size, sell_price)

    def _order(self, code, direction, side, size, price):
        accepted, order, message = self.ctx.place_order(code, direction, side, size, price)
        if not accepted:
            self.ctx.show_log(LogLevel.Warn, f"{code} {direction} {side} {size} @ {price} refused: {message}")

    def _cancel_open_orders(self, code):
        for order_id in list(self.ctx.symbols[code].position.orders.keys()):
            self.ctx.cancel_order(code, order_id)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Moving-average crossover backtest on BTC and ETH swaps.")
    parser.add_argument("--begin", default="2024-01-01 00:00:00")
    parser.add_argument("--end", default="2024-01-08 00:00:00")
    parser.add_argument("--history", type=int, default=1440, help="minutes of candles before --begin")
    parser.add_argument("--signals-only", action="store_true", help="log the signals without trading")
    parser.add_argument("--debug", action="store_true", help="also log the engine's loading and every fill")
    parser.add_argument("--report", metavar="PATH", help="write the HTML report of the run to PATH")
    args = parser.parse_args(argv)

    level = LogLevel.Debug if args.debug else LogLevel.Info
    result = kavo.run(MaCross, {"trade": not args.signals_only}, args.begin, args.end, SYMBOLS,
                      cash=Decimal(0), margin=Decimal(10_000), history_size=args.history, log_level=(level, level))
    print(result)
    if args.report:
        print(f"report: {result.report(args.report)}")


if __name__ == "__main__":
    main()
