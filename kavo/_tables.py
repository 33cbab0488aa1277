"""The fills and trades tables, built after a run from the recorded fills.

Fees: a spot buy pays its fee in the bought coin (it reduces the coins received), every other fill pays in
USDC; ``fee_usdc`` values a coin fee at the fill's price. A trade is one round trip of one instrument's leg
(long or short): it opens with the fill that takes the leg from nothing to a holding and closes with the
fill that brings it back to nothing. Its profit is what the engine booked for its fills: the change of
cash (spot) or margin (swap) that each fill caused, fees included, so it agrees with the engine's average
entry price and realised-profit rule.
"""
from __future__ import annotations

import datetime as dt
from dataclasses import dataclass, field
from decimal import Decimal, localcontext

import pyarrow as pa

from kavo.__core import Codes, Context, Direction, Side
from kavo._exact import decimal_array
from kavo._recording import Fill

TIME = pa.timestamp("ns", tz="Asia/Shanghai")
_WIDE = 120  # digits: enough for any product of two engine decimals, so products are exact


def fee_usdc(fill: Fill) -> Decimal:
    if fill.code.is_spot() and fill.side == Side.Buy:
        with localcontext() as c:
            c.prec = _WIDE
            return fill.fee * fill.price
    return fill.fee


def fee_asset(fill: Fill) -> str:
    if fill.code.is_spot() and fill.side == Side.Buy:
        return str(fill.code.base())
    return "USDC"


def fills_table(fills: list[Fill]) -> pa.Table:
    return pa.table({
        "time": pa.array([f.time for f in fills], TIME),
        "code": pa.array([str(f.code) for f in fills], pa.string()),
        "direction": pa.array([str(f.direction) for f in fills], pa.string()),
        "side": pa.array([str(f.side) for f in fills], pa.string()),
        "price": decimal_array([f.price for f in fills], "price"),
        "size": decimal_array([f.size for f in fills], "size"),
        "fee": decimal_array([f.fee for f in fills], "fee"),
        "fee_asset": pa.array([fee_asset(f) for f in fills], pa.string()),
        "fee_usdc": decimal_array([fee_usdc(f) for f in fills], "fee_usdc"),
        "liquidity": pa.array(["maker" if f.maker else "taker" for f in fills], pa.string()),
        "order_id": pa.array([f.order_id for f in fills], pa.string()),
        "remark": pa.array([f.remark for f in fills], pa.string()),
    })


@dataclass
class Trade:
    code: Codes
    direction: Direction
    entry_time: dt.datetime
    size: Decimal = Decimal(0)  # sum of the opening fills' sizes
    entry_price: Decimal = Decimal(0)  # the leg's average entry price
    closed_size: Decimal = Decimal(0)
    closed_value: Decimal = Decimal(0)
    exit_time: dt.datetime | None = None
    pnl: Decimal = Decimal(0)
    fees: Decimal = Decimal(0)
    fills: list[Fill] = field(default_factory=list)

    @property
    def is_open(self) -> bool:
        return self.exit_time is None

    @property
    def exit_price(self) -> Decimal | None:
        if self.is_open or not self.closed_size:
            return None
        return self.closed_value / self.closed_size

    @property
    def return_pct(self) -> float:
        cost = self.entry_price * self.size
        return float(self.pnl / cost * 100) if cost else float("nan")


def round_trips(fills: list[Fill], cash: Decimal, margin: Decimal, ctx: Context | None) -> list[Trade]:
    """Trades in the order they opened. `cash` and `margin` are the totals before the first fill; `ctx`
    (the run's context, after the run) values what is still held at the end."""
    balances = {True: cash, False: margin}  # keyed by "is spot"
    legs: dict[tuple[Codes, Direction], Trade] = {}
    leg_price: dict[tuple[Codes, Direction], Decimal] = {}
    trades: list[Trade] = []
    with localcontext() as c:
        c.prec = _WIDE
        for fill in fills:
            key = (fill.code, fill.direction)
            spot = fill.code.is_spot()
            booked = fill.balance - balances[spot]
            balances[spot] = fill.balance
            trade = legs.get(key)
            if trade is None:
                trade = legs[key] = Trade(fill.code, fill.direction, fill.time)
                trades.append(trade)
            trade.fills.append(fill)
            trade.pnl += booked
            trade.fees += fee_usdc(fill)
            if int(fill.side) == int(fill.direction):  # opens or adds
                trade.size += fill.size
                trade.entry_price = fill.leg_price
            else:
                trade.entry_price = leg_price.get(key, trade.entry_price)
                trade.closed_size += fill.size
                trade.closed_value += fill.price * fill.size
                if fill.leg_size == 0:
                    trade.exit_time = fill.time
                    del legs[key]
            leg_price[key] = fill.leg_price
        if ctx is not None:
            for (code, direction), trade in legs.items():
                symbol = ctx.symbols[code]
                leg = symbol.position.long if direction == Direction.Long else symbol.position.short
                if code.is_spot():
                    trade.pnl += leg.size.total * symbol.last_price
                elif symbol.last_price:
                    trade.pnl += leg.pnl
    return trades


def trades_table(trades: list[Trade], end: dt.datetime | None) -> pa.Table:
    def minutes(trade: Trade) -> int | None:
        stop = trade.exit_time or end
        return None if stop is None else int((stop - trade.entry_time).total_seconds() // 60)

    exits = [t.exit_price for t in trades]
    return pa.table({
        "code": pa.array([str(t.code) for t in trades], pa.string()),
        "direction": pa.array([str(t.direction) for t in trades], pa.string()),
        "entry_time": pa.array([t.entry_time for t in trades], TIME),
        "exit_time": pa.array([t.exit_time for t in trades], TIME),
        "size": decimal_array([t.size for t in trades], "size"),
        "entry_price": decimal_array([t.entry_price for t in trades], "entry_price"),
        "exit_price": decimal_array(exits, "exit_price"),
        "pnl": decimal_array([t.pnl for t in trades], "pnl"),
        "return_pct": pa.array([t.return_pct for t in trades], pa.float64()),
        "fees": decimal_array([t.fees for t in trades], "fees"),
        "minutes": pa.array([minutes(t) for t in trades], pa.int64()),
    })
