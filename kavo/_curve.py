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

import numpy as np
import pyarrow as pa

from kavo.__core import Codes, Direction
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


def _after(steps: np.ndarray, values: np.ndarray, initial: float, n: int) -> np.ndarray:
    """For each of n steps the value after the last event at or before it (`initial` before any)."""
    if len(steps) == 0:
        return np.full(n, initial)
    index = np.searchsorted(steps, np.arange(n), side="right") - 1
    return np.where(index >= 0, values[np.maximum(index, 0)], initial)


def fill_steps(fills: list[Fill], begin_ns: int) -> np.ndarray:
    if not fills:
        return np.zeros(0, np.int64)
    times = pa.array([f.time for f in fills], TIME).cast(pa.int64()).to_numpy()
    return (times - begin_ns) // MINUTE_NS


def step_prices(window: pa.RecordBatch, first_row: int, n: int) -> np.ndarray:
    return window.column("open").slice(first_row, n).to_numpy(zero_copy_only=False).astype(np.float64)


def build(fills: list[Fill], steps: np.ndarray, prices: dict[Codes, np.ndarray], n: int, begin_ns: int,
          cash: Decimal, margin: Decimal, end: EndState | None) -> tuple[pa.Table, np.ndarray]:
    """The equity table, and for every step whether anything was held (for the exposure)."""
    spot_steps = np.array([s for s, f in zip(steps, fills) if f.code.is_spot()], np.int64)
    swap_steps = np.array([s for s, f in zip(steps, fills) if not f.code.is_spot()], np.int64)
    cash_curve = _after(spot_steps, np.array([float(f.balance) for f in fills if f.code.is_spot()]), float(cash), n)
    margin_curve = _after(swap_steps, np.array([float(f.balance) for f in fills if not f.code.is_spot()]),
                          float(margin), n)
    spot_value = np.zeros(n)
    unrealised = np.zeros(n)
    held = np.zeros(n, bool)
    legs: dict[tuple[int, int], list[int]] = {}
    for i, f in enumerate(fills):
        legs.setdefault((int(f.code), int(f.direction)), []).append(i)
    for code, price in prices.items():
        for direction in (Direction.Long, Direction.Short):
            mine = legs.get((int(code), int(direction)))
            if not mine:
                continue
            at = steps[mine]
            size = _after(at, np.array([float(fills[i].leg_size) for i in mine]), 0.0, n)
            entry = _after(at, np.array([float(fills[i].leg_price) for i in mine]), 0.0, n)
            held |= size != 0
            if code.is_spot():
                spot_value += size * price
            else:
                sign = 1.0 if direction == Direction.Long else -1.0
                unrealised += np.where(price != 0, (price - entry) * sign * size, 0.0)
    equity = cash_curve + spot_value + margin_curve + unrealised
    if end is not None and n:
        cash_curve[-1], spot_value[-1] = float(end.cash), float(end.spot_value)
        margin_curve[-1], unrealised[-1] = float(end.margin), float(end.unrealised_pnl)
        equity[-1] = float(end.equity)
    initial = float(cash + margin)
    peak = np.maximum.accumulate(np.maximum(equity, initial)) if n else equity
    with np.errstate(divide="ignore", invalid="ignore"):
        drawdown = np.where(peak > 0, (equity / peak - 1.0) * 100.0, np.nan)
    times = pa.array(begin_ns + np.arange(n, dtype=np.int64) * MINUTE_NS, pa.int64()).cast(TIME)
    table = pa.table({
        "time": times,
        "cash": cash_curve,
        "spot_value": spot_value,
        "margin": margin_curve,
        "unrealised_pnl": unrealised,
        "equity": equity,
        "drawdown_pct": drawdown,
    })
    return table, held
