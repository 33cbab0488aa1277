"""The fills and trades tables, built after a run from the recorded fills.

Fees: a spot buy pays its fee in the bought coin (it reduces the coins received), every other fill pays in
USDC; ``fee_usdc`` values a coin fee at the fill's price. A trade is one round trip of one instrument's leg
(long or short): it opens with the fill that takes the leg from nothing to a holding and closes with the
fill that brings it back to nothing. Its profit is what the engine booked for its fills: the change of
cash (spot) or margin (swap) that each fill caused, fees included, so it agrees with the engine's average
entry price and realised-profit rule.
"""
from __future__ import annotations

from dataclasses import dataclass
from decimal import Decimal, localcontext

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from kavo.__core import Codes, Context, Direction, Side
from kavo._exact import decimal_array
from kavo._recording import Fill

TIME = pa.timestamp("ns", tz="Asia/Shanghai")
WIDE = 120  # digits: enough for any product of two engine decimals, so products are exact
NAMES = {Direction.Long: "Long", Direction.Short: "Short", Side.Buy: "Buy", Side.Sell: "Sell"}


@dataclass
class Columns:
    """Per-fill values that the tables, the curve and the statistics share, worked out in one pass."""

    code: list[str]
    direction: list[str]
    side: list[str]
    spot: np.ndarray  # bool: a spot instrument
    opening: np.ndarray  # bool: the fill opens or adds to its leg
    leg: list[tuple[str, str]]  # (code, direction)
    fee_usdc: list[Decimal]
    fee_asset: list[str]
    coin_fee: np.ndarray  # bool: the fee was taken in the coin (a spot buy)


def columns(fills: list[Fill]) -> Columns:
    codes: dict[Codes, tuple[str, bool, str]] = {}
    code, direction, side, spot, opening, leg, fee_usdc, fee_asset, coin_fee = ([] for _ in range(9))
    with localcontext() as c:
        c.prec = WIDE
        for f in fills:
            info = codes.get(f.code)
            if info is None:
                info = codes[f.code] = (str(f.code), f.code.is_spot(), str(f.code.base()))
            name, is_spot, coin = info
            d, s = NAMES[f.direction], NAMES[f.side]
            code.append(name)
            direction.append(d)
            side.append(s)
            spot.append(is_spot)
            opening.append((d == "Long") == (s == "Buy"))
            leg.append((name, d))
            in_coin = is_spot and s == "Buy"
            coin_fee.append(in_coin)
            fee_usdc.append(f.fee * f.price if in_coin else f.fee)
            fee_asset.append(coin if in_coin else "USDC")
    return Columns(code, direction, side, np.array(spot, bool), np.array(opening, bool), leg, fee_usdc,
                   fee_asset, np.array(coin_fee, bool))


def fills_table(fills: list[Fill], cols: Columns, times: pa.Array, rates: dict[str, tuple[float, float]]) -> pa.Table:
    """`times`: each fill's instant; `rates`: (taker, maker) of every instrument, by member name."""
    if not fills:
        return FILLS.empty_table()
    price = decimal_array([f.price for f in fills], "price")
    size = decimal_array([f.size for f in fills], "size")
    fee = decimal_array([f.fee for f in fills], "fee")
    return pa.table({
        "time": times,
        "code": pa.array(cols.code, pa.string()),
        "direction": pa.array(cols.direction, pa.string()),
        "side": pa.array(cols.side, pa.string()),
        "price": price,
        "size": size,
        "fee": fee,
        "fee_asset": pa.array(cols.fee_asset, pa.string()),
        "fee_usdc": decimal_array(cols.fee_usdc, "fee_usdc") if cols.coin_fee.any() else fee,
        "liquidity": _liquidity(fills, cols, rates, price, size, fee),
        "order_id": pa.array([f.order_id for f in fills], pa.string()),
        "remark": pa.array([f.remark for f in fills], pa.string()),
    })


def _liquidity(fills: list[Fill], cols: Columns, rates: dict[str, tuple[float, float]], price: pa.Array,
               size: pa.Array, fee: pa.Array) -> pa.Array:
    """"maker" or "taker": recorded when the run tracked resting orders, otherwise the nearer of the
    instrument's two rates to the fee (they differ whenever resting orders were not tracked)."""
    if fills and fills[0].maker is not None:
        return pa.array(["maker" if f.maker else "taker" for f in fills], pa.string())
    as_float = [a.cast(pa.float64()).to_numpy(zero_copy_only=False) for a in (price, size, fee)]
    p, s, f = as_float
    base = np.where(cols.coin_fee, s, p * s)
    taker = np.array([rates[c][0] for c in cols.code])
    maker = np.array([rates[c][1] for c in cols.code])
    is_maker = np.abs(f - base * maker) < np.abs(f - base * taker)
    return pa.array(np.where(is_maker, "maker", "taker").astype(object), pa.string())


@dataclass
class Trade:
    code: str
    direction: str
    entry_step: int
    size: Decimal = Decimal(0)  # sum of the opening fills' sizes
    entry_price: Decimal = Decimal(0)  # the leg's average entry price
    closed_size: Decimal = Decimal(0)
    closed_value: Decimal = Decimal(0)
    exit_step: int | None = None
    pnl: Decimal = Decimal(0)
    fees: Decimal = Decimal(0)

    @property
    def exit_price(self) -> Decimal | None:
        if self.exit_step is None or not self.closed_size:
            return None
        return self.closed_value / self.closed_size


def round_trips(fills: list[Fill], cols: Columns, steps: np.ndarray, cash: Decimal, margin: Decimal,
                ctx: Context | None) -> list[Trade]:
    """Trades in the order they opened. `steps` are the fills' steps, `cash` and `margin` the totals before
    the first fill; `ctx` (the run's context, after the run) values what is still held at the end."""
    balances = {True: cash, False: margin}  # keyed by "is spot"
    open_trades: dict[tuple[str, str], Trade] = {}
    leg_price: dict[tuple[str, str], Decimal] = {}
    trades: list[Trade] = []
    with localcontext() as c:
        c.prec = WIDE
        for fill, step, key, spot, opening, fee in zip(fills, steps.tolist(), cols.leg, cols.spot.tolist(),
                                                       cols.opening.tolist(), cols.fee_usdc):
            booked = fill.balance - balances[spot]
            balances[spot] = fill.balance
            trade = open_trades.get(key)
            if trade is None:
                trade = open_trades[key] = Trade(key[0], key[1], step)
                trades.append(trade)
            trade.pnl += booked
            trade.fees += fee
            if opening:
                trade.size += fill.size
                trade.entry_price = fill.leg_price
            else:
                trade.entry_price = leg_price.get(key, trade.entry_price)
                trade.closed_size += fill.size
                trade.closed_value += fill.price * fill.size
                if not fill.leg_size:
                    trade.exit_step = step
                    del open_trades[key]
            leg_price[key] = fill.leg_price
        if ctx is not None:
            for (name, direction), trade in open_trades.items():
                symbol = ctx.symbols[getattr(Codes, name)]
                leg = symbol.position.long if direction == "Long" else symbol.position.short
                if symbol.code.is_spot():
                    trade.pnl += leg.size.total * symbol.last_price
                elif symbol.last_price:
                    trade.pnl += leg.pnl
    return trades


def _return_pct(pnl: pa.Array, entry_price: pa.Array, size: pa.Array) -> pa.Array:
    """pnl over the cost of what the trade opened (entry price x size), in percent; NaN without a cost."""
    p, e, z = (a.cast(pa.float64()).to_numpy(zero_copy_only=False) for a in (pnl, entry_price, size))
    cost = e * z
    with np.errstate(divide="ignore", invalid="ignore"):
        return pa.array(np.where(cost != 0, p / cost * 100.0, np.nan), pa.float64())


def trades_table(trades: list[Trade], begin_ns: int, last_step: int) -> pa.Table:
    """`last_step`: the run's last step, until which an open trade counts its minutes."""
    if not trades:
        return TRADES.empty_table()
    from kavo._curve import times

    entry = np.fromiter((t.entry_step for t in trades), np.int64, len(trades))
    exits = [t.exit_step for t in trades]
    closed = np.array([e is not None for e in exits], bool)
    exit_ = np.array([last_step if e is None else e for e in exits], np.int64)
    size = decimal_array([t.size for t in trades], "size")
    entry_price = decimal_array([t.entry_price for t in trades], "entry_price")
    pnl = decimal_array([t.pnl for t in trades], "pnl")
    return pa.table({
        "code": pa.array([t.code for t in trades], pa.string()),
        "direction": pa.array([t.direction for t in trades], pa.string()),
        "entry_time": times(begin_ns, entry),
        "exit_time": pc.if_else(pa.array(closed), times(begin_ns, exit_), pa.scalar(None, TIME)),
        "size": size,
        "entry_price": entry_price,
        "exit_price": decimal_array([t.exit_price for t in trades], "exit_price", nullable=True),
        "pnl": pnl,
        "return_pct": _return_pct(pnl, entry_price, size),
        "fees": decimal_array([t.fees for t in trades], "fees"),
        "minutes": pa.array(exit_ - entry, pa.int64()),
    })


_EXACT = pa.decimal128(38, 0)  # the type of an exact column without values
FILLS = pa.schema([("time", TIME), ("code", pa.string()), ("direction", pa.string()), ("side", pa.string()),
                   ("price", _EXACT), ("size", _EXACT), ("fee", _EXACT), ("fee_asset", pa.string()),
                   ("fee_usdc", _EXACT), ("liquidity", pa.string()), ("order_id", pa.string()),
                   ("remark", pa.string())])
TRADES = pa.schema([("code", pa.string()), ("direction", pa.string()), ("entry_time", TIME), ("exit_time", TIME),
                    ("size", _EXACT), ("entry_price", _EXACT), ("exit_price", _EXACT), ("pnl", _EXACT),
                    ("return_pct", pa.float64()), ("fees", _EXACT), ("minutes", pa.int64())])
