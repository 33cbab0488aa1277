"""`Result`: what a run gives back: statistics, the equity curve, the fills and the trades.

The tables are ``pyarrow.Table`` objects, so ``table.to_pandas()`` and ``polars.from_arrow(table)`` work
when those libraries are installed. Exact amounts (prices, sizes, fees, profits, equities) are exact
decimals: ``decimal.Decimal`` in ``stats``, Arrow decimal columns in the tables (see kavo._exact).
"""
from __future__ import annotations

import datetime as dt
import math
import os
from decimal import Decimal
from typing import Any

import numpy as np
import pyarrow as pa


class Result:
    """The outcome of ``kavo.run``.

    - ``stats``: a dict of the run's statistics in a fixed key order (each is defined in the guide's
      "Results and the report" page, docs/guide/results.md).
    - ``equity``: one row per minute: time, cash, spot_value, margin, unrealised_pnl, equity,
      drawdown_pct (float64; the last row equals the engine's final account).
    - ``fills``: one row per fill in the engine's order: time, code, direction, side, price, size, fee,
      fee_asset, fee_usdc, liquidity, order_id, remark. price, size, fee and fee_usdc are Arrow decimals
      that convert back to ``decimal.Decimal`` values equal to the engine's.
    - ``trades``: one row per round trip of an instrument's long or short leg: code, direction,
      entry_time, exit_time, size, entry_price, exit_price, pnl, return_pct, fees, minutes. A trade still
      open at the end has null exit fields and its pnl valued at the last price.
    """

    def __init__(self, stats: dict[str, Any], equity: pa.Table, fills: pa.Table, trades: pa.Table,
                 prices: dict[str, np.ndarray] | None = None) -> None:
        self.stats = stats
        self.equity = equity
        self.fills = fills
        self.trades = trades
        # each instrument's last price at every step (the minute's open), for the report's price charts
        self.prices: dict[str, np.ndarray] = prices or {}

    def __repr__(self) -> str:
        s = self.stats
        return (f"<Result {format_value(s['begin'])} .. {format_value(s['end'])}: final equity "
                f"{s['final_equity']}, return {format_value(s['return_pct'])} %, {s['trades']} trades>")

    def __str__(self) -> str:
        return stats_text(self.stats)

    def report(self, path: str | os.PathLike[str]) -> str:
        """Writes a self-contained HTML report (charts and tables, opens offline) to `path` and returns
        the path. The directory must exist."""
        from kavo.report import write_report  # plotly is imported only when a report is made

        return write_report(self, path)


def format_value(value: Any) -> str:
    if isinstance(value, dt.datetime):
        offset = value.strftime("%z")
        return value.strftime("%Y-%m-%d %H:%M:%S ") + f"{offset[:3]}:{offset[3:]}"
    if isinstance(value, float):
        if math.isnan(value) or math.isinf(value):
            return str(value)
        return f"{value:,.4f}" if abs(value) < 1e15 else f"{value:.6g}"
    if isinstance(value, Decimal):
        return str(value)
    if isinstance(value, int):
        return f"{value:,}"
    return str(value)


def stats_text(stats: dict[str, Any]) -> str:
    """The statistics as an aligned two-column table: names left, values right-aligned."""
    values = [format_value(v) for v in stats.values()]
    name_width = max(len(k) for k in stats)
    value_width = max(len(v) for v in values)
    return "\n".join(f"{k:<{name_width}}  {v:>{value_width}}" for k, v in zip(stats, values))
