"""The statistics of a run, from its equity curve, fills and trades.

Definitions (r are the per-minute returns of the equity curve: the first step's equity over the initial
equity, then each step's equity over the previous step's, minus one; a year is 525,600 minutes; the
risk-free rate is 0; an undefined ratio is NaN):

- return_pct: (final / initial - 1) x 100.
- annual_return_pct: ((final / initial) ** (525600 / minutes) - 1) x 100, compounded.
- annual_volatility_pct: sample standard deviation of r x sqrt(525600) x 100.
- sharpe: mean(r) / std(r) x sqrt(525600).
- sortino: mean(r) / sqrt(mean(min(r, 0) ** 2)) x sqrt(525600) (downside deviation over every minute).
- calmar: annual_return_pct / |max_drawdown_pct|.
- max_drawdown_pct: the deepest fall of equity below its running peak (the peak starts at the initial
  equity), in percent of the peak: <= 0.
- max_drawdown_minutes: the longest run of consecutive minutes spent below the running peak.
- fills, trades: counts (trades includes a trade still open at the end).
- win_rate_pct: closed trades with pnl > 0 over all closed trades, x 100.
- profit_factor: sum of the closed trades' profits over the absolute sum of their losses (inf with
  profits and no loss).
- avg/best/worst_trade_pct: mean, largest and smallest return_pct of the closed trades.
- fees: every fee in USDC (a spot buy's coin fee valued at its fill price), exact.
- exposure_pct: minutes in which some position was held, over all minutes, x 100.
"""
from __future__ import annotations

import datetime as dt
import math
from decimal import Decimal
from typing import Any

import numpy as np
import pyarrow as pa

MINUTES_PER_YEAR = 525_600
NAN = float("nan")

KEYS = ("begin", "end", "minutes", "initial_equity", "final_equity", "return_pct", "annual_return_pct",
        "annual_volatility_pct", "sharpe", "sortino", "calmar", "max_drawdown_pct", "max_drawdown_minutes",
        "fills", "trades", "win_rate_pct", "profit_factor", "avg_trade_pct", "best_trade_pct",
        "worst_trade_pct", "fees", "exposure_pct")


def _ratio(top: float, bottom: float) -> float:
    if bottom == 0 or math.isnan(bottom) or math.isnan(top):
        return NAN
    return top / bottom


def _longest_run(flags: np.ndarray) -> int:
    """Length of the longest run of True."""
    edges = np.flatnonzero(np.diff(flags))  # the last index before each change
    if not len(edges):
        return len(flags) if len(flags) and flags[0] else 0
    bounds = np.r_[-1, edges, len(flags) - 1]
    lengths = np.diff(bounds)
    first = 0 if flags[0] else 1  # the runs alternate, starting with flags[0]
    return int(lengths[first::2].max()) if len(lengths) > first else 0


def compute(begin: dt.datetime, end: dt.datetime, equity: pa.Table, initial: Decimal, final: Decimal,
            fills: int, trades: pa.Table, fees: Decimal, held_minutes: int) -> dict[str, Any]:
    """`held_minutes`: the steps in which some position was held."""
    n = equity.num_rows
    start = float(initial)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        growth = _ratio(float(final), start)
        annual = (float(np.power(np.float64(growth), MINUTES_PER_YEAR / n)) - 1.0) * 100.0 if n and growth >= 0 else NAN
        if fills:
            curve = equity.column("equity").to_numpy()
            drawdown = equity.column("drawdown_pct").to_numpy()
            r = np.empty(n)
            r[0] = curve[0] / start
            np.divide(curve[1:], curve[:-1], out=r[1:])
            r -= 1.0
            mean = float(r.mean())
            # sums of squares by numpy's own loops: a BLAS dot product may wake a thread pool
            deviation = r - mean
            np.square(deviation, out=deviation)
            std = math.sqrt(float(deviation.sum()) / (n - 1)) if n > 1 else NAN
            np.minimum(r, 0.0, out=r)
            np.square(r, out=r)
            downside = math.sqrt(float(r.sum()) / n)
            max_dd = float(drawdown.min())
            if math.isnan(max_dd):
                max_dd = float(np.nanmin(drawdown)) if not np.isnan(drawdown).all() else NAN
            longest = _longest_run(drawdown < 0)
        else:  # nothing filled: the curve stays at the initial equity, every return is 0 (or undefined)
            r0 = float(np.float64(start) / np.float64(start) - 1.0) if n else NAN
            mean, downside = r0, abs(r0)
            std = 0.0 * r0 if n > 1 else NAN
            max_dd = NAN if not n or math.isnan(r0) else 0.0
            longest = 0
    scale = math.sqrt(MINUTES_PER_YEAR)
    if max_dd == 0:
        max_dd = 0.0  # no -0.0
    if trades.num_rows:
        closed = trades.filter(trades.column("exit_time").is_valid())
        returns = closed.column("return_pct").to_numpy()
        pnls = closed.column("pnl").cast(pa.float64()).to_numpy() if closed.num_rows else np.zeros(0)
    else:
        returns = pnls = np.zeros(0)
    gains = float(pnls[pnls > 0].sum())
    losses = -float(pnls[pnls < 0].sum())
    if losses:
        profit_factor = gains / losses
    else:
        profit_factor = math.inf if gains else NAN
    return {
        "begin": begin,
        "end": end,
        "minutes": n,
        "initial_equity": initial,
        "final_equity": final,
        "return_pct": (growth - 1.0) * 100.0,
        "annual_return_pct": float(annual),
        "annual_volatility_pct": std * scale * 100.0,
        "sharpe": _ratio(mean, std) * scale,
        "sortino": _ratio(mean, downside) * scale,
        "calmar": _ratio(float(annual), abs(max_dd)),
        "max_drawdown_pct": max_dd,
        "max_drawdown_minutes": longest,
        "fills": fills,
        "trades": trades.num_rows,
        "win_rate_pct": _ratio(float((pnls > 0).sum()) * 100.0, len(pnls)),
        "profit_factor": profit_factor,
        "avg_trade_pct": float(np.mean(returns)) if len(returns) else NAN,
        "best_trade_pct": float(np.max(returns)) if len(returns) else NAN,
        "worst_trade_pct": float(np.min(returns)) if len(returns) else NAN,
        "fees": fees,
        "exposure_pct": held_minutes / n * 100.0 if n else NAN,
    }
