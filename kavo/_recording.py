"""Event recording around a user's strategy: the stand-in instance the engine talks to.

The engine resolves the twelve hooks by attribute lookup on the instance its strategy callable returns.
The stand-in answers every lookup with the user's own hook (the same object the engine would have got),
except four that it wraps to take notes: the two inject hooks (to keep the context and the backtest), the
history-candle hook (to keep each candle window) and the order hook (to note fills and which orders
rested). Nothing is recorded per minute: the per-minute curve is built after the run from these notes.

The order hook runs for every placement, cancellation and fill, so its note is kept as small as it can
be: a fill appends one tuple of what only that moment shows (the step, and the moved leg's size and
average price and the account's total right after the fill) next to the order itself. A filled order never
changes again, so its deal values are read once, in bulk, after the run.
"""
from __future__ import annotations

from collections.abc import Callable
from decimal import Decimal
from typing import Any

import pyarrow as pa

from kavo.__core import Backtest, Codes, Context, Direction, DirectionPosition, Order, OrderStatus, Volume

_COMPLETE = OrderStatus.Complete
_PENDING = OrderStatus.Pending
_LONG = Direction.Long

# One fill: the order, its instrument and leg, the candle row of its step (the backtest's offset then),
# the leg's size.total and average entry price after the fill, and cash.total (spot) or margin.total
# (swap) after it.
FillNote = tuple[Order, Codes, Direction, int, Decimal, Decimal, Decimal]
_Views = tuple[Volume, DirectionPosition, Volume]


class Notes:
    """What one run recorded: the context, the backtest, candle windows and fills."""

    def __init__(self) -> None:
        self.ctx: Context | None = None
        self.bt: Backtest | None = None
        self.windows: dict[Codes, pa.RecordBatch] = {}
        self.first_row = 0  # row of the run's first minute in every window
        self.fills: list[FillNote] = []
        # Whether a fill was maker or taker shows in its fee when the instrument's two rates differ. Only
        # when some instrument has equal rates are the orders that rest (become Pending) tracked by id,
        # and `makers` holds one flag per fill.
        self.track_resting = False
        self.makers: list[bool] = []
        self.resting: set[str] = set()


def _inject_context(notes: Notes, hook: Callable[..., Any]) -> Callable[..., Any]:
    def __on_inject_context__(context: Context) -> Any:
        notes.ctx = context
        return hook(context)
    return __on_inject_context__


def _inject_backtest(notes: Notes, hook: Callable[..., Any]) -> Callable[..., Any]:
    def __on_inject_backtest__(backtest: Backtest) -> Any:
        notes.bt = backtest
        return hook(backtest)
    return __on_inject_backtest__


def _history_candle(notes: Notes, hook: Callable[..., Any]) -> Callable[..., Any]:
    def __on_history_candle__(code: Codes, batch: pa.RecordBatch) -> Any:
        notes.windows[code] = batch
        if notes.bt is not None:
            notes.first_row = notes.bt.offset
        return hook(code, batch)
    return __on_history_candle__


def _order(notes: Notes, hook: Callable[..., Any]) -> Callable[..., Any]:
    record = notes.fills.append
    views: dict[tuple[Codes, Direction], _Views] = {}

    def account_views(code: Codes, direction: Direction) -> _Views:
        """The live views a fill of this leg reads: the leg's size, the leg, and the cash (spot) or margin
        (swap) account. Records are shared, so a view shows every later change."""
        ctx = notes.ctx
        assert ctx is not None, "the engine injects the context during construction"
        position = ctx.symbols[code].position
        leg = position.long if direction == _LONG else position.short
        found = views[code, direction] = (leg.size, leg, ctx.cash if code.is_spot() else ctx.margin)
        return found

    def __on_order__(order: Order) -> Any:
        if order.status == _COMPLETE:
            code, direction = order.code, order.direction
            size, leg, balance = views.get((code, direction)) or account_views(code, direction)
            record((order, code, direction, notes.bt.offset, size.total, leg.price, balance.total))  # type: ignore[union-attr]
            if notes.track_resting:
                notes.makers.append(order.id in notes.resting)
                notes.resting.discard(order.id)
        elif notes.track_resting:
            if order.status == _PENDING:
                notes.resting.add(order.id)
            else:
                # a new order under a resting order's id replaces it and starts as taker again; a
                # cancelled one leaves the book
                notes.resting.discard(order.id)
        return hook(order)
    return __on_order__


_WRAPPED: dict[str, Callable[[Notes, Callable[..., Any]], Callable[..., Any]]] = {
    "__on_inject_context__": _inject_context,
    "__on_inject_backtest__": _inject_backtest,
    "__on_history_candle__": _history_candle,
    "__on_order__": _order,
}


class Recording:
    """The instance the engine sees: each hook lookup goes to the user's instance first, so a missing
    hook fails exactly as it would without the stand-in, in the engine's own lookup order."""

    def __init__(self, user: object, notes: Notes) -> None:
        object.__setattr__(self, "_user", user)
        object.__setattr__(self, "_notes", notes)

    def __getattr__(self, name: str) -> Any:
        hook = getattr(object.__getattribute__(self, "_user"), name)
        wrap = _WRAPPED.get(name)
        return hook if wrap is None else wrap(object.__getattribute__(self, "_notes"), hook)


def recording_factory(strategy: type, notes: Notes) -> Callable[[], Recording]:
    """A no-argument callable for Backtest: makes the user's instance and its stand-in."""
    def make() -> Recording:
        return Recording(strategy(), notes)
    return make
