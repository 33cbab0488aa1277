"""The worked examples in examples/, each run over two days of generated candles.

Each test checks what its example is about (the grid keeps one resting order per level, the spread
holds opposite legs, the breakout leaves by its take-profit or its stop, the crossover follows its
signal), not only that it runs.
"""
import importlib.util
import os
import pathlib
import statistics
import subprocess
import sys
from decimal import Decimal

import pytest

import kavo
from kavo import Backtest, Codes, Direction, LogLevel, OrderStatus, Side

from kavo.data import parse_engine_time, synth

REPO = pathlib.Path(__file__).resolve().parents[2]

BEGIN, END, HISTORY = "2024-01-01 00:00", "2024-01-03 00:00", 600
QUIET = (LogLevel.Warn, LogLevel.Warn)


@pytest.fixture(scope="module")
def market(tmp_path_factory):
    root = tmp_path_factory.mktemp("examples")
    for code in ("HYPE", "BTC_SWAP", "ETH_SWAP"):
        synth(code, parse_engine_time(BEGIN), parse_engine_time(END), HISTORY, str(root), seed=3)
    return root


def example(module, name):
    spec = importlib.util.spec_from_file_location(module, REPO / "examples" / f"{module}.py")
    loaded = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(loaded)
    return getattr(loaded, name)


def launch(market, strategy, params, symbols, cash=0, margin=10000):
    """Runs `strategy` (a subclass that records what the test needs) and returns its instance."""
    made = []

    class Kept(strategy):
        def __init__(self):
            super().__init__()
            made.append(self)

    here = os.getcwd()
    os.chdir(market)
    try:
        Backtest(Kept, params, BEGIN, END, symbols, cash=Decimal(cash), margin=Decimal(margin),
                 history_size=HISTORY, log_level=QUIET).launche()
    finally:
        os.chdir(here)
    return made[0]


def fees(code, lever):
    return (code, Decimal("0.00045"), Decimal("0.00015"), Decimal(lever))


def test_the_examples_build_on_the_strategy_base_class():
    for module, name in [("spot_grid", "SpotGrid"), ("swap_spread", "SwapSpread"), ("breakout", "Breakout"),
                         ("ma_numpy", "MovingAverageCross")]:
        assert issubclass(example(module, name), kavo.Strategy)


def test_spot_grid_keeps_one_resting_order_per_level(market):
    levels = 6

    class Grid(example("spot_grid", "SpotGrid")):
        buys = 0

        def __on_backtest_tick__(self):
            super().__on_backtest_tick__()
            orders = list(self.ctx.symbols[Codes.HYPE].position.orders.values())
            assert sorted(int(o.remark.split()[1]) for o in orders) == list(range(1, levels + 1))

        def __on_order__(self, order):
            self.buys += order.status == OrderStatus.Complete and order.remark.startswith("buy")
            super().__on_order__(order)

    grid = launch(market, Grid, {"levels": levels, "step": "0.002", "quote": 300},
                  [(Codes.HYPE, Decimal("0.0007"), Decimal("0.0004"), Decimal(1))], cash=10000, margin=0)
    assert grid.round_trips > 0
    # The resting sells sell what the buys brought in after the fee taken in the coin, which leaves
    # only dust below the coin's 0.01 step per buy (selling the ordered size would be refused).
    held = grid.ctx.symbols[Codes.HYPE].position.long.size.total
    selling = sum(o.size for o in grid.ctx.symbols[Codes.HYPE].position.orders.values() if o.side == Side.Sell)
    assert 0 <= held - selling < Decimal("0.01") * grid.buys


def test_swap_spread_holds_opposite_legs_with_leverage(market):
    seen, frozen = set(), []

    class Spread(example("swap_spread", "SwapSpread")):
        def __on_backtest_tick__(self):
            frozen.append(self.ctx.margin.frozen)
            held = []
            for code in (Codes.BTC_SWAP, Codes.ETH_SWAP):
                position = self.ctx.symbols[code].position
                held.append(("long" if position.long.size.total else "") + ("short" if position.short.size.total else ""))
            seen.add(tuple(held))

    spread = launch(market, Spread, {"window": 6, "entry": "1.0", "notional": 3000},
                    [fees(Codes.BTC_SWAP, 5), fees(Codes.ETH_SWAP, 5)])
    assert spread.pairs_opened > 0
    assert {("long", "short"), ("short", "long")} & seen
    assert not {("long", "long"), ("short", "short")} & seen
    # About 3000 of exposure per leg at leverage 5: at most about 600 of margin frozen per leg.
    assert Decimal(1150) < max(frozen) < Decimal(1210)


def test_breakout_leaves_by_take_profit_or_stop_loss(market):
    exits = []

    class Watched(example("breakout", "Breakout")):
        def __on_order__(self, order):
            if order.status == OrderStatus.Complete and order.remark != "entry":
                exits.append((order.remark, order.deal_price, self.entry_price))
            if order.status == OrderStatus.Complete and order.remark == "entry":
                self.entry_price = order.deal_price
            super().__on_order__(order)

    breakout = launch(market, Watched, {"channel": 120, "size": "0.05", "take_profit": "0.004",
                                        "stop_loss": "0.004"}, [fees(Codes.BTC_SWAP, 10)])
    assert {kind for kind, _, _ in exits} == {"take-profit", "stop-loss"}
    for kind, price, entry in exits:
        assert price > entry if kind == "take-profit" else price < entry
    assert sum(breakout.exits.values()) == len(exits)


def test_moving_average_trades_on_finished_minutes_only(market):
    decisions = []

    class Checked(example("ma_numpy", "MovingAverageCross")):
        def __on_history_candle__(self, code, batch):
            super().__on_history_candle__(code, batch)
            self.closes = batch.column("close").to_pylist()

        def __on_backtest_tick__(self):
            flips = self.flips
            super().__on_backtest_tick__()
            if self.flips > flips:
                opening = [o for o in self.ctx.symbols[Codes.BTC_SWAP].position.orders.values()
                           if int(o.side) == int(o.direction)]
                decisions.append((self.bt.offset, opening[0].direction))
            position = self.ctx.symbols[Codes.BTC_SWAP].position
            assert not (position.long.size.total and position.short.size.total)

    cross = launch(market, Checked, {"fast": 20, "slow": 120, "size": "0.05"}, [fees(Codes.BTC_SWAP, 5)])
    assert len(decisions) > 2
    # Recomputed here the slow way: each decision agrees with the averages of the closes before its row.
    for row, direction in decisions:
        fast = statistics.fmean(cross.closes[row - 20:row])
        slow = statistics.fmean(cross.closes[row - 120:row])
        assert direction == (Direction.Long if fast > slow else Direction.Short), row


# ---- From the command line, on data made by the command line ----

CLI_RUNS = [
    ("spot_grid.py:SpotGrid", ["--symbol", "HYPE:0.0007:0.0004:1", "--cash", "10000", "--margin", "0",
                               "--params", "levels=6", "step=0.002", "quote=300"]),
    ("swap_spread.py:SwapSpread", ["--symbol", "BTC_SWAP:0.00045:0.00015:5", "--symbol", "ETH_SWAP:0.00045:0.00015:5",
                                   "--cash", "0", "--margin", "10000", "--params", "window=6", "entry=1.0"]),
    ("breakout.py:Breakout", ["--symbol", "BTC_SWAP:0.00045:0.00015:10", "--cash", "0", "--margin", "10000",
                              "--params", "channel=120", "take_profit=0.004", "stop_loss=0.004"]),
    ("ma_numpy.py:MovingAverageCross", ["--symbol", "BTC_SWAP:0.00045:0.00015:5", "--cash", "0",
                                        "--margin", "10000", "--params", "fast=20", "slow=120"]),
]


@pytest.fixture(scope="module")
def synth_root(tmp_path_factory):
    root = tmp_path_factory.mktemp("synth")
    kavo_cli(["data", "synth", "HYPE", "BTC_SWAP", "ETH_SWAP", "--root", str(root), "--begin", BEGIN,
              "--end", END, "--history", str(HISTORY)])
    return root


def kavo_cli(args):
    done = subprocess.run([sys.executable, "-m", "kavo", *args], capture_output=True, text=True, cwd=REPO)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.parametrize("target, options", CLI_RUNS, ids=[t.split(":")[1] for t, _ in CLI_RUNS])
def test_each_example_runs_from_the_command_line(synth_root, target, options):
    out = kavo_cli(["run", f"examples/{target}", "--begin", BEGIN, "--end", END, "--history", str(HISTORY),
                    "--data-root", str(synth_root), "--quiet", *options])
    stats = dict(line.split(maxsplit=1) for line in out.splitlines() if line.strip() and len(line.split()) >= 2)
    assert int(stats["fills"].replace(",", "")) > 0
