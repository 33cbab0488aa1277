"""Strategies and a small market for the sweep tests. Worker processes import this module by name (process
backend) or load it by path (command line, Ray), so it holds no pytest fixtures."""
import os
import signal
import sys
import time
import weakref
from decimal import Decimal

import kavo
from kavo import Codes, Direction, LogLevel, Side, Timer

PATH = os.path.abspath(__file__)
BEGIN, END, HISTORY = "2024-01-01 00:00:00", "2024-01-01 04:00:00", 30
BTC = (Codes.BTC_SWAP, Decimal("0.00045"), Decimal("0.00015"), Decimal("10"))
QUIET = (LogLevel.Error, LogLevel.Error)


def make_market(root):
    """Writes four hours of BTC swap candles after half an hour of history under root/data."""
    import kavo.data

    kavo.data.synth(Codes.BTC_SWAP, kavo.data.parse_engine_time(BEGIN), kavo.data.parse_engine_time(END),
                    HISTORY, str(root), seed=3)
    return str(root)


def serial_stats(root, params, strategy=None):
    """The stats of one run in this process, the reference for every sweep."""
    here = os.getcwd()
    os.chdir(root)
    try:
        return kavo.run(strategy or Trader, params, BEGIN, END, [BTC], Decimal(0), Decimal(1000), HISTORY, QUIET,
                   progress=False).stats
    finally:
        os.chdir(here)


class Hooks:
    def __on_inject_context__(self, ctx):
        self.ctx = ctx

    def __on_inject_backtest__(self, bt):
        self.bt = bt

    def __on_init__(self, params):
        self.params = params

    def __on_stop__(self): ...
    def __on_history_candle__(self, code, batch): ...
    def __on_candle__(self, *args): ...
    def __on_backtest_tick__(self): ...
    def __on_timer__(self, timer): ...
    def __on_order__(self, order): ...
    def __on_position__(self, leg): ...
    def __on_cash__(self): ...
    def __on_margin__(self): ...


class Trader(Hooks):
    """Every `every` minutes opens a BTC swap position of `size` (or `sizes[Codes.BTC_SWAP]`) in `direction` ("long"/"short") at the last
    price, closing it `hold` minutes later. Faults on request at minute `at` (counted from the first step):
    `fail` raises, `exit` ends the process with that status, `kill` sends it SIGKILL (as the out-of-memory
    killer does). `marker`: a directory that gets a file named after the worker's pid at init; `pause`:
    seconds slept per step."""

    def __on_init__(self, params):
        self.params = params
        self.minute = 0
        self.open_at = None
        self.direction = Direction.Short if params.get("direction") == "short" else Direction.Long
        if params.get("marker"):
            with open(os.path.join(params["marker"], str(os.getpid())), "w"):
                pass

    def __on_timer__(self, timer):
        if timer != Timer.Minutely:
            return
        params, minute = self.params, self.minute
        self.minute += 1
        if params.get("pause"):
            time.sleep(float(params["pause"]))
        if minute == params.get("at", 0):
            if params.get("fail"):
                raise ValueError(f"failing at minute {minute}")
            if params.get("exit"):
                os._exit(params["exit"])
            if params.get("kill"):
                os.kill(os.getpid(), signal.SIGKILL)
        price = self.ctx.symbols[Codes.BTC_SWAP].last_price
        size = Decimal(str(params.get("sizes", {}).get(Codes.BTC_SWAP, params.get("size", "0.01"))))
        opening = Side.Buy if self.direction == Direction.Long else Side.Sell
        closing = Side.Sell if opening == Side.Buy else Side.Buy
        if self.open_at is None and minute % params.get("every", 10) == 0:
            self.ctx.place_order(Codes.BTC_SWAP, self.direction, opening, size, price)
            self.open_at = minute
        elif self.open_at is not None and minute - self.open_at >= params.get("hold", 3):
            self.ctx.place_order(Codes.BTC_SWAP, self.direction, closing, size, price)
            self.open_at = None


class Alone(Trader):
    """Fails a run that starts while an earlier run's strategy is still alive in the process."""

    alive = weakref.WeakSet()

    def __on_init__(self, params):
        if len(self.alive):
            raise RuntimeError(f"{len(self.alive)} earlier strategy instance(s) still alive")
        self.alive.add(self)
        super().__on_init__(params)


class Whereabouts(Hooks):
    """Fails every run with where its worker came from: "<parent pid> <threads of the parent> <whether pandas
    was imported before the run> <$KAVO_SWEEP_MARK>" (pyarrow imports pandas during a process's first run,
    so a worker that has it at its first run's start inherited it)."""

    def __on_init__(self, params):
        parent = os.getppid()
        raise RuntimeError(f"{parent} {len(os.listdir(f'/proc/{parent}/task'))} {'pandas' in sys.modules} "
                           f"{os.environ.get('KAVO_SWEEP_MARK')}")
