"""What recording a run's results costs: kavo.run against the same launch through Backtest(...).launche().

kavo.run hands the engine the strategy's own hooks except five that note what happened (the inject hooks,
the candle windows, the order events and the fills) and builds the equity curve, the fills and trades
tables and the statistics after the run. Timed here: both launches of the same run, loading included, kavo.run up to
the moment every table and statistic of its result has been read (so that no work can hide behind a
lazy attribute); the idle strategy of run_bench (hooks doing nothing) and the trading strategy
of trading_bench (a trade every 3 minutes, resting orders re-placed hourly), over 10 swaps, and the idle
strategy over one swap (where the engine's own work per step is smallest, so any added cost shows most);
then the progress bar's cost on the idle launch.

Runs alternate between the two ways and the best of --repeat is kept for each. Both the processor time
of the process (all its threads) and the wall-clock time are shown: on a machine shared with other work
the processor time is the steadier measure of what each way costs.

The machine's load average is printed with the figures: on a shared machine the ratios move by a few per
cent from one run to the next. The one-swap idle case is the least steady: most of what kavo.run adds
there is writing the curve's constant columns (three of 800 kB at 100,000 minutes), whose cost depends on
whether the allocator still holds pages freed by the previous run.

Run: python bench/results_bench.py [--minutes 100000] [--repeat 5]
"""

import gc
import os
import statistics
import sys
import time
from decimal import Decimal

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
import run_bench  # noqa: E402
import trading_bench  # noqa: E402

import kavo  # noqa: E402
from kavo import Backtest  # noqa: E402

QUIET = run_bench.QUIET


def arguments(names, minutes):
    return (None, run_bench.BEGIN, run_bench.text(run_bench.end_of(minutes)), run_bench.symbols(names)), {
        "margin": Decimal(100_000), "history_size": 0, "log_level": QUIET}


def clocks():
    return time.process_time(), time.perf_counter()


def since(start):
    cpu, wall = clocks()
    return cpu - start[0], wall - start[1]


def direct(strategy, names, minutes):
    args, kwargs = arguments(names, minutes)
    gc.collect()
    started = clocks()
    Backtest(strategy, *args, **kwargs).launche()
    return since(started)


def through_run(strategy, names, minutes, progress=False):
    args, kwargs = arguments(names, minutes)
    gc.collect()
    stderr = sys.stderr
    if progress:
        sys.stderr = open(os.devnull, "w")  # the bar is drawn in full, just not shown
    try:
        started = clocks()
        result = kavo.run(strategy, *args, **kwargs, progress=progress)
        for part in (result.stats, result.equity, result.fills, result.trades):
            assert part is not None  # every part read inside the timing
        return since(started), result
    finally:
        if progress:
            sys.stderr.close()
            sys.stderr = stderr


def best(timings):
    """The least processor time and the least wall-clock time of several runs."""
    return min(cpu for cpu, _ in timings), min(wall for _, wall in timings)


def main(argv=None):
    args, names, folder = run_bench.ten_swaps(__doc__, argv, repeat=5)
    cases = [("idle, 10 swaps", run_bench.Idle, names, 1.05),
             ("idle, 1 swap", run_bench.Idle, names[:1], 1.05),
             ("trading, 10 swaps", trading_bench.Trader, names, 1.10)]
    m = args.minutes
    cwd = os.getcwd()
    os.chdir(folder)
    try:
        print(f"kavo.run against Backtest(...).launche(): {m:,} minutes, best of {args.repeat}, "
              "loading included, kavo.run with its tables and statistics; processor time, then wall-clock; "
              f"load average {os.getloadavg()[0]:.1f}")
        for label, strategy, codes, goal in cases:
            plain, recorded, fills = [], [], 0
            for _ in range(args.repeat):
                plain.append(direct(strategy, codes, m))
                seconds, result = through_run(strategy, codes, m)
                recorded.append(seconds)
                fills = result.stats["fills"]
            (a, wa), (b, wb) = best(plain), best(recorded)
            print(f"  {label:18s} launche {a:6.3f} s   kavo.run {b:6.3f} s   {b / a:5.3f}x (goal {goal:.2f}x)   "
                  f"wall: {wa:6.3f} s  {wb:6.3f} s  {wb / wa:5.3f}x   {fills:,} fills")
        plain, barred = [], []
        # The bar costs about a millisecond, less than the run-to-run noise of the best of a few: each
        # launch with the bar is paired with one without, and the median of the pairs' differences is shown.
        for _ in range(8 * args.repeat):
            plain.append(through_run(run_bench.Idle, names, m)[0])
            barred.append(through_run(run_bench.Idle, names, m, progress=True)[0])
        (a, wa), (b, wb) = best(plain), best(barred)
        cost = statistics.median(on[0] - off[0] for off, on in zip(plain, barred))
        wall_cost = statistics.median(on[1] - off[1] for off, on in zip(plain, barred))
        print(f"  progress bar (idle, 10 swaps, {len(plain)} pairs): off {a:6.3f} s   on {b:6.3f} s (best)   "
              f"median cost {cost * 1000:+.2f} ms = {cost / a * 100:+4.1f} % (goal under 2 %)   "
              f"wall {wall_cost * 1000:+.2f} ms = {wall_cost / wa * 100:+4.1f} %")
        print(f"  load average at the end {os.getloadavg()[0]:.1f}")
    finally:
        os.chdir(cwd)


if __name__ == "__main__":
    main()
