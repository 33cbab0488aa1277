"""The trades table against the fills it is made of, and the exact sums over decimal columns it is built
with."""
import datetime as dt
from decimal import Context, Decimal as D, localcontext

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from kavo._exact import decimal_array, range_sums
from kavo import Side
from test_results import BEGIN, CODES, Long, Short, run_reading


def trades_from_fills(fills, last_time):
    """Round trips per instrument and leg, followed fill by fill with the exact values of the fills table:
    a leg's size grows by what an opening fill brought (a spot buy's coin fee is not received) and falls by
    what a closing fill sold."""
    held, open_trades, trades = {}, {}, []
    with localcontext() as exact:
        exact.prec = 100
        for f in fills:
            key = (f["code"], f["direction"])
            opening = (f["direction"] == "Long") == (f["side"] == "Buy")
            trade = open_trades.get(key)
            if trade is None:
                trade = open_trades[key] = {"code": key[0], "direction": key[1], "entry_time": f["time"],
                                            "exit_time": None, "size": D(0), "fees": D(0), "value": D(0),
                                            "closed": D(0)}
                trades.append(trade)
            trade["fees"] += f["fee_usdc"]
            if opening:
                trade["size"] += f["size"]
                held[key] = held.get(key, D(0)) + f["size"] - (f["fee"] if f["fee_asset"] != "USDC" else 0)
            else:
                trade["value"] += f["price"] * f["size"]
                trade["closed"] += f["size"]
                held[key] -= f["size"]
                if not held[key]:
                    trade["exit_time"] = f["time"]
                    del open_trades[key]
    for trade in trades:
        with localcontext() as c:
            c.prec = 28
            trade["exit_price"] = trade["value"] / trade["closed"] if trade["exit_time"] else None
        until = trade["exit_time"] or last_time
        trade["minutes"] = (until - trade["entry_time"]) // dt.timedelta(minutes=1)
    names = ["code", "direction", "entry_time", "exit_time", "size", "exit_price", "fees", "minutes"]
    return [{name: trade[name] for name in names} for trade in trades]


def act(code, direction, opens, part):
    """Opens `part` units (`opens`) or closes that share of what the leg can close, at a price that fills
    at the next step's open."""
    def step(ctx):
        d = Long if code.is_spot() else direction
        last = ctx.symbols[code].last_price
        leg = ctx.symbols[code].position
        leg = leg.long if d == Long else leg.short
        buys = (d == Long) == opens
        size = part if opens else leg.size.avail * part
        if size:
            price = (last * (D("1.5") if buys else D("0.5"))).quantize(D("0.01"))
            ctx.place_order(code, d, Side.Buy if buys else Side.Sell, size, price)
    return step


moves = st.tuples(st.sampled_from(CODES), st.sampled_from([Long, Short]), st.booleans(),
                  st.sampled_from([D("0.5"), D(1), D("1.5")]))


@settings(max_examples=50, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(markets=st.tuples(*[st.lists(st.integers(80, 120).map(float), min_size=12, max_size=16)] * 3),
       plan=st.lists(st.lists(moves, min_size=1, max_size=3), min_size=1, max_size=12))
def test_trades_follow_their_fills(tmp_path_factory, monkeypatch, markets, plan):
    """Random spot and swap trading in both directions, with adds and partial closes: each trade's times,
    opened size, average exit price, fees and minutes are those of its fills."""
    steps = min(len(m) for m in markets)
    actions = {step: [act(code, direction, opens, part if opens else min(part, 1))
                      for code, direction, opens, part in acts] for step, acts in enumerate(plan)}
    result, _ = run_reading(tmp_path_factory.mktemp("market"), monkeypatch,
                            dict(zip(CODES, (m[:steps] for m in markets))), actions, cash=D(500), margin=D(300))
    got = [{name: t[name] for name in ["code", "direction", "entry_time", "exit_time", "size", "exit_price",
                                       "fees", "minutes"]} for t in result.trades.to_pylist()]
    assert got == trades_from_fills(result.fills.to_pylist(), BEGIN + dt.timedelta(minutes=steps - 1))


engine_decimals = st.builds(lambda mantissa, scale: D(mantissa).scaleb(-scale),
                            st.integers(min_value=-(2**96 - 1), max_value=2**96 - 1), st.integers(0, 28))
wide_decimals = st.builds(lambda mantissa, scale: D(mantissa).scaleb(-scale, Context(prec=100)),
                          st.integers(min_value=-10**75, max_value=10**75), st.integers(0, 40))


@st.composite
def summed(draw):
    values = draw(st.lists(st.one_of(engine_decimals, wide_decimals), min_size=1, max_size=12))
    n = len(values)
    bounds = sorted(draw(st.lists(st.integers(0, n), min_size=2, max_size=8)))
    starts, stops = np.array(bounds[:-1]), np.array(bounds[1:])
    rows = np.array(draw(st.lists(st.integers(0, n - 1), min_size=n, max_size=n)))
    less = np.array(draw(st.lists(st.integers(0, n - 1), min_size=n, max_size=n)))
    keep = np.array(draw(st.lists(st.booleans(), min_size=n, max_size=n)))
    at = np.array(sorted(draw(st.sets(st.integers(0, len(starts) - 1)))), np.intp)
    extra = draw(st.lists(engine_decimals, min_size=len(at), max_size=len(at)))
    return values, starts, stops, rows, less, keep, at, extra


@given(summed())
def test_range_sums_are_exact(case):
    """Sums of differences of chosen rows over ranges, plus extra amounts, on decimal128, decimal256 and
    text columns alike: the exact sums."""
    values, starts, stops, rows, less, keep, at, extra = case
    column = decimal_array(values, "x")
    got = range_sums(column, starts, stops, rows=rows, less=less, keep=keep, extra=decimal_array(extra, "e"),
                     extra_at=at).to_pylist()
    added = dict(zip(at.tolist(), extra))
    with localcontext() as exact:
        exact.prec = 400
        expected = [sum((values[rows[j]] - values[less[j]] for j in range(a, b) if keep[j]), D(0)) + added.get(i, 0)
                    for i, (a, b) in enumerate(zip(starts, stops))]
    assert [D(v) for v in got] == expected


@pytest.mark.parametrize("a, b, kind", [
    (["1.5", "-2"], ["0.001"], "decimal128(38, 3)"),
    (["1" + "0" * 34], ["0." + "0" * 9 + "1"], "decimal256(76, 10)"),  # 35 + 10 digits
    (["1" + "0" * 60], ["0." + "0" * 27 + "1"], None),  # 61 + 28 digits: no decimal type holds both
])
def test_exit_prices_join_in_a_type_that_holds_both(a, b, kind):
    from kavo._tables import _joined

    a, b = ([D(v) for v in values] for values in (a, b))
    joined = _joined(decimal_array(a), decimal_array(b))
    if kind is None:
        assert joined is None
    else:
        assert str(joined.type) == kind and joined.to_pylist() == a + b
