"""The per-minute equity curve, built after a run from the recorded fills and the candle windows.

Between two fills nothing that equity depends on changes except the last prices, and the last price of
every step is the open of that minute's candle (the window's row ``first_row + step``). So each amount is a
step function of the fills, spread over the steps at once, and valued at that minute's open:

    equity = cash + margin + sum over spot instruments of coins x price
                           + sum over swaps of (long size - short size) x price - (long cost - short cost)

where a leg's cost is its size x average entry price: one pass over the steps per traded instrument,
whichever legs it holds. The curve is float64; the exact end state is read from the engine and written
into the last row.
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from decimal import Decimal

import numpy as np
import pyarrow as pa

from kavo._tables import Fills, Instruments


@dataclass
class EndState:
    """The engine's own account values at the end of the run (exact)."""

    cash: Decimal
    spot_value: Decimal
    margin: Decimal
    unrealised_pnl: Decimal

    @property
    def equity(self) -> Decimal:
        return self.cash + self.spot_value + self.margin + self.unrealised_pnl


def step_function(steps: np.ndarray, values: np.ndarray, initial: float, n: int) -> np.ndarray:
    """For each of n steps the value after the last event at or before it (`initial` before the first).
    `steps`: the events' steps, ascending; `values`: the value after each event."""
    if len(steps) == 0:
        return np.full(n, initial)
    last = np.r_[steps[1:] != steps[:-1], True]  # the last event of each step decides it
    lengths = np.diff(np.r_[0, steps[last], n])
    return np.repeat(np.r_[initial, values[last]], lengths)


def step_prices(window: pa.RecordBatch, first_row: int, n: int) -> np.ndarray:
    return window.column("open").slice(first_row, n).to_numpy(zero_copy_only=False).astype(np.float64, copy=False)


def _carried(present: np.ndarray, values: np.ndarray) -> np.ndarray:
    """values where `present`, else the last present value before (0 before the first)."""
    at = np.where(present, np.arange(len(present)), -1)
    np.maximum.accumulate(at, out=at)
    return np.where(at >= 0, values[np.maximum(at, 0)], 0.0)


FLAT_CHUNK = 4096  # rows per chunk of a run without fills; its constant columns repeat one chunk


def flat(clock: pa.Array, cash: Decimal, margin: Decimal) -> pa.Table:
    """The curve of a run without fills: nothing moves. A constant column is one short chunk repeated
    (every column, the clock too, chunked at the same rows), so a long idle run writes kilobytes, not
    megabytes; `combine_chunks()` gives one chunk per column where that matters."""
    n = len(clock)
    size = min(n, FLAT_CHUNK)
    whole, rest = divmod(n, size) if size else (0, 0)
    made: dict[float, list[pa.Array]] = {}

    def constant(value: float) -> pa.ChunkedArray:
        if value not in made:
            block = pa.array(np.full(size, value))
            made[value] = [block] * whole + ([block.slice(0, rest)] if rest else [])
        return pa.chunked_array(made[value], pa.float64())

    times = pa.chunked_array([clock.slice(at, size) for at in range(0, n, size)] if size else [], clock.type)
    initial = float(cash + margin)
    return _table(times, constant(float(cash)), constant(0.0), constant(float(margin)), constant(0.0),
                  constant(initial), constant(0.0 if initial > 0 else math.nan))


Column = np.ndarray | pa.Array | pa.ChunkedArray


def _table(clock: pa.Array | pa.ChunkedArray, cash: Column, spot_value: Column, margin: Column,
           unrealised: Column, equity: Column, drawdown: Column) -> pa.Table:
    return pa.table({
        "time": clock,
        "cash": cash,
        "spot_value": spot_value,
        "margin": margin,
        "unrealised_pnl": unrealised,
        "equity": equity,
        "drawdown_pct": drawdown,
    })


def held_minutes(f: Fills, n: int) -> int:
    """Steps in which some leg held something."""
    if not f.count:
        return 0
    order = f.leg_order
    held_after = f.leg_total_f[order] != 0
    held_before = np.r_[False, held_after[:-1]] & ~f.first_of_leg
    change = np.empty(f.count, np.int64)
    change[order] = held_after.astype(np.int64) - held_before
    holding = np.cumsum(change)  # legs holding something after each fill
    last = np.r_[f.step[1:] != f.step[:-1], True]
    lengths = np.diff(np.r_[0, f.step[last], n])
    return int(lengths[np.r_[0, holding[last]] > 0].sum())


def build(f: Fills, instruments: Instruments, prices: dict[int, np.ndarray], clock: pa.Array,
          cash: Decimal, margin: Decimal, end: EndState | None) -> pa.Table:
    """The equity table; `prices` are the last prices at every step of each instrument that filled, by
    its index in `instruments`; `clock` the instants of the steps."""
    if not f.count:
        return flat(clock, cash, margin)
    n = len(clock)
    steps, spot = f.step, f.spot
    cash_curve = step_function(steps[spot], f.balance_f[spot], float(cash), n)
    margin_curve = step_function(steps[~spot], f.balance_f[~spot], float(margin), n)
    spot_value = np.zeros(n)
    unrealised = np.zeros(n)
    # Each swap leg's cost (size x average entry price) after each fill, and what the fill changed in
    # the swaps' summed cost (long less short): summed in extended precision, so that thousands of fills
    # add no visible rounding.
    cost = f.leg_total_f * f.leg_price_f
    cost[spot] = 0.0
    order = f.leg_order
    in_order = cost[order]
    change = np.empty(f.count)
    change[order] = in_order - np.where(f.first_of_leg, 0.0, np.r_[0.0, in_order[:-1]])
    change[~f.long] *= -1.0
    summed_cost = np.cumsum(change.astype(np.longdouble)).astype(np.float64)
    for number in np.unique(f.code).tolist():
        mine = f.code == number
        at = steps[mine]
        price = prices[number]
        if instruments.spot[number]:
            value = step_function(at, f.leg_total_f[mine], 0.0, n)
            value *= price
            spot_value += value
            continue
        long = f.long[mine]
        held = f.leg_total_f[mine]
        value = step_function(at, _carried(long, held) - _carried(~long, held), 0.0, n)
        value *= price
        unrealised += value
        if not price.all():  # the engine counts no profit at a last price of 0: take its cost back out
            own = cost[mine]
            nothing = price == 0
            unrealised[nothing] += step_function(at, _carried(long, own) - _carried(~long, own), 0.0, n)[nothing]
    unrealised -= step_function(steps, summed_cost, 0.0, n)
    equity = cash_curve + margin_curve
    equity += spot_value
    equity += unrealised
    if end is not None and n:
        cash_curve[-1], spot_value[-1] = float(end.cash), float(end.spot_value)
        margin_curve[-1], unrealised[-1] = float(end.margin), float(end.unrealised_pnl)
        equity[-1] = float(end.equity)
    initial = float(cash + margin)
    peak = np.maximum.accumulate(equity)
    np.maximum(peak, initial, out=peak)  # the peak starts at the initial equity
    if initial > 0:
        drawdown = np.divide(equity, peak, out=peak)
    else:  # no drawdown from a peak of nothing
        with np.errstate(divide="ignore", invalid="ignore"):
            drawdown = np.divide(equity, peak)
        drawdown[peak <= 0] = np.nan
    drawdown -= 1.0
    drawdown *= 100.0
    return _table(clock, cash_curve, spot_value, margin_curve, unrealised, equity, drawdown)
