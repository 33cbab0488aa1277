"""The strategy base class: the twelve hooks as no-ops, so a strategy writes only the hooks it needs."""
from __future__ import annotations

from typing import Any

import pyarrow as pa

from kavo.__core import Backtest, Codes, Context, DirectionPosition, Order, Timer


class Strategy:
    """Base class of a strategy: every hook does nothing.

    The two inject hooks keep the run's context as ``self.ctx`` and its backtest as ``self.bt``, and
    ``__on_init__`` keeps the params object (the very object given to ``run``/``Backtest``) as
    ``self.params``. A subclass that overrides one of these three and still wants the attribute calls
    ``super()``. Plain classes that define all twelve hooks themselves work just as well.
    """

    ctx: Context
    bt: Backtest
    params: Any

    def __on_inject_context__(self, context: Context) -> None:
        """Called once during construction with the run's `Context`; keeps it as `self.ctx`."""
        self.ctx = context

    def __on_inject_backtest__(self, backtest: Backtest) -> None:
        """Called once during construction, after the context, with a `Backtest` of the run; keeps it as
        `self.bt` (`self.bt.offset` is the current step's row in the candle windows)."""
        self.bt = backtest

    def __on_init__(self, params: Any) -> None:
        """Called once, last in construction, with the very `params` object; keeps it as `self.params`."""
        self.params = params

    def __on_stop__(self) -> None:
        """Called once per launch after the last step's timers, only when the run reached its `end`."""

    def __on_history_candle__(self, code: Codes, batch: pa.RecordBatch) -> None:
        """Called at every launch, once per instrument in `symbols` order, with the instrument and its
        whole candle window as a zero-copy `pyarrow.RecordBatch`: `history_size` rows before `begin`,
        then one row per step. Row `self.bt.offset` is the current step; the rows after it are the
        future and must not be read before their step."""

    def __on_candle__(self, *args: Any) -> None:
        """Never called by a backtest (the engine requires it to exist)."""

    def __on_backtest_tick__(self) -> None:
        """Called once per step, after the market phase: last prices set to the minute's open, account
        refreshed, fillable orders filled."""

    def __on_timer__(self, timer: Timer) -> None:
        """Called per step after the tick: with `Timer.Minutely`, then `Timer.Hourly` at minute 0, then
        `Timer.Daily` at 00:00 UTC+8. Compare with `==`."""

    def __on_position__(self, position: DirectionPosition) -> None:
        """Called after each fill, right after `__on_order__`, with the leg (`DirectionPosition`) that
        moved."""

    def __on_order__(self, order: Order) -> None:
        """Called with the `Order` after it is placed or cancelled, when a matching pass first finds it
        not fillable (`Pending`), and after its fill (`Complete`)."""

    def __on_cash__(self) -> None:
        """Called after a spot fill, right after `__on_position__`; `self.ctx.cash` is refreshed."""

    def __on_margin__(self) -> None:
        """Called after a swap fill, right after `__on_position__`; `self.ctx.margin` is refreshed."""
