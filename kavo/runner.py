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

import numpy as np

from kavo import _curve, _stats, _tables
from kavo.__core import Backtest, Context, LogLevel
from kavo._exact import range_sums
from kavo._recording import Notes, recording_factory
from kavo.progress import Progress
from kavo.result import Result

_EPOCH = dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)


def run(strategy: type, params: Any, begin: str, end: str, symbols: Any, cash: Any = Decimal(1000),
        margin: Any = Decimal(1000), history_size: Any = 5000,
        log_level: Any = (LogLevel.Info, LogLevel.Info), *, progress: bool | None = None) -> Result:
    """Runs a backtest and returns its `Result`.

    The first nine arguments are exactly those of ``Backtest``, with its defaults, passed through
    unchanged, so they are converted and checked by the engine with its own messages. An exception from
    the engine or from a hook propagates unchanged.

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
    notes = Notes()
    bt = Backtest(recording_factory(strategy, notes), params, begin, end, symbols, cash, margin, history_size,
                  log_level)
    ctx = notes.ctx
    assert ctx is not None, "the engine injects the context during construction"
    start_cash, start_margin = ctx.cash.total, ctx.margin.total
    notes.track_resting = any(symbol.taker == symbol.maker for symbol in ctx.symbols.values())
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
    return _result(notes, ctx, first, last, minutes, start_cash, start_margin)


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
            cash: Decimal, margin: Decimal) -> Result:
    begin_ns = (begin - _EPOCH) // dt.timedelta(microseconds=1) * 1000
    n = minutes
    instruments = _tables.Instruments.of(ctx)
    number = {code: i for i, code in enumerate(instruments.codes)}
    prices = {number[code]: _curve.step_prices(window, notes.first_row, n) for code, window in notes.windows.items()}
    end_state = _end_state(ctx)
    fills = _tables.unpack(notes, instruments, cash, margin)
    clock = _tables.step_times(begin_ns, n, notes.windows.values(), notes.first_row)
    equity = _curve.build(fills, instruments, prices, clock, cash, margin, end_state)
    fills_table = _tables.fills_table(fills, instruments, begin_ns)
    trades = _tables.trades_table(fills, instruments, begin_ns, n - 1, fills_table)
    total_fees = Decimal(0)
    if fills.count:  # every fee in USDC, summed exactly
        fee_usdc = fills_table.column("fee_usdc").chunk(0)
        total_fees = range_sums(fee_usdc, np.zeros(1, np.intp), np.full(1, fills.count))[0].as_py()
    with localcontext() as c:
        c.prec = 120
        initial = cash + margin
        final = end_state.equity
    stats = _stats.compute(begin, end, equity, initial, final, fills.count, trades, total_fees,
                           _curve.held_minutes(fills, n))
    names = {i: str(code) for code, i in number.items()}
    return Result(stats, equity, fills_table, trades, {names[i]: p for i, p in prices.items()})
