"""The per-minute equity curve, built after a run from the recorded fills and the candle windows.

Between two fills nothing that equity depends on changes except the last prices, and the last price of
every step is the open of that minute's candle (the window's row ``first_row + step``). So each amount is a
step function of the fills, looked up for every step at once with ``numpy.searchsorted``, and valued at
that minute's open. The curve is float64; the exact end state is read from the engine and written into
the last row.
"""
from __future__ import annotations

from dataclasses import dataclass
from decimal import Decimal
from operator import attrgetter

import numpy as np
import pyarrow as pa

from kavo._recording import Fill
from kavo._tables import TIME

MINUTE_NS = 60 * 10**9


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
    at = steps[last]
    lengths = np.diff(np.r_[0, at, n])
    return np.repeat(np.r_[initial, values[last]], lengths)


def fill_steps(fills: list[Fill], first_row: int) -> np.ndarray:
    return np.fromiter(map(attrgetter("row"), fills), np.int64, len(fills)) - first_row


def times(begin_ns: int, steps: np.ndarray) -> pa.Array:
    """The instants of these steps, in the engine's timestamp type."""
    return pa.array(steps.astype(np.int64) * MINUTE_NS + begin_ns, TIME)


def step_prices(window: pa.RecordBatch, first_row: int, n: int) -> np.ndarray:
    return window.column("open").slice(first_row, n).to_numpy(zero_copy_only=False).astype(np.float64, copy=False)


def _flat(n: int, begin_ns: int, cash: Decimal, margin: Decimal) -> pa.Table:
    """The curve of a run without fills: nothing moves."""
    initial = float(cash + margin)
    zero = np.zeros(n)
    return pa.table({
        "time": times(begin_ns, np.arange(n)),
        "cash": np.full(n, float(cash)),
        "spot_value": zero,
        "margin": np.full(n, float(margin)),
        "unrealised_pnl": zero,
        "equity": np.full(n, initial),
        "drawdown_pct": zero if initial > 0 else np.full(n, np.nan),
    })


def build(fills: list[Fill], spot: np.ndarray, legs: list[tuple[str, str]], steps: np.ndarray,
          prices: dict[str, np.ndarray], n: int, begin_ns: int, cash: Decimal, margin: Decimal,
          end: EndState | None) -> tuple[pa.Table, np.ndarray]:
    """The equity table, and for every step whether anything was held (for the exposure). `spot` and
    `legs` tell each fill's market and (code, direction); `prices` are each code's last prices."""
    if not fills:
        return _flat(n, begin_ns, cash, margin), np.zeros(n, bool)
    # Decimals to floats by their text, parsed by Arrow: float(Decimal) costs several times more
    balance, leg_size, leg_price = (
        pa.array(list(map(str, map(attrgetter(name), fills))), pa.string()).cast(pa.float64()).to_numpy()
        for name in ("balance", "leg_size", "leg_price"))
    cash_curve = step_function(steps[spot], balance[spot], float(cash), n)
    margin_curve = step_function(steps[~spot], balance[~spot], float(margin), n)
    # Each leg's size and average price before each of its fills: the previous fill of the same leg.
    ids: dict[tuple[str, str], int] = {}
    leg_id = np.fromiter((ids.setdefault(key, len(ids)) for key in legs), np.int64, len(legs))
    order = np.argsort(leg_id, kind="stable")
    first = np.r_[True, leg_id[order][1:] != leg_id[order][:-1]]
    before_size, before_price = np.empty(len(fills)), np.empty(len(fills))
    before_size[order] = np.where(first, 0.0, np.r_[0.0, leg_size[order][:-1]])
    before_price[order] = np.where(first, 0.0, np.r_[0.0, leg_price[order][:-1]])
    # How many legs hold something after each fill
    held = step_function(steps, np.cumsum((leg_size != 0).astype(np.int64) - (before_size != 0)), 0, n) > 0
    cost = leg_size * leg_price  # a leg's size x average entry price after each fill
    spot_value = np.zeros(n)
    unrealised = np.zeros(n)
    for (code, direction), number in ids.items():
        mine = np.flatnonzero(leg_id == number)
        price = prices[code]
        at = steps[mine]
        value = step_function(at, leg_size[mine], 0.0, n)
        value *= price
        if spot[mine[0]]:
            spot_value += value
            continue
        pnl = value - step_function(at, cost[mine], 0.0, n)  # size x (last - entry)
        if not price.all():
            pnl[price == 0] = 0.0  # the engine counts no profit at a last price of 0
        if direction == "Long":
            unrealised += pnl
        else:
            unrealised -= pnl
    equity = cash_curve + spot_value
    equity += margin_curve
    equity += unrealised
    if end is not None and n:
        cash_curve[-1], spot_value[-1] = float(end.cash), float(end.spot_value)
        margin_curve[-1], unrealised[-1] = float(end.margin), float(end.unrealised_pnl)
        equity[-1] = float(end.equity)
    initial = float(cash + margin)
    peak = np.maximum.accumulate(equity) if n else equity.copy()
    np.maximum(peak, initial, out=peak)  # the peak starts at the initial equity
    with np.errstate(divide="ignore", invalid="ignore"):
        drawdown = np.divide(equity, peak)
        drawdown -= 1.0
        drawdown *= 100.0
    below = peak <= 0
    if below.any():
        drawdown[below] = np.nan  # no drawdown from a peak of nothing
    table = pa.table({
        "time": times(begin_ns, np.arange(n)),
        "cash": cash_curve,
        "spot_value": spot_value,
        "margin": margin_curve,
        "unrealised_pnl": unrealised,
        "equity": equity,
        "drawdown_pct": drawdown,
    })
    return table, held
