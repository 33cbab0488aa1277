"""Event recording around a user's strategy: the stand-in instance the engine talks to.

The engine resolves the twelve hooks by attribute lookup on the instance its strategy callable returns.
The stand-in answers every lookup with the user's own hook (the same object the engine would have got),
except five that it wraps to take notes: the two inject hooks (to keep the context and the backtest), the
history-candle hook (to keep each candle window), and the order and position hooks (to note fills, and
which orders rested where that is needed). Nothing is recorded per minute: the per-minute curve is built
after the run from these notes.

The order hook runs for every placement, cancellation and fill, so it only keeps the order it was given.
The engine calls the position hook at fills alone, right after the order hook of the filled order; that
is where a fill is noted: the order, and what only that moment shows (the step, and the moved leg's size
and average price and the account's total right after the fill; only fills change those, so the user's
order hook running in between cannot). A filled order never changes again, so its deal values are read
once, in bulk, after the run.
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

_Views = tuple[int, Volume, DirectionPosition, Volume]


class FillNotes:
    """The fills, one entry per fill in each list: the order, the number of its leg (an index into
    Notes.legs), the candle row of its step (the backtest's offset then), and right after the fill the
    leg's size.total and average entry price and cash.total (spot) or margin.total (swap)."""

    def __init__(self) -> None:
        self.orders: list[Order] = []
        self.legs: list[int] = []
        self.rows: list[int] = []
        self.leg_totals: list[Decimal] = []
        self.leg_prices: list[Decimal] = []
        self.balances: list[Decimal] = []


class Notes:
    """What one run recorded: the context, the backtest, candle windows and fills."""

    def __init__(self) -> None:
        self.ctx: Context | None = None
        self.bt: Backtest | None = None
        self.windows: dict[Codes, pa.RecordBatch] = {}
        self.first_row = 0  # row of the run's first minute in every window
        self.fills = FillNotes()
        self.legs: list[tuple[Codes, Direction]] = []  # the legs that filled, in the order they first did
        # Whether a fill was maker or taker shows in its fee when the instrument's two rates differ. Only
        # when some instrument has equal rates are the orders that rest (become Pending) tracked by id,
        # and `makers` holds one flag per fill.
        self.track_resting = False
        self.makers: list[bool] = []
        self.resting: set[str] = set()
        self.last_order: Order | None = None  # the order of the latest order event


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
    def __on_order__(order: Order) -> Any:
        if notes.track_resting:
            _resting_event(notes, order)
        answer = hook(order)
        notes.last_order = order  # after the hook, whose own placements run this hook too
        return answer
    return __on_order__


def _resting_event(notes: Notes, order: Order) -> None:
    status = order.status
    if status == _COMPLETE:
        notes.makers.append(order.id in notes.resting)
        notes.resting.discard(order.id)
    elif status == _PENDING:
        notes.resting.add(order.id)
    else:
        # a new order under a resting order's id replaces it and starts as taker again; a cancelled one
        # leaves the book
        notes.resting.discard(order.id)


def _position(notes: Notes, hook: Callable[..., Any]) -> Callable[..., Any]:
    fills = notes.fills
    note_order, note_leg, note_row, note_total, note_price, note_balance = (
        column.append for column in (fills.orders, fills.legs, fills.rows, fills.leg_totals, fills.leg_prices,
                                     fills.balances))
    views: dict[tuple[Codes, Direction], _Views] = {}

    def account_views(key: tuple[Codes, Direction]) -> _Views:
        """The leg's number and the live views a fill of it reads: the leg's size, the leg, and the cash
        (spot) or margin (swap) account. Records are shared, so a view shows every later change."""
        ctx = notes.ctx
        assert ctx is not None, "the engine injects the context during construction"
        code, direction = key
        position = ctx.symbols[code].position
        leg = position.long if direction == _LONG else position.short
        found = views[key] = (len(notes.legs), leg.size, leg, ctx.cash if code.is_spot() else ctx.margin)
        notes.legs.append(key)
        return found

    def __on_position__(leg: DirectionPosition) -> Any:
        key = (leg.code, leg.direction)
        number, size, held, balance = views.get(key) or account_views(key)
        note_order(notes.last_order)
        note_leg(number)
        note_row(notes.bt.offset)  # type: ignore[union-attr]
        note_total(size.total)
        note_price(held.price)
        note_balance(balance.total)
        return hook(leg)
    return __on_position__


_WRAPPED: dict[str, Callable[[Notes, Callable[..., Any]], Callable[..., Any]]] = {
    "__on_inject_context__": _inject_context,
    "__on_inject_backtest__": _inject_backtest,
    "__on_history_candle__": _history_candle,
    "__on_order__": _order,
    "__on_position__": _position,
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
