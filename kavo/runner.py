"""`kavo.run`: build a backtest around a strategy class, launch it and return its `Result`.

The strategy the engine sees is a stand-in (kavo._recording) that hands the engine the user's own hooks
and takes notes at the order events; after the run the tables and statistics are built from those notes
and the candle windows, vectorised. Nothing is added to the engine's per-minute work.
"""
from __future__ import annotations

import datetime as dt
import sys
from decimal import Decimal, localcontext
from typing import Any

import pyarrow as pa

from kavo import _curve, _stats, _tables
from kavo.__core import Backtest, Context
from kavo._recording import Notes, recording_factory
from kavo.progress import Progress
from kavo.result import Result

_UNSET: Any = object()  # an argument left out, so that Backtest applies its own default


def run(strategy: type, params: Any, begin: str, end: str, symbols: Any, cash: Any = _UNSET,
        margin: Any = _UNSET, history_size: Any = _UNSET, log_level: Any = _UNSET, *,
        progress: bool | None = None) -> Result:
    """Runs a backtest and returns its `Result`.

    The first nine arguments are exactly those of ``Backtest`` (same defaults: cash 1000, margin 1000,
    history_size 5000, log levels Info), passed through unchanged, so they are converted and checked by
    the engine with its own messages. An exception from the engine or from a hook propagates unchanged.

    `progress`: True shows a progress bar on standard error, in simulated time with an estimated time to
    completion; False hides it; None (the default) shows it when standard error is a terminal.
    """
    if not isinstance(strategy, type):
        raise TypeError(f"kavo.run: strategy must be a class, got {type(strategy).__name__} {strategy!r}; "
                        "pass the class itself (run(MyStrategy, ...)), not an instance")
    if progress is not None and not isinstance(progress, bool):
        raise TypeError(f"kavo.run: progress must be True, False or None, got {type(progress).__name__} "
                        f"{progress!r}")
    if progress is None:
        progress = sys.stderr.isatty()
    optional = {"cash": cash, "margin": margin, "history_size": history_size, "log_level": log_level}
    notes = Notes()
    bt = Backtest(recording_factory(strategy, notes), params, begin, end, symbols,
                  **{k: v for k, v in optional.items() if v is not _UNSET})
    ctx = notes.ctx
    assert ctx is not None, "the engine injects the context during construction"
    start_cash, start_margin = ctx.cash.total, ctx.margin.total
    fee_rates = [(str(code), symbol.taker, symbol.maker) for code, symbol in ctx.symbols.items()]
    notes.track_resting = any(taker == maker for _, taker, maker in fee_rates)
    rates = {name: (float(taker), float(maker)) for name, taker, maker in fee_rates}
    first, last = bt.begin, bt.end
    minutes = _step_count(first, last)
    bar = Progress(ctx, first, minutes) if progress else None
    try:
        bt.launche()
    except BaseException:
        if bar is not None:
            bar.close(finished=False)
        raise
    if bar is not None:
        bar.close(finished=True)
    return _result(notes, ctx, first, last, minutes, start_cash, start_margin, rates)


def _step_count(begin: dt.datetime, end: dt.datetime) -> int:
    """Steps of a run: one per minute from begin while the clock is not past end."""
    seconds = (end - begin).total_seconds()
    return int(seconds // 60) + 1 if seconds >= 0 else 0


def _end_state(ctx: Context) -> _curve.EndState:
    """The account as the engine holds it: cash, spot holdings at their last price, margin and the swap
    positions' unrealised profit, all exact."""
    spot_value, unrealised = Decimal(0), Decimal(0)
    with localcontext() as c:
        c.prec = 120  # products and sums of engine decimals stay exact
        for code, symbol in ctx.symbols.items():
            position = symbol.position
            if code.is_spot():
                spot_value += position.long.size.total * symbol.last_price
            else:
                unrealised += position.pnl
        return _curve.EndState(ctx.cash.total, spot_value, ctx.margin.total, unrealised)


def _result(notes: Notes, ctx: Context, begin: dt.datetime, end: dt.datetime, minutes: int,
            cash: Decimal, margin: Decimal, rates: dict[str, tuple[float, float]]) -> Result:
    begin_ns = pa.scalar(begin, pa.timestamp("ns", tz="UTC")).value
    n = minutes
    prices = {str(code): _curve.step_prices(window, notes.first_row, n) for code, window in notes.windows.items()}
    end_state = _end_state(ctx)
    fills = notes.fills
    cols = _tables.columns(fills)
    steps = _curve.fill_steps(fills, notes.first_row)
    equity, held = _curve.build(fills, cols.spot, cols.leg, steps, prices, n, begin_ns, cash, margin, end_state)
    trades = _tables.round_trips(fills, cols, steps, cash, margin, ctx)
    trades_table = _tables.trades_table(trades, begin_ns, n - 1)
    fills_table = _tables.fills_table(fills, cols, _curve.times(begin_ns, steps), rates)
    with localcontext() as c:
        c.prec = 120
        total_fees = sum(cols.fee_usdc, Decimal(0))
        initial = cash + margin
        final = end_state.equity
    stats = _stats.compute(begin, end, equity, initial, final, len(fills), trades_table, total_fees, held)
    return Result(stats, equity, fills_table, trades_table, prices)
