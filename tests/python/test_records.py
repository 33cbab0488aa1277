"""Records as Python sees them: live handles, decimal scales, read-only properties, the order map, the symbol
map and the context's properties. Orders are placed without candles, which changes the book and the
frozen amounts while every last price stays 0."""
import datetime
import gc
import types
from decimal import Decimal

import pytest

import kavo.__core as core
from kavo.__core import Codes, Direction, Mode, OrderStatus, Side

from hooks_base import BEGIN, BTC, ETH, PURR, capturing, run_strategy
from strategies import MINUTE, candles, ns, write_candles

UTC8 = datetime.timezone(datetime.timedelta(hours=8))
BEGIN_TIME = datetime.datetime(2024, 1, 1, 0, 0, tzinfo=UTC8)


def new_context(symbols=(BTC, PURR), **kwargs):
    bt, strategy = run_strategy(symbols=symbols, **kwargs)
    return bt, strategy.ctx


def buy(ctx, order_id=None, code=Codes.BTC_SWAP, size=1, price=100, **kwargs):
    accepted, order, message = ctx.place_order(code, Direction.Long, Side.Buy, size, price, order_id,
                                               **kwargs)
    assert accepted, message
    return order


def orders_of(ctx, code=Codes.BTC_SWAP):
    return ctx.symbols[code].position.orders


# ---- Live handles ----


def test_handles_fetched_early_show_later_changes():
    seen = {}

    def fetch(self, ctx):
        self.ctx = ctx
        btc = ctx.symbols[Codes.BTC_SWAP]
        seen.update(cash=ctx.cash, margin=ctx.margin, btc=btc, position=btc.position,
                    orders=btc.position.orders, purr=ctx.symbols[Codes.PURR].position)

    def trade(self, params):
        seen["first"] = buy(self.ctx, "a")
        buy(self.ctx, "b", price=50)
        buy(self.ctx, "c", code=Codes.PURR, size=10, price=2)
        assert self.ctx.cancel_order(Codes.BTC_SWAP, "a") == (True, None)

    cls = capturing(__on_inject_context__=fetch, __on_init__=trade)
    core.Backtest(cls, None, BEGIN, "2024-01-01 00:02:00", [BTC, PURR])

    # BTC_SWAP keeps b: 50 x 1 / lever 10 of margin; PURR's spot buy holds 10 x 2 of cash.
    assert (seen["margin"].total, seen["margin"].frozen, seen["margin"].avail) == (1000, 5, 995)
    assert (seen["cash"].total, seen["cash"].frozen, seen["cash"].avail) == (1000, 20, 980)
    assert seen["position"].frozen_margin == 5 and seen["btc"].position.frozen_margin == 5
    assert seen["purr"].frozen_cash == 20
    assert list(seen["orders"]) == ["b"] and len(seen["orders"]) == 1
    assert seen["first"].status == OrderStatus.Cancel
    assert seen["orders"]["b"].frozen_margin == 5


def test_handles_fetched_before_the_launch_follow_the_run(tmp_path, monkeypatch):
    # One history row, then the opens of the three steps.
    write_candles(tmp_path, Codes.BTC_SWAP, candles(ns(BEGIN) - MINUTE, 4, opens=[9.0, 5.0, 6.0, 7.0]))
    monkeypatch.chdir(tmp_path)
    seen = []

    def inject(self, ctx):
        self.ctx = ctx
        self.symbol = ctx.symbols[Codes.BTC_SWAP]
        self.leg = self.symbol.position.long
        self.size = self.leg.size

    def tick(self):
        seen.append((self.symbol.last_price, self.size.total, self.leg.pnl))

    cls = capturing(__on_inject_context__=inject, __on_backtest_tick__=tick,
                    __on_init__=lambda self, params: buy(self.ctx, "a"))
    bt = core.Backtest(cls, None, BEGIN, "2024-01-01 00:02:00", [BTC], history_size=1)
    assert cls.made[0].symbol.last_price == 0
    bt.launche()
    # Filled at the first step's price 5, then valued at each later step's price.
    assert seen == [(5, 1, 0), (6, 1, 1), (7, 1, 2)]


def test_every_access_makes_a_new_handle_on_the_same_record():
    _, ctx = new_context()
    order = buy(ctx, "a")
    symbol = ctx.symbols[Codes.BTC_SWAP]
    position = symbol.position
    getters = [
        lambda: ctx.cash, lambda: ctx.margin, lambda: ctx.symbols, lambda: ctx.symbols[Codes.BTC_SWAP],
        lambda: symbol.position, lambda: position.long, lambda: position.short, lambda: position.orders,
        lambda: position.long.size, lambda: position.orders["a"],
        lambda: next(iter(position.orders.values())),
        lambda: symbol.code, lambda: order.status, lambda: ctx.mode, lambda: ctx.time, lambda: symbol.maker,
    ]
    for get in getters:
        first, second = get(), get()
        assert first is not second
    assert position.orders["a"].id == order.id == "a"
    assert symbol.code == Codes.BTC_SWAP and position.long.code == Codes.BTC_SWAP


def test_handles_outlive_their_backtest():
    bt, ctx = new_context()
    order = buy(ctx, "a")
    orders, cash = orders_of(ctx), ctx.cash
    keys = orders.keys()
    symbols = ctx.symbols.items()
    del bt, ctx
    gc.collect()
    assert order.status == OrderStatus.New and order.frozen_margin == 10
    assert list(keys) == ["a"] and orders["a"].price == 100 and cash.frozen == 0
    assert [(code, symbol.code) for code, symbol in symbols] == [(Codes.BTC_SWAP, Codes.BTC_SWAP),
                                                                 (Codes.PURR, Codes.PURR)]


# ---- Values ----


def test_decimals_keep_their_scale():
    symbols = [(Codes.BTC_SWAP, Decimal("0.00050"), Decimal("0.00020"), Decimal("10")),
               (Codes.PURR, 0, 0.1, Decimal("1.0"))]
    _, ctx = new_context(symbols, cash=Decimal("1000.50"), margin="2E+3")
    btc, purr = ctx.symbols[Codes.BTC_SWAP], ctx.symbols[Codes.PURR]
    # The second tuple element is the taker rate, the third the maker rate.
    assert (str(btc.taker), str(btc.maker), str(btc.position.lever)) == ("0.00050", "0.00020", "10")
    assert (str(purr.taker), str(purr.maker), str(purr.position.lever)) == ("0", "0.1", "1.0")
    assert (str(ctx.cash.total), str(ctx.cash.avail), str(ctx.margin.total)) == ("1000.50", "1000.50", "2000")
    order = buy(ctx, "a", size=Decimal("0.0100"), price=Decimal("100.00"))
    assert (str(order.size), str(order.price)) == ("0.0100", "100.00")


def test_values_before_any_step():
    _, ctx = new_context()
    symbol = ctx.symbols[Codes.BTC_SWAP]
    assert type(symbol.last_price) is Decimal and str(symbol.last_price) == "0"
    position = symbol.position
    assert (position.code, position.pnl, position.frozen_cash, position.frozen_margin) == (
        Codes.BTC_SWAP, 0, 0, 0)
    for leg, direction in ((position.long, Direction.Long), (position.short, Direction.Short)):
        assert type(leg.direction) is Direction and leg.direction == direction
        assert (leg.code, leg.price, leg.pnl, leg.frozen_margin) == (Codes.BTC_SWAP, 0, 0, 0)
        assert (leg.size.total, leg.size.avail, leg.size.frozen) == (0, 0, 0)
    assert ctx.symbols[Codes.PURR].position.lever == 1


def test_order_fields():
    _, ctx = new_context()
    order = buy(ctx, "a", size=Decimal("0.5"), price=Decimal("6400"), remark="first")
    assert (order.id, order.remark, order.code, order.direction, order.side, order.status) == (
        "a", "first", Codes.BTC_SWAP, Direction.Long, Side.Buy, OrderStatus.New)
    assert [type(v) for v in (order.code, order.direction, order.side, order.status)] == [
        Codes, Direction, Side, OrderStatus]
    assert (order.size, order.price, order.frozen_margin) == (Decimal("0.5"), 6400, 320)
    assert (order.deal_size, order.deal_price, order.deal_fee, order.frozen_cash) == (0, 0, 0, 0)
    assert order.create_time == order.update_time == BEGIN_TIME
    assert order.create_time.utcoffset() == datetime.timedelta(hours=8)


def test_remark_none_and_empty_are_different():
    _, ctx = new_context()
    without = buy(ctx, "a")
    empty = buy(ctx, "b", remark="")
    given = buy(ctx, "c", remark="备注 ✓")
    assert without.remark is None
    assert empty.remark == "" and type(empty.remark) is str
    assert given.remark == "备注 ✓"
    assert [o.remark for o in orders_of(ctx).values()] == [None, "", "备注 ✓"]


# ---- Properties ----

PROPERTIES = {
    "Volume": {"total", "avail", "frozen"},
    "Symbol": {"code", "maker", "taker", "last_price", "position"},
    "Candle": {"time", "open", "high", "low", "close", "volume", "finish"},
    "FundingRate": {"code", "rate", "min", "max", "time", "next_time", "update_time"},
    "Order": {"id", "remark", "code", "direction", "side", "status", "size", "price", "deal_size",
              "deal_price", "deal_fee", "frozen_cash", "frozen_margin", "create_time", "update_time"},
    "Position": {"code", "long", "short", "orders", "frozen_cash", "frozen_margin", "pnl", "lever"},
    "DirectionPosition": {"code", "direction", "size", "price", "frozen_margin", "pnl"},
    "Context": {"time", "cash", "margin", "pnl", "symbols", "history_size", "mode"},
    "Backtest": {"begin", "end", "offset"},
}


def properties_of(cls):
    return {name for name, value in vars(cls).items() if isinstance(value, types.GetSetDescriptorType)}


@pytest.mark.parametrize("name", PROPERTIES)
def test_each_class_has_exactly_its_properties(name):
    cls = getattr(core, name)
    assert properties_of(cls) == PROPERTIES[name]
    methods = {n for n, v in vars(cls).items() if callable(v) and not n.startswith("__")}
    assert methods == {"Context": {"show_log", "place_order", "cancel_order", "str_to_time", "time_to_str",
                                   "millis_to_time", "nanos_to_time", "new_id"},
                       "Backtest": {"launche"}}.get(name, set())


@pytest.fixture(scope="module")
def instances():
    bt, ctx = new_context()
    buy(ctx, "a")
    position = ctx.symbols[Codes.BTC_SWAP].position
    return {"Volume": ctx.cash, "Symbol": ctx.symbols[Codes.BTC_SWAP], "Order": position.orders["a"],
            "Position": position, "DirectionPosition": position.long, "Context": ctx, "Backtest": bt}


@pytest.mark.parametrize("name", [n for n in PROPERTIES if n not in ("Candle", "FundingRate")])
def test_properties_are_read_only(instances, name):
    obj = instances[name]
    for prop in PROPERTIES[name]:
        before = getattr(obj, prop)
        with pytest.raises(AttributeError):
            setattr(obj, prop, before)
        with pytest.raises(AttributeError):
            delattr(obj, prop)


@pytest.mark.parametrize("name", PROPERTIES)
def test_a_getter_refuses_an_object_of_another_class(instances, name):
    cls = getattr(core, name)
    wrong = [obj for other, obj in instances.items() if other != name] + [Codes.BTC_SWAP, 0, "x"]
    for prop in PROPERTIES[name]:
        for obj in wrong:
            with pytest.raises(TypeError):
                vars(cls)[prop].__get__(obj, type(obj))


# ---- Order map ----


def test_order_map_lookups():
    _, ctx = new_context()
    a = buy(ctx, "a")
    orders = orders_of(ctx)
    assert len(orders) == 1 and len(orders_of(ctx, Codes.PURR)) == 0
    assert orders["a"].id == "a" and orders["a"] is not orders["a"]
    assert orders["missing"] is None and orders[""] is None and orders["A"] is None
    assert "a" in orders and "missing" not in orders
    assert a.status == OrderStatus.New


@pytest.mark.parametrize("key, type_name", [
    (1, "int"), (None, "NoneType"), (b"a", "bytes"), (Codes.BTC_SWAP, "Codes"), (("a",), "tuple"),
])
def test_order_map_keys_must_be_text(key, type_name):
    _, ctx = new_context()
    buy(ctx, "a")
    orders = orders_of(ctx)
    message = f"argument 'key': '{type_name}' object cannot be converted to 'PyString'"
    for lookup in (lambda: orders[key], lambda: key in orders):
        with pytest.raises(TypeError) as exc:
            lookup()
        assert str(exc.value) == message


def test_keys_without_a_utf8_form_are_an_ordinary_error():
    _, ctx = new_context()
    orders = orders_of(ctx)
    for lookup in (lambda: orders["\ud800"], lambda: "\ud800" in orders):
        with pytest.raises(ValueError):
            lookup()


def test_order_map_views():
    _, ctx = new_context()
    placed = [buy(ctx, i) for i in "abc"]
    orders = orders_of(ctx)
    assert list(orders) == list(orders.keys()) == ["a", "b", "c"]
    assert [o.id for o in orders.values()] == ["a", "b", "c"]
    items = list(orders.items())
    assert all(type(item) is tuple and len(item) == 2 for item in items)
    assert [(k, o.id, type(o)) for k, o in items] == [(p.id, p.id, core.Order) for p in placed]
    for view in (orders.keys(), orders.values(), orders.items(), iter(orders)):
        assert iter(view) is view
    assert [type(v).__name__ for v in (orders.keys(), orders.values(), orders.items(), iter(orders))] == [
        "OrderMapKeysIterable", "OrderMapValuesIterable", "OrderMapItemsIterable", "OrderMapKeysIterable"]


def test_order_map_order_after_removal():
    _, ctx = new_context()
    for order_id in "abc":
        buy(ctx, order_id)
    orders = orders_of(ctx)
    ctx.cancel_order(Codes.BTC_SWAP, "a")
    assert list(orders) == ["c", "b"]
    buy(ctx, "d")
    ctx.cancel_order(Codes.BTC_SWAP, "d")  # the last entry leaves without moving another
    assert list(orders) == ["c", "b"]
    buy(ctx, "b", price=90)  # replacing keeps the place
    assert list(orders) == ["c", "b"] and orders["b"].price == 90


def test_iterator_position_keeps_counting_after_the_end():
    _, ctx = new_context()
    for order_id in "ab":
        buy(ctx, order_id)
    keys = orders_of(ctx).keys()
    assert [next(keys), next(keys)] == ["a", "b"]
    with pytest.raises(StopIteration):
        next(keys)  # position 2 of 2: ends, and moves on to 3
    buy(ctx, "c")
    with pytest.raises(StopIteration):
        next(keys)  # position 3 of 3: still ends, moves on to 4
    buy(ctx, "d")
    buy(ctx, "e")
    assert next(keys) == "e"  # position 4 of 5
    with pytest.raises(StopIteration):
        next(keys)


def test_iterators_walk_the_live_map_by_position():
    _, ctx = new_context()
    for order_id in "abcd":
        buy(ctx, order_id)
    visited = []
    for order_id in orders_of(ctx):
        visited.append(order_id)
        # Cancelling the entry just visited moves the last entry into a position already passed.
        ctx.cancel_order(Codes.BTC_SWAP, order_id)
    assert visited == ["a", "b"] and list(orders_of(ctx)) == ["d", "c"]

    values = orders_of(ctx).values()
    assert next(values).id == "d"
    buy(ctx, "e")
    assert [o.id for o in values] == ["c", "e"]


# ---- Symbol map ----


def test_symbol_map_follows_the_argument_order():
    _, ctx = new_context(symbols=[ETH, PURR, BTC])
    symbols = ctx.symbols
    assert len(symbols) == 3
    assert list(symbols) == [Codes.ETH_SWAP, Codes.PURR, Codes.BTC_SWAP]
    assert all(type(code) is Codes for code in symbols.keys())
    assert [s.code for s in symbols.values()] == [Codes.ETH_SWAP, Codes.PURR, Codes.BTC_SWAP]
    assert [type(v).__name__ for v in (symbols.keys(), symbols.values(), symbols.items(), iter(symbols))] == [
        "SymbolMapKeysIterable", "SymbolMapValuesIterable", "SymbolMapItemsIterable", "SymbolMapKeysIterable"]


def test_symbol_map_lookups():
    _, ctx = new_context(symbols=[BTC, ETH])
    symbols = ctx.symbols
    assert symbols[Codes.SOL_SWAP] is None and Codes.SOL_SWAP not in symbols
    assert Codes.BTC_SWAP in symbols and symbols[Codes.members()[214]].code == Codes.BTC_SWAP
    table = dict(symbols.items())
    assert list(table) == [Codes.BTC_SWAP, Codes.ETH_SWAP]
    assert table[Codes.ETH_SWAP].position.lever == 5
    buy(ctx, "a")
    assert table[Codes.BTC_SWAP].position.frozen_margin == 10


@pytest.mark.parametrize("key, type_name", [
    (0, "int"), (214, "int"), ("BTC_SWAP", "str"), (Side.Buy, "Side"), (core.Coins.USDC, "Coins"),
    (None, "NoneType"),
])
def test_symbol_map_keys_must_be_codes(key, type_name):
    _, ctx = new_context()
    message = f"argument 'key': '{type_name}' object cannot be converted to 'Codes'"
    for lookup in (lambda: ctx.symbols[key], lambda: key in ctx.symbols):
        with pytest.raises(TypeError) as exc:
            lookup()
        assert str(exc.value) == message


def test_an_ended_symbol_iterator_stays_ended():
    _, ctx = new_context(symbols=[BTC])
    keys = iter(ctx.symbols)
    assert list(keys) == [Codes.BTC_SWAP]
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(keys)


def test_empty_symbol_map():
    _, ctx = new_context(symbols=[])
    assert len(ctx.symbols) == 0 and list(ctx.symbols.items()) == []
    assert ctx.symbols[Codes.BTC_SWAP] is None


# ---- Context properties ----


def test_context_properties_after_construction():
    _, ctx = new_context(cash=Decimal("250.5"), margin=0, history_size=42)
    assert ctx.time == BEGIN_TIME and ctx.time.utcoffset() == datetime.timedelta(hours=8)
    assert ctx.history_size == 42 and type(ctx.history_size) is int
    assert type(ctx.mode) is Mode and ctx.mode == Mode.Backtest and int(ctx.mode) == 0
    assert type(ctx.pnl) is Decimal and ctx.pnl == 0
    assert (str(ctx.cash.total), str(ctx.cash.avail), str(ctx.cash.frozen)) == ("250.5", "250.5", "0")
    assert (ctx.margin.total, ctx.margin.avail, ctx.margin.frozen) == (0, 0, 0)


def test_context_defaults():
    _, ctx = new_context()
    assert (ctx.cash.total, ctx.margin.total, ctx.history_size) == (1000, 1000, 5000)
