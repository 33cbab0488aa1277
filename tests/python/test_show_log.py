"""Context.show_log and the log thresholds of a backtest, read off the console of a fresh interpreter.

The console logger is set up by the first launch of a process and writes to file descriptor 1 from its
own thread, so every case that looks at the output runs in a child process. Runs without instruments
need no candle files.
"""
import json
import os
import re
import subprocess
import sys
import textwrap

import pytest

import kavo
from kavo.__core import LogLevel

from hooks_base import run_strategy

TESTS = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(kavo.__file__)))

PRELUDE = f"""\
import json, sys
from decimal import Decimal
sys.path[:0] = [{PACKAGE_ROOT!r}, {TESTS!r}]
from kavo.__core import *
from hooks_base import BEGIN, END, capturing, write_market

unraisable = []
sys.unraisablehook = lambda u: unraisable.append(
    [type(u.exc_value).__name__, str(u.exc_value), type(u.object).__name__])


class Bad:
    def __str__(self):
        raise ValueError("no text")


class NotText:
    def __str__(self):
        return 5


def launch(on_init=None, on_stop=None, symbols=(), **kwargs):
    hooks = {{}}
    if on_init:
        hooks["__on_init__"] = lambda self, params: on_init(self.ctx)
    if on_stop:
        hooks["__on_stop__"] = lambda self: on_stop(self.ctx)
    bt = Backtest(capturing(**hooks), None, BEGIN, END, list(symbols), **kwargs)
    bt.launche()
"""

EPILOGUE = """
sys.stderr.write("\\nRESULT " + json.dumps(unraisable) + "\\n")
"""

# Wall-clock time padded to 27 characters, " [INFO] ", the message with its own line feed, the logger's.
CONSOLE = re.compile(r"(?P<head>(?P<stamp>\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?:\.\d{0,8}[1-9])?) *) \[INFO\] "
                     r"(?P<message>[^\n]*)\n\n")
MESSAGE = re.compile(r"(?P<time>\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (?P<tags>📊[🐺🐲][🔗🔍📝🚨💥]) - (?P<text>.*)")
DONE = re.compile(r"回测完成\. 耗时: \S.*")

STOP_TIME = "2024-01-01 00:02:00"  # the last step of BEGIN..END
TAG = {"Trace": "🔗", "Debug": "🔍", "Info": "📝", "Warn": "🚨", "Error": "💥"}


def run_script(body, cwd):
    code = PRELUDE + textwrap.dedent(body) + EPILOGUE
    out = subprocess.run([sys.executable, "-c", code], cwd=cwd, capture_output=True, timeout=120,
                         env=dict(os.environ, TZ="UTC0"))
    err = out.stderr.decode()
    assert out.returncode == 0, err
    unraisable = json.loads(err.rsplit("\nRESULT ", 1)[1])
    return parse_console(out.stdout.decode()), unraisable


def parse_console(out):
    """(time, tags, text) of every console line, checking the layout of each line on the way."""
    entries, end = [], 0
    for match in CONSOLE.finditer(out):
        assert match.start() == end, out[end:match.start()]
        end = match.end()
        assert len(match["head"]) == max(27, len(match["stamp"]))
        message = MESSAGE.fullmatch(match["message"])
        assert message, match["message"]
        entries.append((message["time"], message["tags"], message["text"]))
    assert end == len(out), out[end:]
    return entries


def strategy_lines(entries):
    return [(time, tags[2], text) for time, tags, text in entries if tags[1] == "🐺"]


def engine_lines(entries):
    return [(time, tags[2], text) for time, tags, text in entries if tags[1] == "🐲"]


# ---- Before the first launch ----


def test_lines_before_the_first_launch_are_dropped(tmp_path):
    entries, _ = run_script("""
        launch(on_init=lambda c: c.show_log(LogLevel.Warn, "first init"))
        launch(on_init=lambda c: c.show_log(LogLevel.Warn, "second init"))
    """, tmp_path)
    assert strategy_lines(entries) == [("2024-01-01 00:00:00", "🚨", "second init")]
    assert [(time, tag) for time, tag, _ in engine_lines(entries)] == [(STOP_TIME, "📝")] * 2
    assert all(DONE.fullmatch(text) for _, _, text in engine_lines(entries))
    assert [tags[1] for _, tags, _ in entries] == ["🐲", "🐺", "🐲"]


# ---- Thresholds ----

ALL_LEVELS = """
def every_level(c):
    for level in LogLevel.members():
        c.show_log(level, str(level))
"""


@pytest.mark.parametrize("log_level, strategy_levels, engine_done", [
    (None, ["Info", "Warn", "Error"], True),
    (("Info", "Info"), ["Info", "Warn", "Error"], True),
    (("Debug", "Error"), ["Error"], True),
    (("Warn", "Trace"), ["Trace", "Debug", "Info", "Warn", "Error"], False),
    (("Error", "Warn"), ["Warn", "Error"], False),
    (("Trace", "Debug"), ["Debug", "Info", "Warn", "Error"], True),
], ids=["default", "info", "debug-error", "warn-trace", "error-warn", "trace-debug"])
def test_thresholds(tmp_path, log_level, strategy_levels, engine_done):
    levels = "" if log_level is None else f", log_level=(LogLevel.{log_level[0]}, LogLevel.{log_level[1]})"
    entries, _ = run_script(ALL_LEVELS + f"""
launch(on_stop=every_level{levels})
""", tmp_path)
    assert strategy_lines(entries) == [(STOP_TIME, TAG[level], level) for level in strategy_levels]
    assert [DONE.fullmatch(text) is not None for _, _, text in engine_lines(entries)] == [True] * engine_done


@pytest.mark.parametrize("log_level, load_lines", [("LogLevel.Debug", 1), ("LogLevel.Info", 0)])
def test_engine_threshold_filters_the_load_lines(tmp_path, log_level, load_lines):
    entries, _ = run_script(f"""
        write_market(".", [Codes.BTC_SWAP], history=1)
        entry = (Codes.BTC_SWAP, 0, 0, 10)
        launch(symbols=[entry], history_size=1, log_level=({log_level}, LogLevel.Error),
               on_stop=lambda c: c.show_log(LogLevel.Warn, "dropped"))
    """, tmp_path)
    lines = engine_lines(entries)
    loads = [line for line in lines if line[2].startswith("加载数据完成. 交易对: BTC_SWAP, 耗时: ")]
    assert [tag for _, tag, _ in loads] == ["🔍"] * load_lines
    assert DONE.fullmatch(lines[-1][2]) and strategy_lines(entries) == []


# ---- Text of a line ----


def test_arguments_are_joined_with_spaces(tmp_path):
    entries, unraisable = run_script("""
        def lines(c):
            c.show_log(LogLevel.Info, "a", 1, 2.5, None)
            c.show_log(LogLevel.Info)
            c.show_log(LogLevel.Info, "")
            c.show_log(LogLevel.Info, "", "")
            c.show_log(LogLevel.Info, Decimal("1.50"), Side.Buy, Codes.BTC_SWAP, (1, "b"), True)
            c.show_log(LogLevel.Info, "买入", "✓")
            c.show_log(level=LogLevel.Warn)
        launch(on_stop=lines)
    """, tmp_path)
    assert strategy_lines(entries) == [
        (STOP_TIME, "📝", "a 1 2.5 None"),
        (STOP_TIME, "📝", ""),
        (STOP_TIME, "📝", ""),
        (STOP_TIME, "📝", " "),
        (STOP_TIME, "📝", "1.50 Buy BTC_SWAP (1, 'b') True"),
        (STOP_TIME, "📝", "买入 ✓"),
        (STOP_TIME, "🚨", ""),
    ]
    assert unraisable == []


def test_an_argument_without_text_is_reported_as_unraisable(tmp_path):
    entries, unraisable = run_script("""
        def lines(c):
            c.show_log(LogLevel.Debug, Bad())  # below the threshold: not even converted
            c.show_log(LogLevel.Info, "x", Bad(), "y")
            c.show_log(LogLevel.Warn, NotText())
            c.show_log(LogLevel.Error, "z", "\\ud800")  # text that has no UTF-8 form
        launch(on_stop=lines)
    """, tmp_path)
    lines = strategy_lines(entries)
    assert lines[:2] == [
        (STOP_TIME, "📝", "x <unprintable Bad object> y"),
        (STOP_TIME, "🚨", "<unprintable NotText object>"),
    ]
    assert len(lines) == 3 and lines[2][2].startswith("z ")
    assert unraisable[:2] == [["ValueError", "no text", "Bad"],
                              ["TypeError", "__str__ returned non-string (type int)", "NotText"]]


def test_a_line_carries_the_clock_of_its_moment(tmp_path):
    entries, _ = run_script("""
        def tick(self):
            self.ctx.show_log(LogLevel.Info, "tick")
        cls = capturing(__on_backtest_tick__=tick)
        bt = Backtest(cls, None, "2024-02-29 23:58:30", "2024-03-01 00:00:30", [])
        bt.launche()
    """, tmp_path)
    assert [time for time, _, _ in strategy_lines(entries)] == [
        "2024-02-29 23:58:30", "2024-02-29 23:59:30", "2024-03-01 00:00:30"]


# ---- Arguments ----


@pytest.fixture(scope="module")
def ctx():
    return run_strategy(symbols=[])[1].ctx


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "show_log() missing 1 required argument: 'level'"),
    (("x",), {}, "argument 'level': 'str' object cannot be converted to 'LogLevel'"),
    ((2, "x"), {}, "argument 'level': 'int' object cannot be converted to 'LogLevel'"),
    ((None,), {}, "argument 'level': 'NoneType' object cannot be converted to 'LogLevel'"),
    ((), {"level": 2}, "argument 'level': 'int' object cannot be converted to 'LogLevel'"),
    ((), {"level": (LogLevel.Info,)}, "argument 'level': 'tuple' object cannot be converted to 'LogLevel'"),
    ((LogLevel.Info,), {"level": LogLevel.Info}, None),
    ((LogLevel.Info, "x"), {"sep": ","}, None),
])
def test_level_argument_errors(ctx, args, kwargs, message):
    with pytest.raises(TypeError) as exc:
        ctx.show_log(*args, **kwargs)
    if message is not None:
        assert str(exc.value) == message


def test_show_log_returns_none(ctx):
    assert ctx.show_log(LogLevel.Debug, "below") is None
    assert ctx.show_log(level=LogLevel.Error) is None
