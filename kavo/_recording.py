"""Event recording around a user's strategy: the stand-in instance the engine talks to.

The engine resolves the twelve hooks by attribute lookup on the instance its strategy callable returns.
The stand-in answers every lookup with the user's own hook (the same object the engine would have got),
except four that it wraps to take notes: the two inject hooks (to keep the context and the backtest), the
history-candle hook (to keep each candle window) and the order hook (to note fills and which orders
rested). Nothing is recorded per minute: the per-minute curve is built after the run from these notes.
"""
from __future__ import annotations

from collections.abc import Callable
from decimal import Decimal
from typing import Any, NamedTuple

import pyarrow as pa

from kavo.__core import Backtest, Codes, Context, Direction, Order, OrderStatus

_COMPLETE = OrderStatus.Complete
_PENDING = OrderStatus.Pending
_LONG = Direction.Long


class Fill(NamedTuple):
    """One fill as the engine settled it, with the account state right after it."""

    row: int  # the candle row of the fill's step (the backtest's offset then)
    code: Codes
    direction: Direction
    side: Any
    price: Decimal
    size: Decimal
    fee: Decimal
    order_id: str
    remark: str | None
    maker: bool | None  # rested before it filled; None: to be told from the fee after the run
    leg_size: Decimal  # the moved leg's size.total after the fill
    leg_price: Decimal  # the moved leg's average entry price after the fill
    balance: Decimal  # cash.total (spot) or margin.total (swap) after the fill


class Notes:
    """What one run recorded: the context, the backtest, candle windows and fills."""

    def __init__(self) -> None:
        self.ctx: Context | None = None
        self.bt: Backtest | None = None
        self.windows: dict[Codes, pa.RecordBatch] = {}
        self.first_row = 0  # row of the run's first minute in every window
        self.fills: list[Fill] = []
        # Whether a fill was maker or taker shows in its fee when the instrument's two rates differ. Only
        # when some instrument has equal rates are the orders that rest (become Pending) tracked by id.
        self.track_resting = False
        self._resting: set[str] = set()
        self._accounts: dict[Codes, tuple[Any, ...]] = {}

    def resting_event(self, order: Order) -> None:
        if order.status == _PENDING:
            self._resting.add(order.id)
        elif self._resting:
            # a new order under a resting order's id replaces it and starts as taker again; a
            # cancelled one leaves the book
            self._resting.discard(order.id)

    def fill(self, order: Order) -> None:
        ctx, bt = self.ctx, self.bt
        assert ctx is not None and bt is not None
        code = order.code
        direction = order.direction
        order_id = order.id
        accounts = self._accounts.get(code)
        if accounts is None:
            accounts = self._accounts[code] = self._account_views(ctx, code)
        long_size, long_leg, short_size, short_leg, balance = accounts
        size, leg = (long_size, long_leg) if direction == _LONG else (short_size, short_leg)
        maker = None
        if self.track_resting:
            maker = order_id in self._resting
            self._resting.discard(order_id)
        self.fills.append(Fill(bt.offset, code, direction, order.side, order.deal_price, order.deal_size,
                               order.deal_fee, order_id, order.remark, maker, size.total, leg.price,
                               balance.total))

    @staticmethod
    def _account_views(ctx: Context, code: Codes) -> tuple[Any, ...]:
        """The live views a fill of `code` reads: each leg's size and the leg, and the cash (spot) or
        margin (swap) balance. Records are shared, so a view shows every later change."""
        position = ctx.symbols[code].position
        long, short = position.long, position.short
        return long.size, long, short.size, short, ctx.cash if code.is_spot() else ctx.margin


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
    fill, resting = notes.fill, notes.resting_event

    def __on_order__(order: Order) -> Any:
        if order.status == _COMPLETE:
            fill(order)
        elif notes.track_resting:
            resting(order)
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
