"""Three ways for a strategy to compute a moving-average signal, the figures quoted in the guide's
performance tips.

One swap, a fast and a slow simple moving average of the closes, and a crossover test every minute;
no orders, so the figures are the strategy's own work on top of the engine's stepping:

- getters: each step reads `last_price` through the context and keeps running sums (Decimal).
- slices: each step slices the zero-copy window up to the current row and averages it with
  pyarrow.compute (the tempting way to use the window).
- numpy: `__on_history_candle__` computes both averages over the whole window once with numpy
  (cumulative sums, shifted so that the signal at a row uses finished minutes only); each step reads
  one boolean by row.

The three strategies must agree on the number of crossovers, so each is checked against the others
before the timings are printed. Candle files are generated once into build/bench-signals.

Run: python bench/signals_bench.py [--minutes 50000] [--repeat 3]
"""

import argparse
import collections
import datetime as dt
import os
import sys
import time
from decimal import Decimal

import numpy as np
import pyarrow.compute as pc

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))

import kavo.data  # noqa: E402
import run_bench  # noqa: E402
from kavo import Backtest, Codes, LogLevel  # noqa: E402

BEGIN = "2024-01-01 00:00:00"
FAST, SLOW = 20, 120
HISTORY = SLOW
QUIET = (LogLevel.Error, LogLevel.Error)


class Base(run_bench.Idle):
    """Every hook; the tick hook is what the three variants replace."""

    def __init__(self):
        self.crossings = 0
        self.above = None

    def __on_inject_context__(self, context): self.ctx = context
    def __on_inject_backtest__(self, backtest): self.bt = backtest

    def note(self, above):
        if self.above is not None and above != self.above:
            self.crossings += 1
        self.above = above


class Getters(Base):
    """Running sums over the opens read each step from Symbol.last_price."""

    def __init__(self):
        super().__init__()
        self.prices = collections.deque()
        self.fast_sum = self.slow_sum = Decimal(0)

    def __on_backtest_tick__(self):
        price = self.ctx.symbols[Codes.BTC_SWAP].last_price
        self.prices.append(price)
        self.fast_sum += price
        self.slow_sum += price
        if len(self.prices) > FAST:
            self.fast_sum -= self.prices[-FAST - 1]
        if len(self.prices) > SLOW:
            self.slow_sum -= self.prices.popleft()
        if len(self.prices) == SLOW:
            self.note(self.fast_sum / FAST > self.slow_sum / SLOW)


class Slices(Base):
    """Per step: a slice of the window ending at the current row, averaged with pyarrow.compute."""

    def __on_history_candle__(self, code, batch):
        self.opens = batch.column("open")

    def __on_backtest_tick__(self):
        row = self.bt.offset
        if row + 1 < SLOW + HISTORY:
            return
        fast = pc.mean(self.opens.slice(row + 1 - FAST, FAST)).as_py()
        slow = pc.mean(self.opens.slice(row + 1 - SLOW, SLOW)).as_py()
        self.note(fast > slow)


class Numpy(Base):
    """Both averages for every row at once; the tick reads one precomputed boolean."""

    def __on_history_candle__(self, code, batch):
        opens = batch.column("open").to_numpy()           # zero copy
        sums = np.concatenate(([0.0], np.cumsum(opens)))
        rows = np.arange(len(opens))
        fast = (sums[rows + 1] - sums[np.maximum(rows + 1 - FAST, 0)]) / FAST
        slow = (sums[rows + 1] - sums[np.maximum(rows + 1 - SLOW, 0)]) / SLOW
        self.above_at = (fast > slow).tolist()             # Python bools: the fastest to read by index
        self.first = SLOW + HISTORY - 1

    def __on_backtest_tick__(self):
        row = self.bt.offset
        if row >= self.first:
            self.note(self.above_at[row])


def run(strategy, end):
    instance = {}

    class Bound(strategy):
        def __on_inject_context__(self, context):
            instance["self"] = self
            super().__on_inject_context__(context)

    bt = Backtest(Bound, None, BEGIN, end, [(Codes.BTC_SWAP, Decimal("0.0005"), Decimal("0.0002"), Decimal(10))],
                  cash=Decimal(0), margin=Decimal(1000), history_size=HISTORY, log_level=QUIET)
    started = time.perf_counter()
    bt.launche()
    return time.perf_counter() - started, instance["self"].crossings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=int, default=50_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    data_root = os.path.join(ROOT, "build", "bench-signals", str(args.minutes))  # one data set per length
    os.makedirs(data_root, exist_ok=True)
    os.chdir(data_root)
    # The last step, as a UTC+8 wall-clock string: BEGIN plus minutes - 1.
    end = (dt.datetime.fromisoformat(BEGIN) + dt.timedelta(minutes=args.minutes - 1)).strftime("%Y-%m-%d %H:%M:%S")
    if not os.path.exists(os.path.join("data", "swap", "BTC_USDC_USDC.feather")):
        kavo.data.synth("BTC_SWAP", kavo.data.parse_engine_time(BEGIN), kavo.data.parse_engine_time(end),
                        HISTORY, ".", seed=11, compression="none")

    # Round robin, so that a burst of load on the shared machine hits every variant alike.
    variants = {"idle hooks (the engine alone)": Base, "getters + running Decimal sums": Getters,
                "per-step window slices + pc.mean": Slices, "numpy once, read by row": Numpy}
    best = {label: float("inf") for label in variants}
    crossings = {}
    for _ in range(args.repeat):
        for label, strategy in variants.items():
            seconds, crossings[label] = run(strategy, end)
            best[label] = min(best[label], seconds)
    del crossings["idle hooks (the engine alone)"]
    if len(set(crossings.values())) != 1:
        sys.exit(f"the variants disagree on the crossovers: {crossings}")

    fastest = best["numpy once, read by row"]
    print(f"{args.minutes} one-minute steps, one swap, SMA {FAST}/{SLOW} crossover "
          f"({next(iter(crossings.values()))} crossings), launch time, best of {args.repeat}")
    for label, seconds in best.items():
        print(f"  {label:34s} {seconds:7.3f} s  {seconds / args.minutes * 1e9:7.0f} ns/step  "
              f"{seconds / fastest:5.1f}x numpy")


if __name__ == "__main__":
    main()
