"""Placement, refresh, matching and settlement, driven through whole launches on tiny markets."""
import datetime as dt
from decimal import Decimal as D

import pytest

from kavo import Backtest, Codes, Direction, OrderStatus, Side
from market import SHANGHAI, write_opens

BEGIN = dt.datetime(2024, 1, 1, tzinfo=SHANGHAI)
Long, Short, Buy, Sell = Direction.Long, Direction.Short, Side.Buy, Side.Sell


def run(tmp_path, monkeypatch, markets, script, *, symbols=None, cash=1000, margin=1000, init=None):
    """Launches over len(opens) minutes. `script[i](ctx)` runs in the tick hook of step i (0-based);
    `init(ctx)` runs in __on_init__. Returns the strategy instance: ctx, events."""
    monkeypatch.chdir(tmp_path)
    steps = len(next(iter(markets.values())))
    for code, opens in markets.items():
        write_opens(tmp_path, code, BEGIN, opens)
    if symbols is None:
        symbols = [(code, D("0.001"), D("0.0005"), 10 if code.is_swap() else 1) for code in markets]

    class Scripted:
        instance = None

        def __init__(self):
            Scripted.instance = self
            self.events = []
            self.step = 0

        def __on_inject_context__(self, ctx):
            self.ctx = ctx

        def __on_inject_backtest__(self, bt):
            self.bt = bt

        def __on_init__(self, params):
            if init:
                init(self.ctx)

        def __on_stop__(self):
            pass

        def __on_history_candle__(self, code, batch):
            pass

        def __on_candle__(self, *args):
            pass

        def __on_backtest_tick__(self):
            if self.step in script:
                script[self.step](self.ctx)
            self.step += 1

        def __on_timer__(self, timer):
            pass

        def __on_order__(self, order):
            self.events.append(("order", order.id, order.status))

        def __on_position__(self, leg):
            self.events.append(("position", leg.direction, leg.size.total))

        def __on_cash__(self):
            self.events.append(("cash", self.ctx.cash.total))

        def __on_margin__(self):
            self.events.append(("margin", self.ctx.margin.total))

    end = BEGIN + dt.timedelta(minutes=steps - 1)
    bt = Backtest(Scripted, None, BEGIN.strftime("%Y-%m-%d %H:%M"), end.strftime("%Y-%m-%d %H:%M"),
                  symbols, cash=cash, margin=margin, history_size=0)
    bt.launche()
    return Scripted.instance


def place(ctx, code, direction, side, size, price, **kw):
    ok, order, message = ctx.place_order(code, direction, side, D(str(size)), D(str(price)), **kw)
    assert ok, message
    return order


# ---- Placement checks ----

@pytest.mark.parametrize(
    "size, price, accepted",
    [("8", "100", True), ("8.0001", "100", False)],
)
def test_spot_buy_needs_cash_exactly(tmp_path, monkeypatch, size, price, accepted):
    results = []

    def init(ctx):
        results.append(ctx.place_order(Codes.PURR, Long, Buy, D(size), D(price)))

    run(tmp_path, monkeypatch, {Codes.PURR: [100.0, 100.0]}, {}, cash=800, init=init)
    ok, order, message = results[0]
    assert ok is accepted
    if not accepted:
        assert order is None
        assert message == "资金不足. 交易对: PURR, 数量: 8.0001, 可用资金: 800, 所需资金: 800.0100"


def test_swap_margin_refusal_shows_available_and_needed(tmp_path, monkeypatch):
    results = []

    def init(ctx):
        results.append(ctx.place_order(Codes.BTC_SWAP, Long, Buy, D(2), D(100)))
        results.append((ctx.margin.avail, ctx.margin.frozen))

    run(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100.0, 100.0]}, {}, margin=D("19.99"), cash=1, init=init)
    assert results[0] == (False, None, "保证金不足. 交易对: BTC_SWAP, 数量: 2, 可用保证金: 19.99, 所需保证金: 20")
    assert results[1] == (D("19.99"), D(0))  # a refusal changes nothing


def test_second_close_is_refused_while_the_first_holds_the_leg(tmp_path, monkeypatch):
    results = []

    def open_long(ctx):
        place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 100)

    def close_twice(ctx):
        results.append(ctx.place_order(Codes.BTC_SWAP, Long, Sell, 1, 200)[0])
        results.append(ctx.place_order(Codes.BTC_SWAP, Long, Sell, 1, 200))
        leg = ctx.symbols[Codes.BTC_SWAP].position.long
        results.append((leg.size.total, leg.size.frozen, leg.size.avail))

    run(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100.0, 100.0, 100.0]}, {0: open_long, 1: close_twice})
    assert results[0] is True
    assert results[1] == (False, None, "持仓不足. 交易对: BTC_SWAP, 数量: 1, 可用持仓: 0")
    assert results[2] == (D(1), D(1), D(0))


def test_replacing_an_open_order_cancels_the_old_one(tmp_path, monkeypatch):
    seen = {}

    def init(ctx):
        seen["a"] = place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 50, id="same")
        place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 60, id="other")
        seen["b"] = place(ctx, Codes.BTC_SWAP, Long, Buy, 2, 50, id="same")
        seen["ids"] = list(ctx.symbols[Codes.BTC_SWAP].position.orders)
        seen["frozen"] = ctx.margin.frozen

    run(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100.0, 100.0]}, {}, init=init)
    assert seen["ids"] == ["same", "other"]
    assert seen["a"].status == OrderStatus.Cancel
    assert seen["b"].status == OrderStatus.Pending  # examined by the first pass, not fillable
    assert seen["frozen"] == D(16)  # 2 x 50 / 10 + 1 x 60 / 10: the replaced order holds nothing


def test_hook_error_during_placement_leaves_the_order_open(tmp_path, monkeypatch):
    class Boom(Exception):
        pass

    failures = []

    # A strategy whose order hook raises: the exception reaches place_order unchanged.
    monkeypatch.chdir(tmp_path)
    write_opens(tmp_path, Codes.BTC_SWAP, BEGIN, [100.0, 100.0])

    class Raising:
        def __on_inject_context__(self, ctx):
            self.ctx = ctx

        def __on_inject_backtest__(self, bt):
            pass

        def __on_init__(self, params):
            try:
                self.ctx.place_order(Codes.BTC_SWAP, Long, Buy, 1, 100, id="o")
            except Boom as e:
                failures.append(e)
            orders = self.ctx.symbols[Codes.BTC_SWAP].position.orders
            failures.append(("o" in orders, self.ctx.margin.frozen))

        def __on_order__(self, order):
            raise Boom("from hook")

        __on_stop__ = __on_backtest_tick__ = __on_cash__ = __on_margin__ = lambda self: None
        __on_history_candle__ = __on_candle__ = __on_timer__ = __on_position__ = lambda self, *a: None

    Backtest(Raising, None, "2024-01-01", "2024-01-01 00:01", [(Codes.BTC_SWAP, 0, 0, 10)])
    assert isinstance(failures[0], Boom)
    assert failures[1] == (True, D(10))


# ---- Refresh ----

def test_refresh_of_a_swap_position_with_an_open_buy(tmp_path, monkeypatch):
    seen = {}

    def step0(ctx):
        place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 100)

    def step2(ctx):
        order = place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 105)
        pos = ctx.symbols[Codes.BTC_SWAP].position
        seen["values"] = (order.frozen_margin, pos.long.frozen_margin, pos.frozen_margin, pos.long.pnl,
                          ctx.margin.frozen, ctx.margin.avail)

    # long 1 at 100 (filled at step 1), last price 110 at step 2, lever 10, margin 500
    run(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100.0, 100.0, 110.0, 110.0]}, {0: step0, 2: step2},
        symbols=[(Codes.BTC_SWAP, 0, 0, 10)], margin=500)
    assert seen["values"] == (D("10.5"), D(10), D("20.5"), D(10), D("20.5"), D("489.5"))


def test_spot_holding_in_loss_lowers_pnl_but_not_cash(tmp_path, monkeypatch):
    def step0(ctx):
        place(ctx, Codes.PURR, Long, Buy, 2, 100)

    m = run(tmp_path, monkeypatch, {Codes.PURR: [100.0, 100.0, 90.0]}, {0: step0},
            symbols=[(Codes.PURR, 0, 0, 1)])
    ctx = m.ctx
    assert ctx.cash.total == D(800) and ctx.cash.avail == D(800)
    assert ctx.pnl == D(-20)


def test_cancelled_order_keeps_its_last_frozen_amount(tmp_path, monkeypatch):
    seen = {}

    def init(ctx):
        order = place(ctx, Codes.PURR, Long, Buy, 2, 100, id="b")
        assert ctx.cancel_order(Codes.PURR, "b") == (True, None)
        seen["order"] = order
        seen["cash"] = (ctx.cash.frozen, ctx.cash.avail)

    m = run(tmp_path, monkeypatch, {Codes.PURR: [100.0, 100.0]}, {}, init=init)
    assert seen["order"].frozen_cash == D(200)
    assert seen["order"].status == OrderStatus.Cancel
    assert seen["cash"] == (D(0), D(1000))
    assert ("order", "b", OrderStatus.Cancel) in m.events


@pytest.mark.parametrize("round_trip", [True, False], ids=["flat-and-settled", "never-held"])
def test_flat_settled_position_is_refreshed_once_touched_again(tmp_path, monkeypatch, round_trip):
    """A position opened and closed again is flat and settled, and the refresh may pass it by while prices
    move; an order and then a fill on it must show in it as they would in a position never held."""
    seen = {}

    def snapshot(ctx):
        pos = ctx.symbols[Codes.BTC_SWAP].position
        return (pos.frozen_margin, pos.pnl, pos.long.size.total, pos.long.price, pos.long.pnl,
                pos.long.frozen_margin, ctx.margin.frozen, ctx.margin.avail, ctx.pnl)

    def step4(ctx):
        place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 130)
        seen["ordered"] = snapshot(ctx)

    def step6(ctx):
        seen["filled"] = snapshot(ctx)

    script = {4: step4, 6: step6}
    if round_trip:  # long 1 filled at 100 (step 1), sold at 110 (step 2): 10 booked, nothing held
        script[0] = lambda ctx: place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 100)
        script[1] = lambda ctx: place(ctx, Codes.BTC_SWAP, Long, Sell, 1, 110)
    m = run(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100.0, 100.0, 110.0, 120.0, 130.0, 130.0, 140.0]}, script,
            symbols=[(Codes.BTC_SWAP, 0, 0, 10)])
    booked = D(10) if round_trip else D(0)
    # Ordered at the last price 130, lever 10: 13 frozen. Filled at 130 (step 5), priced at 140 (step 6):
    # 10 unrealised, which the available margin counts.
    assert seen["ordered"] == (D(13), 0, 0, 0, 0, 0, D(13), 987 + booked, 0)
    assert seen["filled"] == (D(13), D(10), D(1), D(130), D(10), D(13), D(13), 997 + booked, D(10))
    assert m.ctx.margin.total == 1000 + booked


# ---- Matching ----

@pytest.mark.parametrize(
    "side, price, fills",
    [(Buy, "100", True), (Buy, "99.99", False), (Sell, "100", True), (Sell, "100.01", False)],
)
def test_fill_test_at_equality(tmp_path, monkeypatch, side, price, fills):
    orders = []

    def init(ctx):
        if side == Sell:
            # a short opens with a sell: no holding needed
            orders.append(place(ctx, Codes.BTC_SWAP, Short, Sell, 1, price))
        else:
            orders.append(place(ctx, Codes.BTC_SWAP, Long, Buy, 1, price))

    run(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100.0, 100.0]}, {}, init=init)
    assert (orders[0].status == OrderStatus.Complete) is fills
    if not fills:
        assert orders[0].status == OrderStatus.Pending


def test_taker_then_maker(tmp_path, monkeypatch):
    orders = {}

    def init(ctx):
        orders["taker"] = place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 100)
        orders["maker"] = place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 95)

    run(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100.0, 95.0]}, {}, init=init,
        symbols=[(Codes.BTC_SWAP, D("0.001"), D("0.0002"), 10)])
    assert orders["taker"].deal_fee == D("0.100")  # 100 x 1 x 0.001
    assert orders["maker"].deal_fee == D("0.0190")  # 95 x 1 x 0.0002
    assert orders["maker"].deal_price == D(95)


def test_spot_buy_fee_in_coins_and_whole_sale(tmp_path, monkeypatch):
    seen = {}

    def buy(ctx):
        seen["buy"] = place(ctx, Codes.PURR, Long, Buy, 1, 50)

    def sell(ctx):
        leg = ctx.symbols[Codes.PURR].position.long
        seen["held"] = (leg.size.total, leg.price, ctx.cash.total)
        seen["sell"] = place(ctx, Codes.PURR, Long, Sell, leg.size.total, 50)

    m = run(tmp_path, monkeypatch, {Codes.PURR: [50.0, 50.0, 60.0]}, {0: buy, 1: sell},
            symbols=[(Codes.PURR, D("0.001"), D("0.001"), 1)])
    assert seen["buy"].deal_fee == D("0.001")
    assert seen["held"] == (D("0.999"), D(50), D(950))
    leg = m.ctx.symbols[Codes.PURR].position.long
    assert (leg.size.total, leg.price) == (0, 0)
    # the sell filled at 60: value 59.940, fee 0.059940
    assert m.ctx.cash.total == D(950) + D("59.940") - D("0.05994")


def test_swap_average_price_and_fees(tmp_path, monkeypatch):
    def step0(ctx):
        place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 100)

    def step1(ctx):
        place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 120)

    m = run(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100.0, 100.0, 120.0]}, {0: step0, 1: step1},
            symbols=[(Codes.BTC_SWAP, D("0.001"), D("0.001"), 10)])
    leg = m.ctx.symbols[Codes.BTC_SWAP].position.long
    assert (leg.size.total, leg.price) == (D(2), D(110))
    assert m.ctx.margin.total == D(1000) - D("0.100") - D("0.120")


@pytest.mark.parametrize(
    "direction, open_side, close_side, close_price, booked",
    [
        # entry 100, closed when the last price is 120, at a limit equal to the last price
        (Long, Buy, Sell, "120", D(20)),
        (Long, Buy, Sell, "110", D(20)),  # the limit does not matter: the fill is at the last price
        (Short, Sell, Buy, "120", D(-20)),
    ],
)
def test_closing_books_profit_against_entry(tmp_path, monkeypatch, direction, open_side, close_side,
                                            close_price, booked):
    def step0(ctx):
        place(ctx, Codes.BTC_SWAP, direction, open_side, 1, 100)

    def step1(ctx):
        place(ctx, Codes.BTC_SWAP, direction, close_side, 1, close_price)

    m = run(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100.0, 100.0, 120.0]}, {0: step0, 1: step1},
            symbols=[(Codes.BTC_SWAP, 0, 0, 10)])
    ctx = m.ctx
    leg = ctx.symbols[Codes.BTC_SWAP].position.long if direction == Long else ctx.symbols[
        Codes.BTC_SWAP].position.short
    assert (leg.size.total, leg.price) == (0, 0)
    assert ctx.margin.total == D(1000) + booked
    assert ctx.margin.frozen == 0 and ctx.margin.avail == ctx.margin.total


def test_hook_order_of_a_fill(tmp_path, monkeypatch):
    seen = {}

    def init(ctx):
        seen["id"] = place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 100).id

    m = run(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100.0, 100.0]}, {}, init=init,
            symbols=[(Codes.BTC_SWAP, 0, 0, 10)])
    assert m.events == [
        ("order", seen["id"], OrderStatus.New),
        ("order", seen["id"], OrderStatus.Complete),
        ("position", Long, D(1)),
        ("margin", D(1000)),
    ]


def test_zero_price_leaves_orders_untouched(tmp_path, monkeypatch):
    orders = []

    def init(ctx):
        orders.append(place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 100))

    run(tmp_path, monkeypatch, {Codes.BTC_SWAP: [0.0, 0.0]}, {}, init=init)
    assert orders[0].status == OrderStatus.New


def test_orders_cancelled_or_replaced_by_a_hook_during_the_pass(tmp_path, monkeypatch):
    """The pass works through a snapshot of ids: an order a hook cancelled is skipped, and an order a
    hook replaced under the same id is examined in its new form."""
    monkeypatch.chdir(tmp_path)
    write_opens(tmp_path, Codes.BTC_SWAP, BEGIN, [100.0, 100.0])
    seen = {}

    class Reacting:
        def __on_inject_context__(self, ctx):
            self.ctx = ctx

        def __on_init__(self, params):
            ctx = self.ctx
            seen["first"] = place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 100, id="first")
            seen["victim"] = place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 100, id="victim")
            seen["swapped"] = place(ctx, Codes.BTC_SWAP, Long, Buy, 1, 100, id="swapped")

        def __on_order__(self, order):
            if order.id == "first" and order.status == OrderStatus.Complete:
                assert self.ctx.cancel_order(Codes.BTC_SWAP, "victim") == (True, None)
                # the replacement rests below the price: examined, not fillable, becomes Pending
                seen["replacement"] = place(self.ctx, Codes.BTC_SWAP, Long, Buy, 1, 90, id="swapped")

        __on_inject_backtest__ = __on_history_candle__ = __on_candle__ = __on_timer__ = \
            __on_position__ = lambda self, *a: None
        __on_stop__ = __on_backtest_tick__ = __on_cash__ = __on_margin__ = lambda self: None

    Backtest(Reacting, None, "2024-01-01 00:00", "2024-01-01 00:01",
             [(Codes.BTC_SWAP, 0, 0, 10)], history_size=0).launche()
    assert seen["first"].status == OrderStatus.Complete
    assert seen["victim"].status == OrderStatus.Cancel and seen["victim"].deal_size == 0
    assert seen["swapped"].status == OrderStatus.Cancel  # replaced before its turn
    assert seen["replacement"].status == OrderStatus.Pending
