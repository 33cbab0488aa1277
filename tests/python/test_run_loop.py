"""The run loop of launche(): steps, clock, offset, timers, stop, relaunch, and each step's last prices
taken from the candles' opening prices."""

import datetime as dt
from decimal import Decimal

import pytest

from kavo import Codes, Direction, Side
from strategies import MINUTE, ZONE, Recorder, backtest, candles, ns, write_candles

BEGIN, END, HISTORY = "2024-01-01 00:00:00", "2024-01-01 00:02:00", 5
START = ns(BEGIN) - HISTORY * MINUTE


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def at(text):
    return dt.datetime.fromisoformat(text).replace(tzinfo=ZONE)


class Steps(Recorder):
    """Records, at every tick, the clock, the offset and the last price of each instrument."""

    def __init__(self, codes=()):
        super().__init__()
        self.codes = list(codes)
        self.steps = []

    def prices(self):
        return [self.ctx.symbols[code].last_price for code in self.codes]

    def __on_history_candle__(self, code, batch):
        super().__on_history_candle__(code, batch)
        self.prices_at_load = self.prices()

    def __on_backtest_tick__(self):
        super().__on_backtest_tick__()
        self.steps.append((self.ctx.time, self.bt.offset, self.prices()))

    def timers(self):
        """The timers of each step, in call order."""
        out = []
        for call in self.calls:
            if call[0] == "tick":
                out.append([])
            elif call[0] == "timer":
                out[-1].append(call[1])
        return out


def run(codes=(Codes.BTC_SWAP,), begin=BEGIN, end=END, history=HISTORY, strategy=None, **kwargs):
    strategy = strategy or Steps(codes)
    bt = backtest(strategy, begin, end, codes, history_size=history, **kwargs)
    bt.launche()
    return strategy, bt


def test_three_steps(workdir):
    opens = [10.0 + row for row in range(HISTORY + 3)]
    write_candles(workdir, Codes.BTC_SWAP, candles(START, HISTORY + 3, opens=opens))
    strategy, bt = run()
    assert strategy.names()[3:] == ["history_candle",
                                    "tick", "timer", "timer", "timer",
                                    "tick", "timer",
                                    "tick", "timer", "stop"]
    assert strategy.timers() == [["Minutely", "Hourly", "Daily"], ["Minutely"], ["Minutely"]]
    assert strategy.steps == [(at("2024-01-01 00:00:00"), 5, [Decimal("15")]),
                              (at("2024-01-01 00:01:00"), 6, [Decimal("16")]),
                              (at("2024-01-01 00:02:00"), 7, [Decimal("17")])]
    assert bt.offset == HISTORY + 3
    assert strategy.ctx.time == at("2024-01-01 00:02:00")
    assert strategy.ctx.symbols[Codes.BTC_SWAP].last_price == Decimal("17")


@pytest.mark.parametrize("begin, end, timers", [
    ("2023-12-31 23:59:00", "2024-01-01 00:01:00", [["Minutely"], ["Minutely", "Hourly", "Daily"], ["Minutely"]]),
    ("2024-01-01 00:59:00", "2024-01-01 01:01:00", [["Minutely"], ["Minutely", "Hourly"], ["Minutely"]]),
    ("2024-01-01 00:59:30", "2024-01-01 01:01:30", [["Minutely"], ["Minutely", "Hourly"], ["Minutely"]]),
    ("2024-01-01 23:58:30", "2024-01-02 00:00:59", [["Minutely"], ["Minutely"], ["Minutely", "Hourly", "Daily"]]),
])
def test_timers_follow_local_time_without_instruments(workdir, begin, end, timers):
    strategy, bt = run(codes=(), begin=begin, end=end, history=0)
    assert strategy.timers() == timers
    first = at(begin)
    assert [time for time, _, _ in strategy.steps] == [first + dt.timedelta(minutes=k) for k in range(3)]
    assert bt.offset == 3 and strategy.names()[-1] == "stop"
    # Local midnight at +08:00 is 16:00 UTC.
    daily = [time for (time, _, _), fired in zip(strategy.steps, timers) if "Daily" in fired]
    assert all(time.astimezone(dt.timezone.utc).hour == 16 for time in daily)


def test_relaunch_reaches_further_back_and_keeps_the_state(workdir):
    class BuysOnce(Steps):
        """Buys 0.5 BTC_SWAP at the first tick; the order fills at the next minute's open."""

        def __on_backtest_tick__(self):
            super().__on_backtest_tick__()
            if len(self.steps) == 1 and self.names().count("stop") == 0:
                accepted, _, message = self.ctx.place_order(Codes.BTC_SWAP, Direction.Long, Side.Buy,
                                                            Decimal("0.5"), Decimal("10"))
                assert accepted, message

        def holding(self):
            long = self.ctx.symbols[Codes.BTC_SWAP].position.long
            return long.size.total, long.price, self.ctx.margin.total

    write_candles(workdir, Codes.BTC_SWAP, candles(START, HISTORY + 3, opens=[1.0] * 5 + [2.0, 3.0, 4.0]))
    strategy, bt = run(strategy=BuysOnce([Codes.BTC_SWAP]))
    held = strategy.holding()
    assert held[:2] == (Decimal("0.5"), Decimal("3"))
    # The second launch's history is the current offset, 8: three minutes more than the file has.
    with pytest.raises(RuntimeError, match=r"^数据不完整\. 交易对: BTC_SWAP$"):
        bt.launche()
    assert (bt.offset, strategy.ctx.time) == (8, at("2024-01-01 00:02:00"))

    write_candles(workdir, Codes.BTC_SWAP, candles(START - 3 * MINUTE, HISTORY + 6,
                                                   opens=[1.0] * 8 + [5.0, 6.0, 7.0]))
    strategy.steps.clear()
    bt.launche()
    (_, first), (_, second) = strategy.of("history_candle")
    assert (first.num_rows, second.num_rows) == (8, 11)
    assert second.column(0)[0].value == START - 3 * MINUTE
    assert strategy.prices_at_load == [Decimal("4")]  # the last price of the first launch
    assert strategy.steps == [(at("2024-01-01 00:00:00"), 8, [Decimal("5")]),
                              (at("2024-01-01 00:01:00"), 9, [Decimal("6")]),
                              (at("2024-01-01 00:02:00"), 10, [Decimal("7")])]
    assert bt.offset == 11 and strategy.holding() == held
    assert strategy.names().count("stop") == 2


NESTED = "launche() was called while this backtest is running; call it again after it returns"


class LaunchesInside(Steps):
    """Buys 0.5 BTC_SWAP at the first tick (filled by the next step's matching pass) and calls launche()
    of `target` (its own backtest when None) from its first call of `hook`, keeping the text of the
    RuntimeError that raised unless `catch` is false."""

    def __init__(self, hook, target=None, catch=True):
        super().__init__([Codes.BTC_SWAP])
        self.hook, self.target, self.catch = hook, target, catch
        self.launched = False
        self.errors = []

    def launch_from(self, hook):
        if hook != self.hook or self.launched:
            return
        self.launched = True
        try:
            (self.target or self.bt).launche()
        except RuntimeError as error:
            if not self.catch:
                raise
            self.errors.append(str(error))

    def __on_history_candle__(self, code, batch):
        super().__on_history_candle__(code, batch)
        self.launch_from("history_candle")

    def __on_backtest_tick__(self):
        super().__on_backtest_tick__()
        if len(self.steps) == 1:
            accepted, _, message = self.ctx.place_order(Codes.BTC_SWAP, Direction.Long, Side.Buy,
                                                        Decimal("0.5"), Decimal("10"))
            assert accepted, message
        self.launch_from("tick")

    def __on_position__(self, position):
        super().__on_position__(position)
        self.launch_from("position")

    def holding(self):
        long = self.ctx.symbols[Codes.BTC_SWAP].position.long
        return long.size.total, long.price, self.ctx.margin.total, self.ctx.margin.avail

    def __on_stop__(self):
        super().__on_stop__()
        self.launch_from("stop")


# Loading, the matching pass (a fill), a step's tick and the end of the run.
@pytest.mark.parametrize("hook", ["history_candle", "position", "tick", "stop"])
def test_launch_of_the_running_backtest_from_its_hook_is_refused_and_the_run_goes_on(workdir, hook):
    write_candles(workdir, Codes.BTC_SWAP, candles(START, HISTORY + 3, opens=[1.0] * 5 + [2.0, 3.0, 4.0]))
    plain, _ = run(strategy=LaunchesInside(None))
    strategy, bt = run(strategy=LaunchesInside(hook))
    assert strategy.errors == [NESTED]
    # Nothing of the running launch changed: same hooks, clock, offsets, prices and account as a plain run.
    assert strategy.names() == plain.names() and strategy.steps == plain.steps
    assert strategy.holding() == plain.holding() and strategy.holding()[:2] == (Decimal("0.5"), Decimal("3"))
    assert bt.offset == HISTORY + 3 and strategy.ctx.time == at("2024-01-01 00:02:00")


def test_refused_nested_launch_that_escapes_ends_the_run_and_a_later_launch_works(workdir):
    write_candles(workdir, Codes.BTC_SWAP, candles(START, HISTORY + 3, opens=[1.0] * 5 + [2.0, 3.0, 4.0]))
    strategy = LaunchesInside("tick", catch=False)
    with pytest.raises(RuntimeError) as exc:
        run(strategy=strategy)
    assert str(exc.value) == NESTED
    assert strategy.names().count("tick") == 1 and "stop" not in strategy.names()
    assert strategy.bt.offset == HISTORY
    # The failed launch is over: launching again is allowed and runs the whole period.
    strategy.steps.clear()
    strategy.bt.launche()
    assert [offset for _, offset, _ in strategy.steps] == [5, 6, 7] and strategy.names()[-1] == "stop"


def test_a_hook_may_launch_another_backtest(workdir):
    write_candles(workdir, Codes.BTC_SWAP, candles(START, HISTORY + 3, opens=[1.0] * 5 + [2.0, 3.0, 4.0]))
    plain, _ = run(strategy=LaunchesInside(None))
    inner = Steps([Codes.BTC_SWAP])
    other = backtest(inner, BEGIN, END, [Codes.BTC_SWAP], history_size=HISTORY)
    strategy, bt = run(strategy=LaunchesInside("tick", target=other))
    assert strategy.errors == []
    # The inner run ran whole inside the outer's first tick; the outer run is that of a plain run.
    assert inner.steps == plain.steps and other.offset == HISTORY + 3
    assert strategy.names() == plain.names() and strategy.steps == plain.steps and bt.offset == HISTORY + 3
    assert strategy.holding() == plain.holding()


def test_price_failure_stops_the_step_and_keeps_earlier_prices(workdir):
    nan = float("nan")
    write_candles(workdir, Codes.ETH_SWAP, candles(START, HISTORY + 3, opens=[1.0] * 5 + [3000.0, 3001.0, 3002.0]))
    write_candles(workdir, Codes.BTC_SWAP, candles(START, HISTORY + 3, opens=[1.0] * 5 + [60000.0, nan, 60002.0]))
    strategy = Steps([Codes.ETH_SWAP, Codes.BTC_SWAP])
    with pytest.raises(RuntimeError) as exc:
        run(codes=strategy.codes, strategy=strategy)
    assert str(exc.value) == "开盘价转换失败. 交易对: BTC_SWAP, 开盘价: NaN"
    # The second step failed after its clock was set and ETH_SWAP was priced; nothing after that ran.
    assert strategy.names().count("tick") == 1 and "stop" not in strategy.names()
    assert strategy.bt.offset == HISTORY + 1
    assert strategy.ctx.time == at("2024-01-01 00:01:00")
    assert strategy.prices() == [Decimal("3001"), Decimal("60000")]


def test_hook_exception_ends_the_run_where_it_is(workdir):
    error = ValueError("timer")

    class Failing(Steps):
        def __on_timer__(self, timer):
            super().__on_timer__(timer)
            if str(timer) == "Hourly":
                raise error

    strategy = Failing()
    with pytest.raises(ValueError) as exc:
        run(codes=(), begin="2024-01-01 00:58:00", end="2024-01-01 01:05:00", history=0, strategy=strategy)
    assert exc.value is error
    assert strategy.timers() == [["Minutely"], ["Minutely"], ["Minutely", "Hourly"]]
    assert strategy.bt.offset == 2 and "stop" not in strategy.names()


def test_last_price_is_zero_until_the_first_step(workdir):
    write_candles(workdir, Codes.BTC_SWAP, candles(START, HISTORY + 3))
    strategy = Steps([Codes.BTC_SWAP])
    bt = backtest(strategy, BEGIN, END, strategy.codes, history_size=HISTORY)
    assert str(strategy.prices()[0]) == "0"
    bt.launche()
    assert str(strategy.prices_at_load[0]) == "0"
    assert strategy.steps[0][2] == [Decimal("6")]


def test_each_step_prices_by_the_float_conversion(workdir):
    # The conversion itself is tested against its reference in test_decimal.py; here each step must take
    # its own minute's opening price through it.
    opens = [1.0] * HISTORY + [0.1 + 0.2, 12345.678901234567, 100.0]
    write_candles(workdir, Codes.BTC_SWAP, candles(START, HISTORY + 3, opens=opens))
    strategy, _ = run()
    # Same digits and same scale, not just the same value.
    assert [prices[0].as_tuple() for _, _, prices in strategy.steps] == [
        Decimal(text).as_tuple() for text in ("0.3", "12345.67890123457", "100")
    ]


@pytest.mark.parametrize("price, text", [
    (float("nan"), "NaN"),
    (float("inf"), "inf"),
    (float("-inf"), "-inf"),
    (8e28, "80000000000000000000000000000"),
])
def test_unconvertible_opening_price(workdir, price, text):
    write_candles(workdir, Codes.BTC_SWAP, candles(START, HISTORY + 3, opens=[1.0] * 6 + [price, 1.0]))
    with pytest.raises(RuntimeError) as exc:
        run()
    assert str(exc.value) == f"开盘价转换失败. 交易对: BTC_SWAP, 开盘价: {text}"
