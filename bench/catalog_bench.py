"""The engine at catalog scale: how the cost of a step grows with the number of instruments.

1. idle: every hook empty; 1, 10, 100 and 395 instruments (spot and swap). Stepping time in
   instrument-minutes per second, and per step against a pure-Python loop making the same hook calls
   (the floor).
2. per-minute strategy: at every minute read each instrument's last price, keep its 20- and 60-minute
   moving averages, and on a crossing cancel the instrument's open order and place a limit order at the
   last price (buy on the way up with nothing held, sell what is held on the way down). Cost per
   instrument-minute at 10, 100 and 395 instruments, and its ratio to the cost at 10.
3. event-heavy: every instrument holds a position and two resting orders; every minute each instrument
   cancels one resting order and places it again. Time per cancellation and per placement as seen from
   Python, at 10, 100 and 395 instruments.

Times are the launching thread's CPU time (time.thread_time), which other work on a shared machine
disturbs far less than wall time does. Stepping time is taken from the last __on_history_candle__ call of a launch (loading is over) to its
__on_stop__ call (the last step is done), so neither loading nor the strategy's own timing is in it.

Candle files (uncompressed, seeded random walks) are generated once into build/bench/catalog-<minutes>.

Run: python bench/catalog_bench.py [--minutes 10000] [--repeat 3]
"""

import argparse
import gc
import os
import sys
import time
from collections import deque
from decimal import Decimal

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import run_bench  # noqa: E402

import kavo.data  # noqa: E402
from kavo import Backtest, Codes, Direction, Side, Timer  # noqa: E402

COUNTS = (1, 10, 100, 395)
FUNDS = Decimal(10**12)


def instruments(count):
    """`count` instruments spread over the catalog, spot and swap alike."""
    members = Codes.members()
    if count >= len(members):
        return list(members)
    step = len(members) / count
    return [members[int(i * step)] for i in range(count)]


def prepare(workdir, codes, minutes):
    start = kavo.data.parse_engine_time(run_bench.BEGIN)
    for code in codes:
        path = kavo.data.candle_path(code, workdir)
        if not os.path.exists(path):
            kavo.data.write_table(path, kavo.data.candle_table(code.code(), start, minutes, seed=1), "none")


def launch_seconds(strategy, codes, minutes):
    symbols = [(code, Decimal("0.00045"), Decimal("0.00015"), Decimal(10 if code.is_swap() else 1))
               for code in codes]
    bt = Backtest(strategy, None, run_bench.BEGIN, run_bench.text(run_bench.end_of(minutes)), symbols,
                  cash=FUNDS, margin=FUNDS, history_size=0, log_level=run_bench.QUIET)
    gc.collect()
    started = time.perf_counter()
    bt.launche()
    return time.perf_counter() - started


def stepping_seconds(strategy, codes, minutes, repeat):
    """Best stepping time of `repeat` launches over `minutes`: loading done to the last step done."""
    marks = {}

    class Timed(strategy):
        def __on_history_candle__(self, code, batch):
            marks["loaded"] = time.thread_time()

        def __on_stop__(self):
            marks["stopped"] = time.thread_time()

    best = float("inf")
    for _ in range(repeat):
        launch_seconds(Timed, codes, minutes)
        best = min(best, marks["stopped"] - marks["loaded"])
    return best


def python_loop_seconds(minutes):
    """CPU time of the hook calls of `minutes` steps made by a plain Python loop."""
    started = time.thread_time()
    run_bench.python_loop_seconds(minutes)
    return time.thread_time() - started


class Crossing(run_bench.Idle):
    """Moving-average crossings on every instrument, read at every minute."""

    def __on_inject_context__(self, context):
        self.ctx = context
        self.codes = None

    def __on_timer__(self, timer):
        if timer != Timer.Minutely:
            return
        ctx = self.ctx
        symbols = ctx.symbols
        if self.codes is None:
            self.codes = list(symbols)
            # per instrument: recent prices, sum of the last 20, sum of the last 60, above, open order id
            self.state = {code: [deque(), Decimal(0), Decimal(0), None, None] for code in self.codes}
        for code in self.codes:
            last = symbols[code].last_price
            state = self.state[code]
            window = state[0]
            window.append(last)
            state[1] += last
            state[2] += last
            if len(window) > 20:
                state[1] -= window[-21]
            if len(window) > 60:
                state[2] -= window.popleft()
            if len(window) < 60:
                continue
            above = state[1] * 3 > state[2]  # 20-minute average above the 60-minute one
            if above == state[3]:
                continue
            crossed = state[3] is not None
            state[3] = above
            if not crossed:
                continue
            if state[4] is not None:
                ctx.cancel_order(code, state[4])  # refused when it has filled meanwhile
                state[4] = None
            leg = symbols[code].position.long.size
            if above and leg.total == 0:
                ok, order, _ = ctx.place_order(code, Direction.Long, Side.Buy, Decimal(1), last)
            elif not above and leg.avail > 0:
                ok, order, _ = ctx.place_order(code, Direction.Long, Side.Sell, leg.avail, last)
            else:
                continue
            if ok:
                state[4] = order.id


class Churn(run_bench.Idle):
    """Each instrument holds a position and two resting orders, and re-places one of them every minute."""

    def __on_inject_context__(self, context):
        self.ctx = context
        self.minute = 0
        self.resting = {}
        self.cancel_seconds = self.place_seconds = 0.0
        self.cancels = self.places = 0

    def __on_backtest_tick__(self):
        ctx = self.ctx
        self.minute += 1
        if self.minute == 1:
            for code, symbol in ctx.symbols.items():
                last = symbol.last_price
                ctx.place_order(code, Direction.Long, Side.Buy, Decimal(1), last * 2)  # fills next minute
                far = ((Direction.Short, Side.Sell, last * 3) if code.is_swap()
                       else (Direction.Long, Side.Buy, last * Decimal("0.25")))
                self.resting[code] = [
                    ctx.place_order(code, Direction.Long, Side.Buy, Decimal(1), last * Decimal("0.5"))[1],
                    ctx.place_order(code, *far[:2], Decimal(1), far[2])[1]]
            return
        if self.minute < 3:
            return
        which = self.minute % 2
        orders = [(code, pair[which]) for code, pair in self.resting.items()]
        started = time.thread_time()
        for code, order in orders:
            ctx.cancel_order(code, order.id)
        middle = time.thread_time()
        for code, order in orders:
            ok, placed, _ = ctx.place_order(code, order.direction, order.side, order.size, order.price)
            self.resting[code][which] = placed
        self.cancel_seconds += middle - started
        self.place_seconds += time.thread_time() - middle
        self.cancels += len(orders)
        self.places += len(orders)


def churn(codes, minutes, repeat):
    best = None
    for _ in range(repeat):
        holder = {}

        class Measured(Churn):
            def __on_stop__(self):
                holder["figures"] = (self.cancel_seconds / self.cancels, self.place_seconds / self.places)

        launch_seconds(Measured, codes, minutes)
        figures = holder["figures"]
        best = figures if best is None else (min(best[0], figures[0]), min(best[1], figures[1]))
    return best


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workdir", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--only", choices=["idle", "strategy", "events"], action="append")
    args = parser.parse_args(argv)
    minutes = args.minutes
    only = set(args.only or ["idle", "strategy", "events"])
    folder = os.path.join(args.workdir, f"catalog-{minutes}")
    prepare(folder, instruments(len(Codes.members())), minutes)
    cwd = os.getcwd()
    os.chdir(folder)
    try:
        if "idle" in only:
            loops = max(minutes, 200_000)  # long enough to time well whatever the run's length
            floor = min(python_loop_seconds(loops) for _ in range(args.repeat)) / loops
            print(f"idle hooks, {minutes:,} minutes (best of {args.repeat}); python hook loop "
                  f"{floor * 1e9:,.0f} ns/step")
            for count in COUNTS:
                step = stepping_seconds(run_bench.Idle, instruments(count), minutes, args.repeat) / minutes
                print(f"  {count:3d} instruments  {step * 1e9:9,.0f} ns/step  "
                      f"{count / step / 1e6:7.1f} M instrument-minutes/s  {step / floor:6.2f}x python loop")
        if "strategy" in only:
            print(f"per-minute strategy, {minutes:,} minutes (best of {args.repeat})")
            base = None
            for count in COUNTS[1:]:
                cost = stepping_seconds(Crossing, instruments(count), minutes, args.repeat) / minutes / count
                base = base or cost
                print(f"  {count:3d} instruments  {cost * 1e9:7,.0f} ns per instrument-minute  "
                      f"{cost / base:5.2f}x the cost at {COUNTS[1]}")
        if "events" in only:
            event_minutes = min(minutes, 200)
            print(f"event-heavy: a position and two resting orders each, one re-placed per instrument and minute, "
                  f"{event_minutes} minutes (best of {args.repeat})")
            base = None
            for count in COUNTS[1:]:
                cancel, place = churn(instruments(count), event_minutes, args.repeat)
                base = base or place
                print(f"  {count:3d} instruments  cancel {cancel * 1e9:7,.0f} ns  place {place * 1e9:7,.0f} ns  "
                      f"placement {place / base:5.2f}x the cost at {COUNTS[1]}")
    finally:
        os.chdir(cwd)


if __name__ == "__main__":
    main()
