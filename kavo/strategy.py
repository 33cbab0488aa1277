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
        self.ctx = context

    def __on_inject_backtest__(self, backtest: Backtest) -> None:
        self.bt = backtest

    def __on_init__(self, params: Any) -> None:
        self.params = params

    def __on_stop__(self) -> None:
        pass

    def __on_history_candle__(self, code: Codes, batch: pa.RecordBatch) -> None:
        pass

    def __on_candle__(self, *args: Any) -> None:
        pass

    def __on_backtest_tick__(self) -> None:
        pass

    def __on_timer__(self, timer: Timer) -> None:
        pass

    def __on_position__(self, position: DirectionPosition) -> None:
        pass

    def __on_order__(self, order: Order) -> None:
        pass

    def __on_cash__(self) -> None:
        pass

    def __on_margin__(self) -> None:
        pass
