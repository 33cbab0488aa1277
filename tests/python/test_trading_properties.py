"""Random strategies against random markets: the account's invariants hold after every step, equity
moves only by fees and by the price moves of what is held, and after every placement, cancellation,
fill and market step the stored account equals a refresh of every position from scratch."""
import datetime as dt
from decimal import Decimal as D

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from kavo import Backtest, Codes, Direction, OrderStatus, Side
from market import SHANGHAI, write_opens

BEGIN = dt.datetime(2024, 1, 1, tzinfo=SHANGHAI)
CODES = [Codes.PURR, Codes.BTC_SWAP, Codes.ETH_SWAP]
# More instruments, some never traded between traded ones, levers whose quotients do not terminate:
# the refresh reads only what moved and must still give the map-order sums.
WIDE = [Codes.HYPE, Codes.PURR, Codes.SOL_SWAP, Codes.BTC_SWAP, Codes.TRUMP, Codes.ETH_SWAP, Codes.DOGE_SWAP]
LEVERS = {Codes.PURR: 1, Codes.BTC_SWAP: 10, Codes.ETH_SWAP: 3, Codes.HYPE: 1, Codes.TRUMP: 1, Codes.SOL_SWAP: 7,
          Codes.DOGE_SWAP: 20}
TOLERANCE = D("1e-18")  # average prices are quotients: their last digit may be rounded

prices = st.lists(st.integers(min_value=80, max_value=120).map(float), min_size=2, max_size=12)
action = st.one_of(
    st.tuples(
        st.just("place"),
        st.integers(min_value=0, max_value=len(WIDE) - 1),  # instrument, by its place in the list
        st.sampled_from([Direction.Long, Direction.Short]),
        st.sampled_from([Side.Buy, Side.Sell]),
        st.sampled_from([D("0.5"), D(1), D("1.25"), D(2)]),
        st.integers(min_value=-5, max_value=5),  # limit offset from the last price, in percent
    ),
    st.tuples(st.just("cancel"), st.integers(min_value=0, max_value=20)),
)


def held_orders(ctx):
    for code in ctx.symbols:
        for order in ctx.symbols[code].position.orders.values():
            yield code, order


def check_invariants(ctx, placed):
    cash, margin = ctx.cash, ctx.margin
    assert cash.avail == cash.total - cash.frozen
    frozen_cash, frozen_margin, swap_pnl = D(0), D(0), D(0)
    open_ids = set()
    for code, symbol in ctx.symbols.items():
        position = symbol.position
        lever = position.lever
        for leg, closing in ((position.long, Side.Sell), (position.short, Side.Buy)):
            size = leg.size
            assert size.avail == size.total - size.frozen
            expected = sum((o.size - o.deal_size for o in position.orders.values()
                            if o.direction == leg.direction and o.side == closing), D(0))
            assert size.frozen == expected
            assert size.total >= 0 and size.avail >= 0
            if code.is_swap() and size.total:
                frozen_margin += leg.price * size.total / lever
        for order in position.orders.values():
            open_ids.add((code, order.id))
            assert order.status in (OrderStatus.New, OrderStatus.Pending)
            if code.is_spot() and order.side == Side.Buy:
                frozen_cash += order.price * (order.size - order.deal_size)
            if code.is_swap() and int(order.side) == int(order.direction):
                frozen_margin += order.price * (order.size - order.deal_size) / lever
        if code.is_swap():
            swap_pnl += position.pnl
    assert abs(cash.frozen - frozen_cash) <= TOLERANCE
    assert abs(margin.frozen - frozen_margin) <= TOLERANCE
    assert abs(margin.avail - (margin.total - margin.frozen + swap_pnl)) <= TOLERANCE
    # no order reports itself open while it is out of its map
    for code, order in placed:
        if order.status in (OrderStatus.New, OrderStatus.Pending):
            assert (code, order.id) in open_ids


def equity(ctx):
    total = ctx.cash.total + ctx.margin.total
    for code, symbol in ctx.symbols.items():
        position = symbol.position
        if code.is_spot():
            total += position.long.size.total * symbol.last_price
        else:
            total += position.pnl
    return total


def holdings(ctx):
    out = {}
    for code, symbol in ctx.symbols.items():
        pos = symbol.position
        out[code] = (symbol.last_price, pos.long.size.total, pos.short.size.total)
    return out


@pytest.mark.parametrize("codes", [CODES, WIDE], ids=["three", "seven"])
@settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(markets=st.lists(prices, min_size=len(WIDE), max_size=len(WIDE)),
       plan=st.lists(st.lists(action, min_size=1, max_size=4), min_size=2, max_size=12))
def test_random_trading_keeps_the_books(tmp_path_factory, probe, codes, markets, plan):
    check_refresh = probe("engine").check_refresh
    steps = min(len(m) for m in markets)
    root = tmp_path_factory.mktemp("market")
    for code, opens in zip(codes, markets):
        write_opens(root, code, BEGIN, list(opens[:steps]))

    class Random:
        def __init__(self):
            self.placed = []
            self.fees = D(0)
            self.step = 0
            self.before = None

        def __on_inject_context__(self, ctx):
            self.ctx = ctx

        def __on_inject_backtest__(self, bt):
            pass

        def __on_init__(self, params):
            pass

        def __on_order__(self, order):
            check_refresh(self.ctx)
            if order.status == OrderStatus.Complete:
                fee = order.deal_fee
                if order.code.is_spot() and order.side == Side.Buy:
                    fee *= order.deal_price  # a spot purchase pays its fee in coins
                self.fees += fee

        def __on_backtest_tick__(self):
            ctx = self.ctx
            check_refresh(ctx)
            check_invariants(ctx, self.placed)
            now = equity(ctx)
            if self.before is not None:
                previous_equity, previous_holdings = self.before
                moves = D(0)
                for code, (last, long_size, short_size) in previous_holdings.items():
                    move = ctx.symbols[code].last_price - last
                    moves += move * long_size - (move * short_size if code.is_swap() else 0)
                assert abs(now - (previous_equity + moves - self.fees)) <= TOLERANCE
            for act in plan[self.step] if self.step < len(plan) else []:
                if act[0] == "place":
                    _, place, direction, side, size, offset = act
                    code = codes[place % len(codes)]
                    if code.is_spot():
                        direction = Direction.Long
                    last = ctx.symbols[code].last_price
                    price = (last * (100 + offset) / 100).quantize(D("0.01"))
                    ok, order, message = ctx.place_order(code, direction, side, size, price)
                    if ok:
                        self.placed.append((code, order))
                    else:
                        assert message
                else:
                    opened = [(c, o) for c, o in held_orders(ctx)]
                    if opened:
                        code, order = opened[act[1] % len(opened)]
                        assert ctx.cancel_order(code, order.id) == (True, None)
            check_invariants(ctx, self.placed)
            self.fees = D(0)
            self.before = (equity(ctx), holdings(ctx))
            self.step += 1

        def __on_position__(self, leg):
            check_refresh(self.ctx)

        def __on_cash__(self):
            check_refresh(self.ctx)

        __on_margin__ = __on_cash__
        __on_stop__ = lambda self: None
        __on_history_candle__ = __on_candle__ = __on_timer__ = lambda self, *a: None

    import os

    cwd = os.getcwd()
    os.chdir(root)
    try:
        end = BEGIN + dt.timedelta(minutes=steps - 1)
        symbols = [(code, D("0.001"), D("0.0005"), LEVERS[code]) for code in codes]
        bt = Backtest(Random, None, BEGIN.strftime("%Y-%m-%d %H:%M"), end.strftime("%Y-%m-%d %H:%M"), symbols,
                      cash=D(500), margin=D(300), history_size=0)
        bt.launche()
    finally:
        os.chdir(cwd)
