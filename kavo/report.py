"""The HTML report of a run: one self-contained file (plotly.js inlined, no network request).

It shows the equity curve over its drawdown, each traded instrument's price with its fills marked (buys
as upward triangles, sells as downward ones), the statistics and the trades. Curves longer than a few
thousand points are thinned for drawing, keeping every bucket's highest and lowest point, so the shape and
the extremes stay while the file stays small.
"""
from __future__ import annotations

import html
import os
from decimal import Decimal
from typing import TYPE_CHECKING, Any

import numpy as np
import plotly.graph_objects as go
import pyarrow as pa
import pyarrow.compute as pc
from plotly.subplots import make_subplots

if TYPE_CHECKING:
    from kavo.result import Result

POINTS = 4000  # drawn points per curve, at most about twice this


def _thin(values: np.ndarray) -> np.ndarray:
    """Indices of the points to draw: all of them, or each bucket's first, lowest and highest point."""
    n = len(values)
    if n <= 2 * POINTS:
        return np.arange(n)
    width = -(-n // POINTS)
    padded = np.full(width * POINTS, np.nan)
    padded[:n] = values
    buckets = padded.reshape(POINTS, width)
    base = np.arange(POINTS) * width
    filled = ~np.isnan(buckets).all(axis=1)
    safe = np.where(np.isnan(buckets), np.inf, buckets)
    low = base + np.argmin(safe, axis=1)
    high = base + np.argmax(np.where(np.isnan(buckets), -np.inf, buckets), axis=1)
    picks = np.concatenate((base[filled], low[filled], high[filled], [n - 1]))
    return np.unique(picks[picks < n])


def _times(table: pa.Table, name: str, rows: np.ndarray | None = None) -> list[str]:
    """Wall-clock times (UTC+8) as ISO text, which plotly draws without a time-zone shift."""
    column = table.column(name)
    if rows is not None:
        column = column.take(pa.array(rows))
    local = column.cast(pa.timestamp("ns", tz="Asia/Shanghai"))
    return [t.strftime("%Y-%m-%d %H:%M:%S") if t is not None else "" for t in local.to_pylist()]


def _equity_figure(result: Result) -> go.Figure:
    equity = result.equity
    values = equity.column("equity").to_numpy()
    drawdown = equity.column("drawdown_pct").to_numpy()
    rows = np.union1d(_thin(values), _thin(np.nan_to_num(drawdown)))
    times = _times(equity, "time", rows)
    figure = make_subplots(rows=2, cols=1, shared_xaxes=True, row_heights=[0.7, 0.3], vertical_spacing=0.04)
    figure.add_trace(go.Scatter(x=times, y=values[rows], name="equity", line={"color": "#1f77b4"}), row=1, col=1)
    figure.add_trace(go.Scatter(x=times, y=drawdown[rows], name="drawdown %", fill="tozeroy",
                                line={"color": "#d62728"}), row=2, col=1)
    figure.update_yaxes(title_text="equity (USDC)", row=1, col=1)
    figure.update_yaxes(title_text="drawdown %", row=2, col=1)
    figure.update_layout(title="Equity and drawdown", height=520, margin={"t": 50, "b": 30},
                         legend={"orientation": "h"})
    return figure


def _price_figure(result: Result, code: str) -> go.Figure:
    prices = result.prices[code]
    rows = _thin(prices)
    figure = go.Figure()
    figure.add_trace(go.Scatter(x=_times(result.equity, "time", rows), y=prices[rows], name=code,
                                line={"color": "#444"}))
    fills = result.fills.filter(pc.equal(result.fills.column("code"), code))
    for side, symbol, color in (("Buy", "triangle-up", "#2ca02c"), ("Sell", "triangle-down", "#d62728")):
        mine = fills.filter(pc.equal(fills.column("side"), side))
        if mine.num_rows == 0:
            continue
        labels = [f"{d} {s} {z} @ {p}<br>fee {f} {a} ({q})" for d, s, z, p, f, a, q in zip(
            *(mine.column(c).to_pylist() for c in ("direction", "side", "size", "price", "fee", "fee_asset",
                                                   "liquidity")))]
        figure.add_trace(go.Scatter(x=_times(mine, "time"), y=[float(p) for p in mine.column("price").to_pylist()],
                                    mode="markers", name=side.lower(), text=labels, hoverinfo="text+x",
                                    marker={"symbol": symbol, "size": 10, "color": color}))
    figure.update_layout(title=f"{code}: price and fills", height=380, margin={"t": 50, "b": 30},
                         yaxis_title="price", legend={"orientation": "h"})
    return figure


def _cell(value: Any, trim: bool = False) -> str:
    from kavo.result import format_value

    if trim and isinstance(value, Decimal):
        # a table column carries one scale for all its rows: show each value without the padding zeros
        text = format(value, "f")
        return text.rstrip("0").rstrip(".") if "." in text else text
    return "" if value is None else html.escape(format_value(value))


def _stats_html(result: Result) -> str:
    rows = "".join(f"<tr><th>{html.escape(k)}</th><td>{_cell(v)}</td></tr>" for k, v in result.stats.items())
    return f'<table class="stats">{rows}</table>'


def _trades_html(result: Result) -> str:
    trades = result.trades
    if trades.num_rows == 0:
        return "<p>No trades.</p>"
    head = "".join(f"<th>{html.escape(name)}</th>" for name in trades.column_names)
    body = "".join("<tr>" + "".join(f"<td>{_cell(row[name], trim=True)}</td>" for name in trades.column_names) + "</tr>"
                   for row in trades.to_pylist())
    return f'<table class="trades"><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>'


STYLE = """
body { font-family: system-ui, sans-serif; margin: 24px; color: #222; }
table { border-collapse: collapse; font-size: 13px; }
th, td { padding: 3px 10px; border-bottom: 1px solid #ddd; text-align: right; white-space: nowrap; }
table.stats th { text-align: left; font-weight: normal; color: #555; }
.scroll { max-height: 480px; overflow: auto; }
"""


def write_report(result: Result, path: str | os.PathLike[str]) -> str:
    target = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(target))
    if not os.path.isdir(folder):
        raise FileNotFoundError(f"cannot write the report to {target}: the directory {folder} does not exist; "
                                "create it first or choose another path")
    traded = list(dict.fromkeys(result.fills.column("code").to_pylist()))
    figures = [_equity_figure(result), *(_price_figure(result, code) for code in traded if code in result.prices)]
    charts = [figure.to_html(full_html=False, include_plotlyjs=(i == 0), config={"displaylogo": False})
              for i, figure in enumerate(figures)]
    s = result.stats
    title = f"Backtest {_cell(s['begin'])} to {_cell(s['end'])}"
    page = (f"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{title}</title>"
            f"<style>{STYLE}</style></head><body><h1>{title}</h1>"
            + "".join(f'<div class="chart">{chart}</div>' for chart in charts)
            + f"<h2>Statistics</h2>{_stats_html(result)}"
            + f'<h2>Trades</h2><div class="scroll">{_trades_html(result)}</div></body></html>\n')
    with open(target, "w", encoding="utf-8") as out:
        out.write(page)
    return target
