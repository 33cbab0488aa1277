"""kavo.run and its Result: the equity curve, fills and trades against what the engine shows a strategy
that reads its account every minute, on random strategies and on small hand-checked runs."""
import datetime as dt
import math
import re
from decimal import Decimal as D, localcontext

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import kavo
from kavo import _curve
from kavo import Backtest, Codes, Direction, LogLevel, OrderStatus, Side, Timer
from market import SHANGHAI, write_opens

BEGIN = dt.datetime(2024, 1, 1, tzinfo=SHANGHAI)
CODES = [Codes.PURR, Codes.BTC_SWAP, Codes.ETH_SWAP]
LEVERS = {Codes.PURR: 1, Codes.BTC_SWAP: 10, Codes.ETH_SWAP: 3}
TAKER, MAKER = D("0.00045"), D("0.00015")
QUIET = (LogLevel.Error, LogLevel.Error)
Long, Short, Buy, Sell = Direction.Long, Direction.Short, Side.Buy, Side.Sell


def text(moment):
    return moment.strftime("%Y-%m-%d %H:%M")


def market(root, markets):
    for code, opens in markets.items():
        write_opens(root, code, BEGIN, opens)
    steps = len(next(iter(markets.values())))
    return text(BEGIN), text(BEGIN + dt.timedelta(minutes=steps - 1))


def symbols_of(codes, taker=TAKER, maker=MAKER):
    return [(code, taker, maker, LEVERS.get(code, 10 if code.is_swap() else 1)) for code in codes]


class Reading(kavo.Strategy):
    """Follows `self.params` (step -> list of actions) in the tick hook and reads the account every minute
    into `rows`: the slow reference the recorded curve is checked against."""

    made = []

    def __init__(self):
        Reading.made.append(self)
        self.rows, self.fills, self.step = [], [], 0

    def __on_timer__(self, timer):
        if timer != Timer.Minutely:
            return
        ctx = self.ctx
        spot, pnl = D(0), D(0)
        with localcontext() as exact:
            exact.prec = 100
            for code, symbol in ctx.symbols.items():
                if code.is_spot():
                    spot += symbol.position.long.size.total * symbol.last_price
                else:
                    pnl += symbol.position.pnl
            cash, margin = ctx.cash.total, ctx.margin.total
            self.rows.append((ctx.time, cash, spot, margin, pnl, cash + spot + margin + pnl))

    def __on_order__(self, order):
        if order.status == OrderStatus.Complete:
            self.fills.append((self.ctx.time, order.code, order.direction, order.side, order.deal_price,
                               order.deal_size, order.deal_fee, order.id))

    def __on_backtest_tick__(self):
        for action in self.params.get(self.step, []):
            action(self.ctx)
        self.step += 1


def place(code, direction, side, size, price=None, offset=0, **kw):
    def act(ctx):
        last = ctx.symbols[code].last_price
        limit = D(str(price)) if price is not None else (last * (100 + offset) / 100).quantize(D("0.01"))
        ok, order, message = ctx.place_order(code, direction, side, D(str(size)), limit, **kw)
        assert ok, message
    return act


def close_all(code, direction):
    def act(ctx):
        leg = ctx.symbols[code].position
        leg = leg.long if direction == Long else leg.short
        if leg.size.avail:
            side = Sell if direction == Long else Buy
            ok, _, message = ctx.place_order(code, direction, side, leg.size.avail,
                                             ctx.symbols[code].last_price)
            assert ok, message
    return act


def run_reading(root, monkeypatch, markets, plan, **kw):
    monkeypatch.chdir(root)
    begin, end = market(root, markets)
    Reading.made.clear()
    kw.setdefault("log_level", QUIET)
    kw.setdefault("history_size", 0)
    result = kavo.run(Reading, plan, begin, end, symbols_of(markets), **kw)
    return result, Reading.made[-1]


def check_against_reference(result, reference, initial):
    """Every row of the curve agrees with the minute-by-minute reading to float64 rounding, the last row
    and the final equity exactly; the fills are the engine's; the trades add up to the final equity."""
    rows = reference.rows
    equity = result.equity
    assert equity.num_rows == len(rows)
    assert equity.column("time").to_pylist() == [row[0] for row in rows]
    names = ["cash", "spot_value", "margin", "unrealised_pnl", "equity"]
    for i, name in enumerate(names, start=1):
        expected = np.array([float(row[i]) for row in rows])
        got = equity.column(name).to_numpy()
        size = np.abs(np.array([[float(row[j]) for j in range(1, 6)] for row in rows])).sum(axis=1)
        np.testing.assert_allclose(got, expected, rtol=0, atol=1e-12 * max(size.max(), 1), err_msg=name)
        assert got[-1] == float(rows[-1][i]), name
    stats = result.stats
    assert stats["final_equity"] == rows[-1][5]
    assert stats["initial_equity"] == initial
    # fills: the engine's values, exactly, in the engine's order
    fills = result.fills.to_pylist()
    assert [(f["time"], f["code"], f["direction"], f["side"], f["price"], f["size"], f["fee"], f["order_id"])
            for f in fills] == [(t, str(c), str(d), str(s), p, z, e, i) for t, c, d, s, p, z, e, i in reference.fills]
    for f in fills:
        spot_buy = f["code"] in ("PURR",) and f["side"] == "Buy"
        base = f["size"] if spot_buy else f["price"] * f["size"]
        assert f["fee"] == base * (MAKER if f["liquidity"] == "maker" else TAKER)
        assert f["fee_asset"] == ("PURR" if spot_buy else "USDC")
        assert f["fee_usdc"] == (f["fee"] * f["price"] if spot_buy else f["fee"])
    assert stats["fees"] == sum((f["fee_usdc"] for f in fills), D(0))
    assert stats["fills"] == len(fills)
    # every amount the account gained or lost belongs to exactly one trade (an open trade counts its leg's
    # profit, where the engine adds a position's two legs in its own arithmetic, rounded past 28 digits)
    with localcontext() as exact:
        exact.prec = 100
        assert abs(sum(t["pnl"] for t in result.trades.to_pylist()) - (stats["final_equity"] - initial)) <= D("1e-24")
    peak = np.maximum.accumulate(np.maximum(equity.column("equity").to_numpy(), float(initial)))
    np.testing.assert_allclose(equity.column("drawdown_pct").to_numpy(),
                               (equity.column("equity").to_numpy() / peak - 1) * 100, rtol=1e-12, atol=1e-12)


prices = st.lists(st.integers(min_value=80, max_value=120).map(float), min_size=3, max_size=14)
action = st.tuples(st.sampled_from(CODES), st.sampled_from([Long, Short]), st.sampled_from([Buy, Sell]),
                   st.sampled_from([D("0.5"), D(1), D("1.25"), D(2)]), st.integers(min_value=-4, max_value=4))


@settings(max_examples=60, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(markets=st.tuples(prices, prices, prices),
       plan=st.dictionaries(st.integers(min_value=0, max_value=12), st.lists(action, min_size=1, max_size=4)))
def test_random_strategies_match_a_minute_by_minute_reading(tmp_path_factory, monkeypatch, markets, plan):
    steps = min(len(m) for m in markets)
    root = tmp_path_factory.mktemp("market")

    def attempt(code, direction, side, size, offset):
        def act(ctx):
            d = Long if code.is_spot() else direction
            last = ctx.symbols[code].last_price
            ctx.place_order(code, d, side, size, (last * (100 + offset) / 100).quantize(D("0.01")))
        return act

    actions = {step: [attempt(*a) for a in acts] for step, acts in plan.items()}
    result, reference = run_reading(root, monkeypatch, dict(zip(CODES, (m[:steps] for m in markets))), actions,
                                    cash=D(500), margin=D(300))
    check_against_reference(result, reference, D(800))


def test_a_trading_run_by_hand(tmp_path, monkeypatch):
    """Spot bought and sold, a swap long closed in profit, a short left open; one order rests (maker)."""
    markets = {Codes.PURR: [10, 10, 12, 12, 12, 12], Codes.BTC_SWAP: [100, 100, 110, 120, 120, 90]}
    plan = {
        0: [place(Codes.PURR, Long, Buy, 10, 10), place(Codes.BTC_SWAP, Long, Buy, 1, 100)],
        1: [place(Codes.BTC_SWAP, Long, Sell, 1, 119)],  # rests at 110, fills at 120 as maker
        3: [close_all(Codes.PURR, Long), place(Codes.BTC_SWAP, Short, Sell, 2, 120)],
    }
    result, reference = run_reading(tmp_path, monkeypatch, markets, plan, cash=D(1000), margin=D(1000))
    check_against_reference(result, reference, D(2000))
    fills = result.fills.to_pylist()
    assert [(f["code"], f["direction"], f["side"], f["liquidity"]) for f in fills] == [
        ("PURR", "Long", "Buy", "taker"), ("BTC_SWAP", "Long", "Buy", "taker"),
        ("BTC_SWAP", "Long", "Sell", "maker"), ("PURR", "Long", "Sell", "taker"),
        ("BTC_SWAP", "Short", "Sell", "taker")]
    trades = {(t["code"], t["direction"]): t for t in result.trades.to_pylist()}
    purr = trades["PURR", "Long"]
    # 10 coins bought at 10 less a fee of 0.0045 coins; 9.9955 sold at 12 less 0.00045 of the value
    assert purr["size"] == 10 and purr["entry_price"] == 10 and purr["exit_price"] == 12
    assert purr["pnl"] == D("9.9955") * 12 * (1 - TAKER) - 100
    assert purr["fees"] == D("0.0045") * 10 + D("9.9955") * 12 * TAKER
    assert purr["minutes"] == 3
    btc = trades["BTC_SWAP", "Long"]
    assert btc["pnl"] == 20 - 100 * TAKER - 120 * MAKER  # booked against the entry price 100
    assert btc["return_pct"] == pytest.approx(float(btc["pnl"]) / 100 * 100)
    short = trades["BTC_SWAP", "Short"]
    assert short["exit_time"] is None and short["exit_price"] is None
    assert short["pnl"] == 2 * (120 - 90) - 240 * TAKER  # open: valued at the last price
    assert short["minutes"] == 1
    stats = result.stats
    assert list(stats) == ["begin", "end", "minutes", "initial_equity", "final_equity", "return_pct",
                           "annual_return_pct", "annual_volatility_pct", "sharpe", "sortino", "calmar",
                           "max_drawdown_pct", "max_drawdown_minutes", "fills", "trades", "win_rate_pct",
                           "profit_factor", "avg_trade_pct", "best_trade_pct", "worst_trade_pct", "fees",
                           "exposure_pct"]
    assert stats["begin"] == BEGIN and stats["end"] == BEGIN + dt.timedelta(minutes=5)
    assert (stats["minutes"], stats["fills"], stats["trades"]) == (6, 5, 3)
    assert stats["win_rate_pct"] == 100.0 and stats["profit_factor"] == math.inf
    assert stats["best_trade_pct"] == max(purr["return_pct"], btc["return_pct"])
    assert stats["exposure_pct"] == pytest.approx(100 * 5 / 6)  # held from the fills of minute 1 on
    assert stats["return_pct"] == pytest.approx(float((stats["final_equity"] / 2000 - 1) * 100))


def test_statistics_follow_their_definitions(tmp_path, monkeypatch):
    """A swap long held over a price path: the ratios recomputed from the curve by their definitions."""
    path = [100, 100, 104, 98, 97, 103, 101, 95, 99, 108]
    plan = {0: [place(Codes.BTC_SWAP, Long, Buy, 5, 100)], 6: [close_all(Codes.BTC_SWAP, Long)]}
    result, _ = run_reading(tmp_path, monkeypatch, {Codes.BTC_SWAP: path}, plan, cash=D(0), margin=D(1000))
    s = result.stats
    e = result.equity.column("equity").to_numpy()
    r = e / np.concatenate(([1000.0], e[:-1])) - 1
    year = 525_600
    assert s["annual_volatility_pct"] == pytest.approx(np.std(r, ddof=1) * math.sqrt(year) * 100)
    assert s["sharpe"] == pytest.approx(np.mean(r) / np.std(r, ddof=1) * math.sqrt(year))
    assert s["sortino"] == pytest.approx(np.mean(r) / math.sqrt(np.mean(np.minimum(r, 0) ** 2)) * math.sqrt(year))
    growth = float(s["final_equity"]) / 1000
    with np.errstate(over="ignore"):  # ten minutes' return compounded over a year overflows: inf
        assert s["annual_return_pct"] == pytest.approx((np.power(growth, year / len(e)) - 1) * 100)
    peak = np.maximum.accumulate(np.maximum(e, 1000.0))
    assert s["max_drawdown_pct"] == pytest.approx(((e / peak) - 1).min() * 100) and s["max_drawdown_pct"] < 0
    assert s["calmar"] == pytest.approx(s["annual_return_pct"] / -s["max_drawdown_pct"])
    below = e < peak
    longest = max(len(run) for run in "".join("x" if b else " " for b in below).split())
    assert s["max_drawdown_minutes"] == longest
    assert s["exposure_pct"] == pytest.approx(100 * 8 / 10)  # bought at minute 1, the sell at 101 fills at 9


def test_a_run_without_trades_gives_nan_ratios(tmp_path, monkeypatch):
    monkeypatch.setattr(_curve, "FLAT_CHUNK", 4)  # a constant column repeats one chunk: 4 + 4 + 2 rows
    result, reference = run_reading(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100, 101, 99, 98, 97, 99, 102, 103, 101, 100]}, {})
    check_against_reference(result, reference, D(2000))
    assert [batch.num_rows for batch in result.equity.to_batches()] == [4, 4, 2]
    s = result.stats
    assert s["final_equity"] == s["initial_equity"] == 2000 and s["return_pct"] == 0
    for key in ("sharpe", "sortino", "calmar", "win_rate_pct", "profit_factor", "avg_trade_pct",
                "best_trade_pct", "worst_trade_pct"):
        assert math.isnan(s[key]), key
    assert (s["max_drawdown_pct"], s["max_drawdown_minutes"], s["fills"], s["trades"]) == (0, 0, 0, 0)
    assert s["fees"] == 0 and s["exposure_pct"] == 0
    assert result.fills.num_rows == result.trades.num_rows == 0
    assert result.fills.schema.names[-1] == "remark" and result.trades.schema.names[-1] == "minutes"


@pytest.mark.parametrize("price, size, taker", [
    ("0.0000000000000000000000000123", "7", "0.00045"),  # 28 decimal places
    ("65432.123456789", "0.000000000000000000001", "0.00045"),
    ("79228162514264.337593543950335", "0.01", "0.00045"),  # 29 digits: past decimal128 with 28 places
])
def test_fills_round_trip_the_engines_decimals(tmp_path, monkeypatch, price, size, taker):
    plan = {0: [place(Codes.BTC_SWAP, Long, Buy, size, price)]}
    opens = [float(price)] * 2
    result, reference = run_reading(tmp_path, monkeypatch, {Codes.BTC_SWAP: opens}, plan,
                                    margin=D("1e20"), cash=D(0))
    (fill,) = result.fills.to_pylist()
    (_, _, _, _, deal_price, deal_size, deal_fee, _), = reference.fills
    assert (fill["price"], fill["size"], fill["fee"]) == (deal_price, deal_size, deal_fee)
    assert D(str(result.fills.column("fee")[0])) == deal_fee


# ---- The run and the strategy base class ----

def test_hooks_see_what_they_see_without_run(tmp_path, monkeypatch):
    """The same hook calls with the same kinds of arguments, the params object itself, in the same order."""
    from strategies import Recorder

    monkeypatch.chdir(tmp_path)
    begin, end = market(tmp_path, {Codes.BTC_SWAP: [100, 101, 99]})
    params = {"p": object()}

    def trade(self):
        Recorder.__on_backtest_tick__(self)
        if len(self.of("tick")) == 1:
            self.ctx.place_order(Codes.BTC_SWAP, Long, Buy, D(1), D(200))

    calls = []
    for launch in (lambda cls: Backtest(cls, params, begin, end, symbols_of([Codes.BTC_SWAP]), history_size=0,
                                        log_level=QUIET).launche(),
                   lambda cls: kavo.run(cls, params, begin, end, symbols_of([Codes.BTC_SWAP]), history_size=0,
                                        log_level=QUIET)):
        made = []
        cls = type("Traced", (Recorder,), {"__init__": lambda self: (Recorder.__init__(self), made.append(self))[0],
                                           "__on_backtest_tick__": trade})
        launch(cls)
        (instance,) = made
        assert instance.of("init") == [(params,)] and instance.of("init")[0][0] is params
        calls.append([(c[0], *(type(a).__name__ for a in c[1:])) for c in instance.calls])
    assert calls[0] == calls[1]
    assert ("order", "Order") in calls[0] and ("position", "DirectionPosition") in calls[0]


def test_a_hooks_exception_propagates_unchanged(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    begin, end = market(tmp_path, {Codes.BTC_SWAP: [100, 101]})
    raised = []

    class Failing(kavo.Strategy):
        def __on_order__(self, order):
            raised.append(LookupError("from the hook"))
            raise raised[-1]

        def __on_backtest_tick__(self):
            self.ctx.place_order(Codes.BTC_SWAP, Long, Buy, D(1), D(50))

    with pytest.raises(LookupError) as caught:
        kavo.run(Failing, None, begin, end, symbols_of([Codes.BTC_SWAP]), history_size=0, log_level=QUIET)
    assert caught.value is raised[0]


class Partial:
    """Lacks __on_candle__ and __on_order__: the engine reports the first it looks up."""

    def __on_inject_context__(self, ctx): ...
    def __on_inject_backtest__(self, bt): ...
    def __on_init__(self, params): ...
    def __on_stop__(self): ...
    def __on_history_candle__(self, code, batch): ...
    def __on_backtest_tick__(self): ...
    def __on_timer__(self, timer): ...
    def __on_position__(self, leg): ...
    def __on_cash__(self): ...
    def __on_margin__(self): ...


@pytest.mark.parametrize("strategy, args", [
    (Partial, ("2024-01-01", "2024-01-02", [])),
    (kavo.Strategy, ("not a time", "2024-01-02", [])),
    (kavo.Strategy, ("2024-01-01", "2024-01-02", [(Codes.BTC_SWAP, D(0), D(0))])),
    (kavo.Strategy, ("2024-01-01", "2024-01-02", [], "abc")),
])
def test_construction_errors_are_the_engines(strategy, args):
    with pytest.raises(Exception) as direct:
        Backtest(strategy, None, *args)
    with pytest.raises(type(direct.value)) as through:
        kavo.run(strategy, None, *args)
    assert str(through.value) == str(direct.value)


@pytest.mark.parametrize("strategy, progress, message", [
    (kavo.Strategy(), None, "strategy must be a class, got Strategy"),
    (lambda: kavo.Strategy(), False, "strategy must be a class, got function"),
    (kavo.Strategy, "yes", "progress must be True, False or None, got str 'yes'"),
    (kavo.Strategy, 1, "progress must be True, False or None, got int 1"),
])
def test_bad_arguments_are_refused_clearly(strategy, progress, message):
    with pytest.raises(TypeError, match=message):
        kavo.run(strategy, None, "2024-01-01", "2024-01-02", [], progress=progress)


def test_the_base_class_keeps_context_backtest_and_params(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    begin, end = market(tmp_path, {Codes.BTC_SWAP: [100, 101]})
    seen = []

    class Hourly(kavo.Strategy):
        def __on_timer__(self, timer):
            seen.append((self.ctx.time, self.bt.offset, self.params))

    params = ["p"]
    result = kavo.run(Hourly, params, begin, end, symbols_of([Codes.BTC_SWAP]), history_size=0, log_level=QUIET)
    assert seen[0] == (BEGIN, 0, params) and seen[0][2] is params
    assert result.stats["initial_equity"] == 2000  # Backtest's default cash and margin


def test_str_is_an_aligned_two_column_table(tmp_path, monkeypatch):
    result, _ = run_reading(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100, 101, 102]},
                            {0: [place(Codes.BTC_SWAP, Long, Buy, 1, 100)]})
    lines = str(result).splitlines()
    assert [line.split()[0] for line in lines] == list(result.stats)
    assert len({len(line) for line in lines}) == 1  # values right-aligned in one column
    assert "begin" in lines[0] and lines[0].endswith("2024-01-01 00:00:00 +08:00")
    assert lines[4].split()[-1] == str(result.stats["final_equity"])


@pytest.mark.parametrize("taker, maker", [(TAKER, MAKER), (D("0.0003"), D("0.0003"))])
def test_liquidity_is_the_rate_the_engine_charged(tmp_path, monkeypatch, taker, maker):
    """An order that rested fills as maker; one that replaced a resting order under its id starts over as
    taker, whether or not the two rates differ."""
    markets = {Codes.BTC_SWAP: [100, 100, 110, 120, 120], Codes.ETH_SWAP: [100, 100, 90, 80, 80]}
    plan = {0: [place(Codes.BTC_SWAP, Long, Buy, 1, 100)],
            1: [place(Codes.BTC_SWAP, Long, Buy, 1, 90, id="X"), place(Codes.ETH_SWAP, Long, Buy, 1, 85)],
            2: [place(Codes.BTC_SWAP, Long, Buy, 1, 125, id="X")]}
    monkeypatch.chdir(tmp_path)
    begin, end = market(tmp_path, markets)
    result = kavo.run(Reading, plan, begin, end, symbols_of(markets, taker, maker), history_size=0,
                      log_level=QUIET)
    assert result.fills.column("liquidity").to_pylist() == ["taker", "taker", "maker"]
    assert result.fills.column("order_id").to_pylist()[1] == "X"


# ---- Progress ----

class Slow(kavo.Strategy):
    """Takes a little wall-clock time per minute so that the progress bar is seen moving."""

    def __on_backtest_tick__(self):
        import time

        time.sleep(0.025)


@pytest.mark.parametrize("progress, shown", [(True, True), (False, False), (None, False)])
def test_progress_goes_to_standard_error_only(tmp_path, monkeypatch, capfd, progress, shown):
    """None draws nothing here: pytest's standard error is not a terminal."""
    monkeypatch.chdir(tmp_path)
    begin, end = market(tmp_path, {Codes.BTC_SWAP: [100.0] * 40})
    kavo.run(Slow, None, begin, end, symbols_of([Codes.BTC_SWAP]), history_size=0, log_level=QUIET,
             progress=progress)
    out, err = capfd.readouterr()
    assert out == ""
    if not shown:
        assert err == ""
        return
    counts = [int(done) for done in re.findall(r"(\d+)/40", err)]
    assert counts[-1] == 40 and "100%" in err and "2024-01-01 00:39" in err
    assert any(0 < done < 40 for done in counts), err  # it moved while the run was going


def test_progress_stops_where_a_failed_run_stopped(tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    begin, end = market(tmp_path, {Codes.BTC_SWAP: [100.0] * 20})

    class Failing(Slow):
        def __on_timer__(self, timer):
            if self.ctx.time.minute == 10:
                raise KeyError("stop")

    with pytest.raises(KeyError):
        kavo.run(Failing, None, begin, end, symbols_of([Codes.BTC_SWAP]), history_size=0, log_level=QUIET,
                 progress=True)
    err = capfd.readouterr().err
    assert "20/20" not in err and "10/20" in err


def test_tables_convert_to_pandas_and_polars(tmp_path, monkeypatch):
    pandas = pytest.importorskip("pandas", reason="pandas is optional")
    result, _ = run_reading(tmp_path, monkeypatch, {Codes.BTC_SWAP: [100, 101, 102]},
                            {0: [place(Codes.BTC_SWAP, Long, Buy, 1, 110)]})
    frame = result.fills.to_pandas()
    assert isinstance(frame, pandas.DataFrame) and frame["price"][0] == D(101)
    polars = pytest.importorskip("polars", reason="polars is optional")
    assert polars.from_arrow(result.equity).height == 3


engine_decimals = st.builds(lambda mantissa, scale: D(mantissa).scaleb(-scale),
                            st.integers(min_value=-(2**96 - 1), max_value=2**96 - 1), st.integers(0, 28))


@given(st.lists(st.one_of(engine_decimals, st.none()), min_size=1, max_size=8))
def test_exact_columns_give_back_every_value(values):
    """Any mix of the engine's decimals (96-bit mantissa, 0 to 28 places), tiny and huge, with gaps."""
    from kavo._exact import decimal_array

    column = decimal_array(values, "x", nullable=True)
    assert column.to_pylist() == values
    assert str(column.type).startswith(("decimal128(38,", "decimal256(76,"))
