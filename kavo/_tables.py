"""The fills and trades tables, built after a run from the recorded fills, column by column.

Fees: a spot buy pays its fee in the bought coin (it reduces the coins received), every other fill pays in
USDC; ``fee_usdc`` values a coin fee at the fill's price. A trade is one round trip of one instrument's leg
(long or short): it opens with the fill that takes the leg from nothing to a holding and closes with the
fill that brings it back to nothing. Its profit is what the engine booked for its fills: the change of
cash (spot) or margin (swap) that each fill caused, fees included, so it agrees with the engine's average
entry price and realised-profit rule.

Everything is worked out column by column: the engine's values are read once per fill, exact amounts
become Arrow decimal columns (kavo._exact) and a trade's sums are taken over the integers of those columns,
the fills ordered by leg (each leg's fills in time order, so that each trade is one stretch of rows).
"""
from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass
from decimal import Decimal, localcontext
from operator import attrgetter, itemgetter
from typing import Any

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from kavo.__core import Codes, Context, Direction, Side, Symbol
from kavo._exact import decimal_array, range_sums
from kavo._recording import Notes

TIME = pa.timestamp("ns", tz="Asia/Shanghai")
MINUTE_NS = 60 * 10**9
WIDE = 120  # digits: enough for any sum of products of engine decimals, so nothing here rounds
_ZERO = Decimal(0)
_LONG, _BUY = Direction.Long, Side.Buy
_DEAL = [attrgetter(name) for name in ("side", "deal_price", "deal_size", "deal_fee", "id", "remark")]
_DIRECTIONS = pa.array(["Long", "Short"], pa.string())
_SIDES = pa.array(["Buy", "Sell"], pa.string())
_LIQUIDITY = pa.array(["taker", "maker"], pa.string())


def times(begin_ns: int, steps: np.ndarray) -> pa.Array:
    """The instants of these steps, in the engine's timestamp type."""
    ns = steps.astype(np.int64) * MINUTE_NS
    ns += begin_ns
    return pa.Array.from_buffers(TIME, len(ns), [None, pa.py_buffer(ns)])


def step_times(begin_ns: int, n: int, windows: Iterable[pa.RecordBatch], first_row: int) -> pa.Array:
    """The instants of the run's n steps, one minute apart: a candle window's own time column where it
    covers them (the engine loads only windows whose rows are one minute apart), else computed."""
    for window in windows:
        clock = window.column("time")
        if clock.type == TIME and window.num_rows >= first_row + n > first_row:
            clock = clock.slice(first_row, n)
            if clock[0].value == begin_ns and clock[n - 1].value == begin_ns + (n - 1) * MINUTE_NS:
                return clock
        break
    ns = np.arange(begin_ns, begin_ns + n * MINUTE_NS, MINUTE_NS, dtype=np.int64)
    return pa.Array.from_buffers(TIME, n, [None, pa.py_buffer(ns)])


@dataclass
class Instruments:
    """The run's instruments, in the order given to the backtest."""

    codes: list[Codes]
    spot: np.ndarray  # bool
    symbols: list[Symbol]

    @classmethod
    def of(cls, ctx: Context) -> Instruments:
        codes, symbols = list(ctx.symbols.keys()), list(ctx.symbols.values())
        return cls(codes, np.array([code.is_spot() for code in codes], bool), symbols)

    def names(self) -> pa.Array:
        """Member names."""
        return pa.array([str(code) for code in self.codes], pa.string())

    def coins(self) -> list[str]:
        """The base coin of a spot instrument ("" for a swap)."""
        return [str(code.base()) if spot else "" for code, spot in zip(self.codes, self.spot.tolist())]

    def rates(self) -> np.ndarray:
        """(taker, maker) per instrument, as floats."""
        return np.array([(float(s.taker), float(s.maker)) for s in self.symbols], np.float64).reshape(-1, 2)


@dataclass
class Fills:
    """The recorded fills as columns, in the order the engine filled them."""

    count: int
    step: np.ndarray  # int64: the fill's step (minute of the run)
    code: np.ndarray  # intp: index of the instrument in Instruments
    long: np.ndarray  # bool: the long leg
    buy: np.ndarray  # bool
    spot: np.ndarray  # bool: a spot instrument
    opening: np.ndarray  # bool: the fill opens or adds to its leg
    coin_fee: np.ndarray  # bool: the fee was taken in the coin (a spot buy)
    leg: np.ndarray  # intp: 2 x code, + 1 for the short leg
    price: tuple[Decimal, ...]
    size: tuple[Decimal, ...]
    fee: tuple[Decimal, ...]
    fee_usdc: list[Decimal]
    order_id: tuple[str, ...]
    remark: tuple[str | None, ...]
    leg_price: list[Decimal]  # the leg's average entry price after the fill
    totals: pa.Array  # exact: cash (spot) or margin (swap) total after each fill, then those two before any
    leg_total_f: np.ndarray  # float64: the leg's size after the fill
    leg_price_f: np.ndarray  # float64: leg_price
    balance_f: np.ndarray  # float64: the total after the fill
    maker: list[bool] | None  # rested before it filled; None: told from the fee
    leg_order: np.ndarray  # the fills in leg order (each leg's fills in time order)
    first_of_leg: np.ndarray  # bool, in leg order: the leg's first fill


def _floats(values: list[Decimal]) -> np.ndarray:
    return np.fromiter(map(float, values), np.float64, len(values))


def unpack(notes: Notes, instruments: Instruments, cash: Decimal, margin: Decimal) -> Fills:
    """The fills' columns: the values noted at each fill, and the deal values read from the filled orders
    (which never change once filled). `cash` and `margin`: the totals before the first fill."""
    noted = notes.fills
    m = len(noted.orders)
    if not m:
        empty: tuple[Any, ...] = ()
        no = np.zeros(0, bool)
        index = np.zeros(0, np.intp)
        return Fills(0, np.zeros(0, np.int64), index, no, no, no, no, no, index, empty, empty, empty, [],
                     empty, empty, empty, pa.array([], pa.decimal128(38, 0)), np.zeros(0), np.zeros(0),
                     np.zeros(0), None, index, no)
    sides, price, size, fee, order_id, remark = (tuple(map(read, noted.orders)) for read in _DEAL)
    rows, leg_total, leg_price, balance = noted.rows, noted.leg_totals, noted.leg_prices, noted.balances
    index_of = {code: i for i, code in enumerate(instruments.codes)}
    number = np.fromiter(noted.legs, np.intp, m)
    code = np.array([index_of[code] for code, _ in notes.legs], np.intp)[number]
    long = np.array([direction == _LONG for _, direction in notes.legs], bool)[number]
    buy = np.fromiter(map(_BUY.__eq__, sides), bool, m)
    spot = instruments.spot[code]
    coin_fee = spot & buy
    fee_usdc = list(fee)
    if coin_fee.any():
        with localcontext() as c:
            c.prec = WIDE
            for i in np.flatnonzero(coin_fee).tolist():
                fee_usdc[i] = fee[i] * price[i]
    leg = 2 * code + ~long
    leg_order = np.argsort(leg, kind="stable")
    in_order = leg[leg_order]
    first_of_leg = np.r_[True, in_order[1:] != in_order[:-1]]
    totals = decimal_array([*balance, cash, margin], "balance")
    return Fills(m, np.fromiter(rows, np.int64, m) - notes.first_row, code, long, buy, spot, long == buy,
                 coin_fee, leg, price, size, fee, fee_usdc, order_id, remark, leg_price, totals,
                 _floats(leg_total), _floats(leg_price), totals.slice(0, m).cast(pa.float64()).to_numpy(),
                 notes.makers if notes.track_resting else None, leg_order, first_of_leg)


def fills_table(f: Fills, instruments: Instruments, begin_ns: int) -> pa.Table:
    """One row per fill; price, size, fee and fee_usdc exact."""
    if not f.count:
        return _NO_FILLS
    price = decimal_array(f.price, "price")
    size = decimal_array(f.size, "size")
    fee = decimal_array(f.fee, "fee")
    coins = instruments.coins()
    assets = pa.array([*coins, "USDC"], pa.string())
    return pa.table({
        "time": times(begin_ns, f.step),
        "code": instruments.names().take(f.code),
        "direction": _DIRECTIONS.take(_index(~f.long)),
        "side": _SIDES.take(_index(~f.buy)),
        "price": price,
        "size": size,
        "fee": fee,
        "fee_asset": assets.take(np.where(f.coin_fee, f.code, len(coins))),
        "fee_usdc": decimal_array(f.fee_usdc, "fee_usdc") if f.coin_fee.any() else fee,
        "liquidity": _liquidity(f, instruments, price, size, fee),
        "order_id": pa.array(f.order_id, pa.string()),
        "remark": pa.array(f.remark, pa.string()),
    })


def _liquidity(f: Fills, instruments: Instruments, price: pa.Array, size: pa.Array, fee: pa.Array) -> pa.Array:
    """"maker" or "taker": recorded when the run tracked resting orders, otherwise the nearer of the
    instrument's two rates to the fee (they differ whenever resting orders were not tracked)."""
    if f.maker is not None:
        return _LIQUIDITY.take(_index(np.array(f.maker, bool)))
    p, s, e = (a.cast(pa.float64()).to_numpy() for a in (price, size, fee))
    base = np.where(f.coin_fee, s, p * s)
    rates = instruments.rates()[f.code]
    is_maker = np.abs(e - base * rates[:, 1]) < np.abs(e - base * rates[:, 0])
    return _LIQUIDITY.take(_index(is_maker))


def _index(flags: np.ndarray) -> np.ndarray:
    """0 or 1 per flag, to pick one of two names."""
    return flags.view(np.int8)


def _pick(values: list[Any] | tuple[Any, ...], at: np.ndarray) -> list[Any]:
    """values[i] for each i of `at`."""
    if len(at) == 1:
        return [values[int(at[0])]]
    return list(itemgetter(*at.tolist())(values)) if len(at) else []


def trades_table(f: Fills, instruments: Instruments, begin_ns: int, last_step: int, fills: pa.Table) -> pa.Table:
    """Trades in the order they opened, after the run (what is still held is valued as the engine holds it
    at the end). `last_step`: the run's last step, until which an open trade counts its minutes; `fills`:
    the fills table."""
    m = f.count
    if not m:
        return _NO_TRADES
    order, first_of_leg = f.leg_order, f.first_of_leg
    # A trade ends with a closing fill that leaves its leg empty; the leg's next fill starts the next one.
    # Positions below are in leg order (each leg's fills in time order, leg after leg).
    ends = (~f.opening & (f.leg_total_f == 0))[order]
    starts = np.flatnonzero(first_of_leg | np.r_[False, ends[:-1]])
    stops = np.r_[starts[1:], m]
    by_opening = np.argsort(order[starts], kind="stable")  # trades in the order they opened
    starts, stops = starts[by_opening], stops[by_opening]
    last = stops - 1
    closed = ends[last]
    legs = f.leg[order[starts]]
    opening = f.opening[order]
    # The profit: what the trade's fills booked (each fill's account total after it less the total before
    # it), and what an open trade's leg is worth at the end.
    before = np.empty(m, np.intp)
    spot, swap = np.flatnonzero(f.spot), np.flatnonzero(~f.spot)
    before[spot] = np.r_[m, spot[:-1]]
    before[swap] = np.r_[m + 1, swap[:-1]]
    still_open = np.flatnonzero(~closed)
    held = decimal_array(_open_values(instruments, legs, still_open), "held")
    pnl = range_sums(f.totals, starts, stops, rows=order, less=before[order], extra=held, extra_at=still_open)
    fees = range_sums(fills.column("fee_usdc").chunk(0), starts, stops, rows=order)
    size = range_sums(fills.column("size").chunk(0), starts, stops, rows=order, keep=opening)
    # The entry price: the leg's average after the trade's last fill, or before it when that fill closed
    # (the engine zeroes it once the leg is empty).
    prices = [*_pick(f.leg_price, order), _ZERO]
    entry_at = np.where(opening[last], last, np.where(first_of_leg[last], m, last - 1))
    entry_price = decimal_array(_pick(prices, entry_at), "entry_price")
    exit_price = _exit_prices(f, order, opening, starts, stops, closed, fills)
    entry_step = f.step[order[starts]]
    exit_step = np.where(closed, f.step[order[last]], last_step)
    exit_times = times(begin_ns, exit_step)
    if not closed.all():
        exit_times = pc.if_else(pa.array(closed), exit_times, pa.scalar(None, TIME))
    return pa.table({
        "code": instruments.names().take(legs // 2),
        "direction": _DIRECTIONS.take(legs % 2),
        "entry_time": times(begin_ns, entry_step),
        "exit_time": exit_times,
        "size": size,
        "entry_price": entry_price,
        "exit_price": exit_price,
        "pnl": pnl,
        "return_pct": _return_pct(pnl, entry_price, size),
        "fees": fees,
        "minutes": pa.array(exit_step - entry_step, pa.int64()),
    })


def _exit_prices(f: Fills, order: np.ndarray, opening: np.ndarray, starts: np.ndarray, stops: np.ndarray,
                 closed: np.ndarray, fills: pa.Table) -> pa.Array:
    """The size-weighted average price of each closed trade's closing fills (null while open): the price of
    its one closing fill, or the closed value over the closed size (to 28 digits)."""
    counted = np.r_[0, np.cumsum(~opening)]
    closings = counted[stops] - counted[starts]
    at = order[stops - 1]  # a closed trade's last fill closed it: its row in the price column
    prices = fills.column("price").chunk(0)
    several = np.flatnonzero(closed & (closings > 1))
    if len(several):
        averages = []
        for i in several.tolist():
            rows = order[starts[i]:stops[i]][~opening[starts[i]:stops[i]]].tolist()
            with localcontext() as c:
                c.prec = WIDE
                value = sum((f.price[j] * f.size[j] for j in rows), _ZERO)
                size = sum((f.size[j] for j in rows), _ZERO)
                c.prec = 28
                averages.append(value / size)
        prices = _joined(prices, decimal_array(averages, "exit_price"))
        if prices is None:  # no decimal type holds both: the averages and the prices as decimals
            exits = np.full(len(starts), None, object)
            exits[closed] = np.fromiter(_pick(f.price, at[closed]), object, int(closed.sum()))
            exits[several] = np.fromiter(averages, object, len(averages))
            return decimal_array(exits.tolist(), "exit_price", nullable=True)
        at = at.copy()
        at[several] = len(f.price) + np.arange(len(several))
    return prices.take(pa.array(at, pa.int64(), mask=~closed))


def _joined(a: pa.Array, b: pa.Array) -> pa.Array | None:
    """a's values then b's, in a decimal type that holds both exactly (None when there is none)."""
    if not (pa.types.is_decimal(a.type) and pa.types.is_decimal(b.type)):
        return None
    scale = max(a.type.scale, b.type.scale)
    for kind in (pa.decimal128(38, scale), pa.decimal256(76, scale)):
        try:
            return pa.concat_arrays([a.cast(kind), b.cast(kind)])
        except (pa.ArrowInvalid, ValueError):
            continue
    return None


def _open_values(instruments: Instruments, legs: np.ndarray, open_trades: np.ndarray) -> list[Decimal]:
    """What each open trade's leg holds at the last price: the coins' value for spot, the leg's unrealised
    profit for a swap (none while the last price is 0)."""
    values = []
    with localcontext() as c:
        c.prec = WIDE
        for number in legs[open_trades].tolist():
            symbol = instruments.symbols[number // 2]
            position = symbol.position
            leg = position.short if number % 2 else position.long
            if instruments.spot[number // 2]:
                values.append(leg.size.total * symbol.last_price)
            else:
                values.append(leg.pnl if symbol.last_price else _ZERO)
    return values


def _return_pct(pnl: pa.Array, entry_price: pa.Array, size: pa.Array) -> pa.Array:
    """pnl over the cost of what the trade opened (entry price x size), in percent; NaN without a cost."""
    p, e, z = (a.cast(pa.float64()).to_numpy(zero_copy_only=False) for a in (pnl, entry_price, size))
    cost = e * z
    with np.errstate(divide="ignore", invalid="ignore"):
        return pa.array(np.where(cost != 0, p / cost * 100.0, np.nan), pa.float64())


_EXACT = pa.decimal128(38, 0)  # the type of an exact column without values
FILLS = pa.schema([("time", TIME), ("code", pa.string()), ("direction", pa.string()), ("side", pa.string()),
                   ("price", _EXACT), ("size", _EXACT), ("fee", _EXACT), ("fee_asset", pa.string()),
                   ("fee_usdc", _EXACT), ("liquidity", pa.string()), ("order_id", pa.string()),
                   ("remark", pa.string())])
TRADES = pa.schema([("code", pa.string()), ("direction", pa.string()), ("entry_time", TIME), ("exit_time", TIME),
                    ("size", _EXACT), ("entry_price", _EXACT), ("exit_price", _EXACT), ("pnl", _EXACT),
                    ("return_pct", pa.float64()), ("fees", _EXACT), ("minutes", pa.int64())])
_NO_FILLS = FILLS.empty_table()  # tables are immutable: every run without fills shares these
_NO_TRADES = TRADES.empty_table()
