"""Backtest(...): argument conversion, the construction checks and their order, the hooks it calls, and
what it leaves behind for the garbage collector."""
import collections
import datetime
import gc
import traceback
import weakref
from decimal import Decimal

import pytest

from kavo.__core import Backtest, Codes, Coins, Direction, LogLevel, Side

from hooks_base import BEGIN, BTC, END, ETH, PURR, Recorder, capturing, run_strategy, write_market

UTC8 = datetime.timezone(datetime.timedelta(hours=8))
INFO = (LogLevel.Info, LogLevel.Info)


def construct(strategy=Recorder, params=None, begin=BEGIN, end=END, symbols=(), **kwargs):
    """Backtest with defaults for the five required arguments, all passed by position."""
    return Backtest(strategy, params, begin, end, symbols, **kwargs)


def raises(exc_type, message, **kwargs):
    with pytest.raises(exc_type) as exc:
        construct(**kwargs)
    assert type(exc.value) is exc_type
    assert str(exc.value) == message
    return exc.value


# ---- Defaults and what construction records ----


def test_defaults():
    bt, strategy = run_strategy(symbols=[])
    ctx = strategy.ctx
    assert (ctx.cash.total, ctx.cash.avail, ctx.cash.frozen) == (1000, 1000, 0)
    assert (ctx.margin.total, ctx.margin.avail, ctx.margin.frozen) == (1000, 1000, 0)
    assert ctx.history_size == 5000 and bt.offset == 5000
    assert len(ctx.symbols) == 0


@pytest.mark.parametrize("history_size", [0, 1, 5000, 2**63, 2**64 - 1])
def test_offset_starts_at_history_size(history_size):
    bt, strategy = run_strategy(symbols=[], history_size=history_size)
    assert bt.offset == strategy.ctx.history_size == history_size


def test_history_size_takes_an_index():
    class Size:
        def __index__(self):
            return 7

    assert construct(history_size=Size()).offset == 7
    assert construct(history_size=True).offset == 1


@pytest.mark.parametrize("begin, end, begin_time, end_time", [
    (BEGIN, END, datetime.datetime(2024, 1, 1, 0, 0), datetime.datetime(2024, 1, 1, 0, 2)),
    ("20240301", "2024-03-01 00:00:00.001", datetime.datetime(2024, 3, 1),
     datetime.datetime(2024, 3, 1, 0, 0, 0, 1000)),
    ("2023-12", "2024", datetime.datetime(2023, 12, 1), datetime.datetime(2024, 1, 1)),
])
def test_begin_and_end(begin, end, begin_time, end_time):
    bt, strategy = run_strategy(symbols=[], begin=begin, end=end)
    assert bt.begin == begin_time.replace(tzinfo=UTC8) and bt.end == end_time.replace(tzinfo=UTC8)
    for value in (bt.begin, bt.end, strategy.ctx.time):
        assert value.utcoffset() == datetime.timedelta(hours=8)
    assert strategy.ctx.time == bt.begin


def test_symbols_accept_any_sequence_of_tuples():
    Entry = collections.namedtuple("Entry", "code taker maker lever")
    for symbols in ([BTC, PURR], (BTC, PURR), range(0), collections.deque([BTC]), [Entry(*ETH)]):
        _, strategy = run_strategy(symbols=symbols)
        assert len(strategy.ctx.symbols) == len(symbols)


def test_construction_writes_no_log_and_reads_no_files(tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)  # no data directory here
    construct(symbols=[BTC, PURR])
    assert capfd.readouterr() == ("", "")


# ---- Construction messages ----


@pytest.mark.parametrize("kwargs, message", [
    ({"end": BEGIN}, "开始时间不能大于结束时间: 2024-01-01 00:00:00 +08:00 - 2024-01-01 00:00:00 +08:00"),
    ({"begin": "2024-01-02", "end": "2024-01-01 23:59:59.999"},
     "开始时间不能大于结束时间: 2024-01-02 00:00:00 +08:00 - 2024-01-01 23:59:59.999 +08:00"),
    ({"symbols": [BTC, ETH, BTC]}, "重复交易对: BTC_SWAP"),
    ({"symbols": [PURR, PURR]}, "重复交易对: PURR"),
    ({"symbols": [(Codes.BTC_SWAP, 0, 0, Decimal("2.5"))]}, "杠杆倍数不能有小数. 交易对: BTC_SWAP, 杠杆倍数: 2.5"),
    ({"symbols": [(Codes.BTC_SWAP, 0, 0, Decimal("-0.50"))]},
     "杠杆倍数不能有小数. 交易对: BTC_SWAP, 杠杆倍数: -0.50"),
    ({"symbols": [(Codes.BTC_SWAP, 0, 0, 0.1)]}, "杠杆倍数不能有小数. 交易对: BTC_SWAP, 杠杆倍数: 0.1"),
    ({"symbols": [(Codes.PURR, 0, 0, Decimal("2"))]}, "现货杠杆倍数只能为1. 交易对: PURR, 杠杆倍数: 2"),
    ({"symbols": [(Codes.UPHL, 0, 0, Decimal("10.0"))]}, "现货杠杆倍数只能为1. 交易对: UPHL, 杠杆倍数: 10.0"),
    ({"symbols": [(Codes.PURR, 0, 0, 0)]}, "现货杠杆倍数只能为1. 交易对: PURR, 杠杆倍数: 0"),
    ({"symbols": [(Codes.PURR, 0, 0, Decimal("1.5"))]}, "杠杆倍数不能有小数. 交易对: PURR, 杠杆倍数: 1.5"),
    ({"symbols": [(Codes.BTC_SWAP, 0, 0, 0)]}, "杠杆倍数必须大于0. 交易对: BTC_SWAP, 杠杆倍数: 0"),
    ({"symbols": [(Codes.BTC_SWAP, 0, 0, Decimal("0.000"))]}, "杠杆倍数必须大于0. 交易对: BTC_SWAP, 杠杆倍数: 0.000"),
    ({"symbols": [(Codes.MON_SWAP, 0, 0, -3)]}, "杠杆倍数必须大于0. 交易对: MON_SWAP, 杠杆倍数: -3"),
    ({"symbols": [(Codes.BTC_SWAP, 0, 0, Decimal("-2.5"))]},
     "杠杆倍数不能有小数. 交易对: BTC_SWAP, 杠杆倍数: -2.5"),
    ({"cash": 0, "margin": 0}, "现货资金与合约保证金不能同时为空"),
    ({"cash": Decimal("0.00"), "margin": Decimal("-0")}, "现货资金与合约保证金不能同时为空"),
    ({"cash": -1, "margin": -1}, "现货资金不能小于0"),
    ({"cash": Decimal("-0.01")}, "现货资金不能小于0"),
    ({"cash": 0, "margin": -1}, "合约保证金不能小于0"),
    ({"margin": "-1E-5"}, "合约保证金不能小于0"),
])
def test_construction_messages(kwargs, message):
    raises(RuntimeError, message, **kwargs)


def funds(ctx):
    return ctx.cash.total, ctx.cash.avail, ctx.margin.total, ctx.margin.avail


def entry(code):
    def read(ctx):
        symbol = ctx.symbols[code]
        return symbol.taker, symbol.maker, symbol.position.lever

    return read


@pytest.mark.parametrize("kwargs, read, recorded", [
    ({"cash": 0}, funds, (0, 0, 1000, 1000)),
    ({"margin": 0}, funds, (1000, 1000, 0, 0)),
    ({"cash": 2**200 // 2**110}, funds, (2**90, 2**90, 1000, 1000)),
    ({"symbols": [(Codes.BTC_SWAP, 0, 0, 100)]}, entry(Codes.BTC_SWAP), (0, 0, 100)),
    ({"symbols": [(Codes.BTC_SWAP, 0, 0, Decimal("1E+3"))]}, entry(Codes.BTC_SWAP), (0, 0, 1000)),
    ({"symbols": [(Codes.PURR, 0, 0, Decimal("1.0"))]}, entry(Codes.PURR), (0, 0, 1)),
    ({"symbols": [(Codes.UPHL, 0, 0, Decimal("1.00"))]}, entry(Codes.UPHL), (0, 0, 1)),
    ({"symbols": [(Codes.PURR, -1, -1, 1)]}, entry(Codes.PURR), (-1, -1, 1)),
])
def test_accepted_edges(kwargs, read, recorded):
    _, strategy = run_strategy(**{"symbols": [], **kwargs})
    assert read(strategy.ctx) == recorded


def test_swap_lever_above_the_catalog_maximum_is_kept():
    _, strategy = run_strategy(symbols=[(Codes.BTC_SWAP, 0, 0, 100)])
    assert strategy.ctx.symbols[Codes.BTC_SWAP].position.lever == 100 > Codes.BTC_SWAP.max_lever()


# ---- Order of the checks ----


class MissingCandle:
    def __on_inject_context__(self, ctx): ...
    def __on_inject_backtest__(self, bt): ...
    def __on_init__(self, params): ...
    def __on_stop__(self): ...
    def __on_history_candle__(self, code, batch): ...
    def __on_backtest_tick__(self): ...
    def __on_timer__(self, timer): ...
    def __on_position__(self, leg): ...
    def __on_order__(self, order): ...
    def __on_cash__(self): ...
    def __on_margin__(self): ...


class RaisingInit(Recorder):
    def __init__(self):
        raise LookupError("strategy class")


@pytest.mark.parametrize("kwargs, exc_type, message", [
    # Arguments are converted before the strategy is made, in the order of the parameters.
    ({"strategy": RaisingInit, "symbols": "x"}, TypeError,
     "argument 'symbols': Can't extract `str` to `Vec`"),
    ({"begin": 1, "symbols": "x"}, TypeError,
     "argument 'begin': 'int' object cannot be converted to 'PyString'"),
    ({"cash": "x", "margin": None}, ValueError, "Failed to parse"),
    ({"cash": None, "margin": "x"}, ValueError, "Invalid decimal: unknown character"),
    ({"history_size": -1, "log_level": 1}, OverflowError, "can't convert negative int to unsigned"),
    # The strategy is made and its hooks resolved before the times are parsed.
    ({"strategy": RaisingInit, "begin": "bad"}, LookupError, "strategy class"),
    ({"strategy": MissingCandle, "begin": "bad"}, AttributeError,
     "'MissingCandle' object has no attribute '__on_candle__'"),
    # Times before symbols, symbols before funds, entry by entry.
    ({"begin": "bad", "symbols": [BTC, BTC]}, RuntimeError, "无效时间字符串: bad"),
    ({"end": BEGIN, "symbols": [BTC, BTC]}, RuntimeError,
     "开始时间不能大于结束时间: 2024-01-01 00:00:00 +08:00 - 2024-01-01 00:00:00 +08:00"),
    ({"symbols": [BTC, (Codes.BTC_SWAP, 0, 0, Decimal("2.5"))]}, RuntimeError, "重复交易对: BTC_SWAP"),
    ({"symbols": [(Codes.BTC_SWAP, 0, 0, Decimal("2.5")), BTC, BTC]}, RuntimeError,
     "杠杆倍数不能有小数. 交易对: BTC_SWAP, 杠杆倍数: 2.5"),
    ({"symbols": [BTC, (Codes.PURR, 0, 0, 2), BTC]}, RuntimeError, "现货杠杆倍数只能为1. 交易对: PURR, 杠杆倍数: 2"),
    ({"symbols": [BTC, (Codes.ETH_SWAP, 0, 0, 0)], "cash": 0, "margin": 0}, RuntimeError,
     "杠杆倍数必须大于0. 交易对: ETH_SWAP, 杠杆倍数: 0"),
    ({"cash": -1, "margin": -1}, RuntimeError, "现货资金不能小于0"),
])
def test_order_of_the_checks(kwargs, exc_type, message):
    kwargs = dict(kwargs)
    strategy = kwargs.pop("strategy", Recorder)
    raises(exc_type, message, strategy=strategy, **kwargs)


def test_a_failed_construction_calls_no_hook():
    cls = capturing()
    with pytest.raises(RuntimeError):
        construct(strategy=cls, symbols=[BTC, BTC])
    assert cls.made[0].calls == []


# ---- Conversion errors ----


class Unprintable:
    def __str__(self):
        raise KeyError("no text")


@pytest.mark.parametrize("kwargs, exc_type, message", [
    ({"begin": None}, TypeError, "argument 'begin': 'NoneType' object cannot be converted to 'PyString'"),
    ({"end": b"2024"}, TypeError, "argument 'end': 'bytes' object cannot be converted to 'PyString'"),
    ({"symbols": "BTC_SWAP"}, TypeError, "argument 'symbols': Can't extract `str` to `Vec`"),
    ({"symbols": ""}, TypeError, "argument 'symbols': Can't extract `str` to `Vec`"),
    ({"symbols": 5}, TypeError, None),
    ({"symbols": None}, TypeError, None),
    ({"symbols": {BTC: 1}}, TypeError, None),
    ({"symbols": [[Codes.BTC_SWAP, 0, 0, 1]]}, TypeError, None),
    ({"symbols": [Codes.BTC_SWAP]}, TypeError, None),
    ({"symbols": [(Codes.BTC_SWAP, 0, 0)]}, TypeError,
     "argument 'symbols': expected tuple of length 4, but got tuple of length 3"),
    ({"symbols": [BTC, ()]}, TypeError,
     "argument 'symbols': expected tuple of length 4, but got tuple of length 0"),
    ({"symbols": [(*BTC, 1)]}, TypeError,
     "argument 'symbols': expected tuple of length 4, but got tuple of length 5"),
    ({"symbols": [(214, 0, 0, 1)]}, TypeError,
     "argument 'symbols': 'int' object cannot be converted to 'Codes'"),
    ({"symbols": [("BTC_SWAP", 0, 0, 1)]}, TypeError,
     "argument 'symbols': 'str' object cannot be converted to 'Codes'"),
    ({"symbols": [(Coins.USDC, 0, 0, 1)]}, TypeError,
     "argument 'symbols': 'Coins' object cannot be converted to 'Codes'"),
    ({"symbols": [(Codes.BTC_SWAP, "abc", 0, 1)]}, ValueError, "Failed to parse"),
    ({"symbols": [(Codes.BTC_SWAP, 0, None, 1)]}, ValueError, "Invalid decimal: unknown character"),
    ({"symbols": [(Codes.BTC_SWAP, 0, 0, float("nan"))]}, ValueError, "Failed to parse"),
    ({"symbols": [(Codes.BTC_SWAP, 0, 0, 10**29)]}, ValueError, None),
    ({"symbols": [(Codes.BTC_SWAP, 2**96, 0, 1)]}, ValueError, None),
    ({"symbols": [(Codes.BTC_SWAP, Unprintable(), 0, 1)]}, KeyError, "'no text'"),
    ({"cash": "1.2.3"}, ValueError, "Failed to parse"),
    ({"margin": "1e"}, ValueError, "Failed to parse"),
    ({"cash": "1e-29"}, ValueError, None),
    ({"margin": object()}, ValueError, None),
    ({"history_size": -1}, OverflowError, "can't convert negative int to unsigned"),
    ({"history_size": 2**64}, OverflowError, None),
    ({"history_size": 2**200}, OverflowError, None),
    ({"history_size": 1.0}, TypeError, None),
    ({"history_size": "5000"}, TypeError, None),
    ({"history_size": None}, TypeError, None),
    ({"log_level": LogLevel.Info}, TypeError,
     "argument 'log_level': 'LogLevel' object cannot be converted to 'PyTuple'"),
    ({"log_level": [LogLevel.Info, LogLevel.Info]}, TypeError,
     "argument 'log_level': 'list' object cannot be converted to 'PyTuple'"),
    ({"log_level": (LogLevel.Info,)}, TypeError,
     "argument 'log_level': expected tuple of length 2, but got tuple of length 1"),
    ({"log_level": (LogLevel.Info,) * 3}, TypeError,
     "argument 'log_level': expected tuple of length 2, but got tuple of length 3"),
    ({"log_level": (LogLevel.Info, 2)}, TypeError,
     "argument 'log_level': 'int' object cannot be converted to 'LogLevel'"),
    ({"log_level": ("Info", LogLevel.Info)}, TypeError,
     "argument 'log_level': 'str' object cannot be converted to 'LogLevel'"),
    ({"log_level": (Side.Buy, LogLevel.Info)}, TypeError,
     "argument 'log_level': 'Side' object cannot be converted to 'LogLevel'"),
    ({"log_level": None}, TypeError, None),
])
def test_conversion_errors(kwargs, exc_type, message):
    with pytest.raises(exc_type) as exc:
        construct(**kwargs)
    assert type(exc.value) is exc_type
    if message is not None:
        assert str(exc.value) == message
    name = next(iter(kwargs))
    if exc_type is TypeError:
        assert str(exc.value).startswith(f"argument '{name}': ")


@pytest.mark.parametrize("args, kwargs, names", [
    ((), {}, ["strategy", "params", "begin", "end", "symbols"]),
    ((Recorder, None, BEGIN, END), {}, ["symbols"]),
    ((Recorder,), {"begin": BEGIN, "end": END, "symbols": []}, ["params"]),
    ((Recorder, None, BEGIN, END, [], 1, 1, 5, INFO, 1), {}, []),
    ((Recorder, None, BEGIN, END, []), {"lever": 1}, ["lever"]),
    ((Recorder, None, BEGIN, END, []), {"strategy": Recorder}, ["strategy"]),
    ((Recorder, None, BEGIN, END, [], 1), {"cash": 1}, ["cash"]),
])
def test_binding_errors(args, kwargs, names):
    with pytest.raises(TypeError) as exc:
        Backtest(*args, **kwargs)
    assert str(exc.value).startswith("Backtest() ")
    assert all(f"'{name}'" in str(exc.value) for name in names)


def test_all_arguments_by_keyword_or_position():
    keywords = dict(strategy=Recorder, params=None, begin=BEGIN, end=END, symbols=[BTC], cash=5, margin=6,
                    history_size=7, log_level=(LogLevel.Debug, LogLevel.Error))
    for bt in (Backtest(**keywords), Backtest(*keywords.values())):
        assert bt.offset == 7


@pytest.mark.parametrize("numbers, outcome", [
    # (taker, maker, lever) as recorded, or the error and its text.
    ((2**63, 0, 1), (2**63, 0, 1)),
    ((-2**63, 0, 1), (-2**63, 0, 1)),
    ((0, 0, 2**63), (0, 0, 2**63)),
    ((0, 0, 79228162514264337593543950335), (0, 0, 79228162514264337593543950335)),
    ((10**-28, 0, 1), (Decimal("1E-28"), 0, 1)),
    ((True, 0, 1), (1, 0, 1)),
    ((0, 0, -2**63 - 1), (RuntimeError, "杠杆倍数必须大于0. 交易对: BTC_SWAP, 杠杆倍数: -9223372036854775809")),
    ((1e300, 0, 1), (ValueError, "Invalid decimal: overflow from too many digits")),
    ((float("inf"), 0, 1), (ValueError, "Failed to parse")),
    ((Decimal("sNaN"), 0, 1), (ValueError, "Failed to parse")),
    (([1], 0, 1), (ValueError, "Failed to parse")),
])
def test_odd_numbers_in_entries(numbers, outcome):
    symbols = [(Codes.BTC_SWAP, *numbers)]
    if isinstance(outcome[0], type):
        raises(outcome[0], outcome[1], symbols=symbols)
    else:
        _, strategy = run_strategy(symbols=symbols)
        assert entry(Codes.BTC_SWAP)(strategy.ctx) == outcome


def test_a_sequence_with_a_huge_length_raises_memory_error():
    class Huge:
        def __len__(self):
            return 2**62

        def __getitem__(self, index):
            return BTC

    with pytest.raises(MemoryError):
        construct(symbols=Huge())


def test_errors_from_the_symbols_sequence_pass_unchanged():
    class Failing:
        def __len__(self):
            return 2

        def __getitem__(self, index):
            if index == 1:
                raise IndexError("second entry")
            return BTC

    with pytest.raises(IndexError) as exc:
        construct(symbols=Failing())
    assert str(exc.value) == "second entry"


# ---- Hooks called by construction ----


def test_the_three_construction_hooks_in_order():
    params = object()
    bt, strategy = run_strategy(symbols=[BTC], params=params)
    assert strategy.names() == ["inject_context", "inject_backtest", "init"]
    (_, ctx), (_, injected), (_, received) = strategy.calls
    assert type(ctx).__name__ == "Context" and type(injected) is Backtest
    assert received is params


def test_the_injected_backtest_is_another_object_on_the_same_run():
    bt, strategy = run_strategy(symbols=[])
    injected = strategy.bt
    assert injected is not bt
    for read in (lambda b: b.begin, lambda b: b.end, lambda b: b.offset):
        assert read(injected) == read(bt)
    bt.launche()
    assert injected.offset == bt.offset == 5003


def test_the_context_sees_the_run_state_when_injected():
    seen = {}

    def inject(self, ctx):
        seen.update(time=ctx.time, cash=ctx.cash.total, margin=ctx.margin.avail, history=ctx.history_size,
                    symbols=list(ctx.symbols), lever=ctx.symbols[Codes.ETH_SWAP].position.lever)

    construct(strategy=capturing(__on_inject_context__=inject), symbols=[BTC, ETH], cash=3, margin=4,
              history_size=9)
    assert seen == {"time": datetime.datetime(2024, 1, 1, tzinfo=UTC8), "cash": 3, "margin": 4, "history": 9,
                    "symbols": [Codes.BTC_SWAP, Codes.ETH_SWAP], "lever": 5}


def test_orders_can_be_placed_during_construction():
    def init(self, params):
        self.result = self.ctx.place_order(Codes.BTC_SWAP, Direction.Long, Side.Buy, 1, 100, "x")

    cls = capturing(__on_init__=init)
    construct(strategy=cls, symbols=[BTC])
    strategy = cls.made[0]
    accepted, order, message = strategy.result
    assert (accepted, order.id, message) == (True, "x", None)
    assert strategy.names()[-1] == "order" and strategy.calls[-1][1].id == "x"


def test_a_hook_may_be_a_staticmethod_or_any_callable():
    received = []

    class Static(Recorder):
        __on_init__ = staticmethod(received.append)

        @staticmethod
        def __on_inject_backtest__(bt):
            received.append(bt.offset)

    params = {"k": 1}
    construct(strategy=Static, params=params)
    assert received == [5000, params] and received[1] is params


def test_hooks_return_values_are_ignored():
    cls = capturing(__on_init__=lambda self, params: True, __on_inject_context__=lambda self, ctx: ctx)
    assert construct(strategy=cls).offset == 5000


def test_hooks_are_resolved_once_at_construction():
    cls = capturing()
    bt = construct(strategy=cls)
    strategy = cls.made[0]
    strategy.__on_stop__ = lambda: strategy.calls.append(("replaced", ()))
    cls.__on_backtest_tick__ = None
    bt.launche()
    assert strategy.names().count("tick") == 3
    assert "replaced" not in strategy.names() and strategy.names()[-1] == "stop"


@pytest.mark.parametrize("hook", ["__on_init__", "__on_inject_context__", "__on_stop__", "__on_timer__"])
def test_a_hook_that_is_not_callable_fails_at_its_first_call(hook):
    bt = None
    with pytest.raises(TypeError) as exc:
        bt = construct(strategy=capturing(**{hook: 5}))
        bt.launche()
    assert str(exc.value) == "'int' object is not callable"
    # Only the hooks that construction calls fail there; the others wait for the launch.
    assert (bt is None) == (hook in ("__on_init__", "__on_inject_context__"))


@pytest.mark.parametrize("hook", [
    "__on_inject_context__", "__on_inject_backtest__", "__on_init__", "__on_stop__", "__on_candle__",
    "__on_margin__",
])
def test_a_missing_hook_fails_construction(hook):
    cls = type("Incomplete", (), {name: getattr(Recorder, name) for name in vars(Recorder)
                                  if name.startswith("__on_") and name != hook})
    cls.__init__ = Recorder.__init__
    with pytest.raises(AttributeError) as exc:
        construct(strategy=cls)
    assert str(exc.value) == f"'Incomplete' object has no attribute '{hook}'"


def test_strategy_must_be_callable():
    with pytest.raises(TypeError):
        construct(strategy=5)
    with pytest.raises(AttributeError):
        construct(strategy=lambda: None)


# ---- Strategy exceptions pass unchanged ----


class StrategyError(Exception):
    pass


class Interrupt(BaseException):
    pass


def raise_from(where, exc_type):
    """A capturing strategy whose `where` raises a fresh exc_type, recorded in `raised`."""
    raised = []

    def fail(*args):
        raised.append(exc_type(where))
        raise raised[-1]

    if where == "__init__":
        cls = capturing(__init__=lambda self: fail())
    elif where == "lookup":
        cls = capturing(__on_timer__=property(fail))
    else:
        cls = capturing(**{where: lambda self, arg: fail()})
    return cls, raised


@pytest.mark.parametrize("exc_type", [StrategyError, Interrupt, KeyError])
@pytest.mark.parametrize("where", ["__init__", "lookup", "__on_inject_context__", "__on_inject_backtest__",
                                   "__on_init__"])
def test_strategy_exceptions_propagate_unchanged(where, exc_type):
    cls, raised = raise_from(where, exc_type)
    with pytest.raises(exc_type) as exc:
        construct(strategy=cls)
    assert exc.value is raised[0]
    frames = [frame.name for frame in traceback.extract_tb(exc.value.__traceback__)]
    assert frames[-1] == "fail" and "construct" in frames
    assert exc.value.__context__ is None and exc.value.__cause__ is None


def test_objects_received_before_a_failure_stay_readable():
    def fail(self, params):
        raise StrategyError("late")

    cls = capturing(__on_init__=fail)
    with pytest.raises(StrategyError):
        construct(strategy=cls, symbols=[BTC])
    strategy = cls.made[0]
    assert strategy.bt.offset == 5000 and strategy.ctx.symbols[Codes.BTC_SWAP].position.lever == 10


# ---- Nothing keeps the strategy alive ----


def place(self, params):
    self.ctx.place_order(Codes.BTC_SWAP, Direction.Long, Side.Buy, 1, 100)
    self.ctx.place_order(Codes.PURR, Direction.Long, Side.Buy, 1, 1)
    self.symbol = self.ctx.symbols[Codes.BTC_SWAP]
    self.orders = self.symbol.position.orders


def keep_handles(self, params):
    self.handles = [self.ctx, self.bt, self, self.ctx.symbols.items(), type(self)]


def fail_late(self, params):
    raise StrategyError("late")


@pytest.mark.parametrize("hooks, launch", [
    ({}, False),
    ({}, True),
    ({"__on_init__": place}, False),
    ({"__on_init__": place}, True),
    ({"__on_init__": keep_handles}, True),
    ({"__on_init__": fail_late}, False),
], ids=["plain", "launched", "orders", "orders-launched", "self-references", "failed"])
def test_the_strategy_is_collected_once_everything_is_dropped(hooks, launch, tmp_path, monkeypatch):
    write_market(tmp_path, [Codes.BTC_SWAP, Codes.PURR], history=2)
    monkeypatch.chdir(tmp_path)
    refs = []

    class Tracked(Recorder):  # keeps its ctx and bt on itself
        def __init__(self):
            super().__init__()
            refs.append(weakref.ref(self))

    for name, hook in hooks.items():
        setattr(Tracked, name, hook)
    try:
        bt = construct(strategy=Tracked, symbols=[BTC, PURR], history_size=2)
        if launch:
            bt.launche()
        del bt
    except StrategyError:
        pass
    del Tracked, hooks
    gc.collect()
    assert len(refs) == 1 and refs[0]() is None


def test_the_strategy_and_engine_live_while_the_context_is_held():
    refs = []
    cls = capturing(__init__=lambda self: (Recorder.__init__(self), refs.append(weakref.ref(self)))[0])
    bt = construct(strategy=cls, symbols=[BTC])
    ctx = refs[0]().ctx
    del bt, cls
    gc.collect()
    assert refs[0]() is not None
    accepted, order, _ = ctx.place_order(Codes.BTC_SWAP, Direction.Long, Side.Buy, 1, 1)
    assert accepted and refs[0]().names()[-1] == "order"
    del ctx, order
    gc.collect()
    assert refs[0]() is None
