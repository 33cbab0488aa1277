"""What a strategy pays to read the engine's state from Python, against building a Decimal in Python.

1. Reads of unchanged values, timed inside a hook after a short run: `ctx.symbols[code].last_price`
   and its parts (the symbol map, the lookup, the getter on a held symbol), a position, a leg's size
   and the account volumes; each against `Decimal("65432.1")` written in Python, measured in the same
   process and interleaved, best of the repeats.
2. Reads that must build their object: each result is kept (appended to a list), as a strategy that
   stores its prices does, so no earlier object can be handed out again; against keeping
   `Decimal("65432.1")` the same way.

Run: python bench/reads_bench.py [--repeat 5] [--number 100000]
"""

import argparse
import datetime as dt
import gc
import os
import sys
import time
import timeit
from decimal import Decimal

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
import run_bench  # noqa: E402
from market import SHANGHAI, write_opens  # noqa: E402

from kavo import Backtest, Codes, Direction, LogLevel, Side, Timer  # noqa: E402

QUIET = (LogLevel.Error, LogLevel.Error)
BEGIN = dt.datetime(2024, 1, 1, tzinfo=SHANGHAI)
CODE = Codes.BTC_SWAP
FLOOR = 'Decimal("65432.1")'
MINUTES = 10  # the run before the timings: long enough to fill an order
# (label, statement); names: ctx, code, symbols, symbol, position, leg
READS = [
    ("ctx.symbols[code].last_price", "ctx.symbols[code].last_price"),
    ("  ctx.symbols", "ctx.symbols"),
    ("  symbols[code]", "symbols[code]"),
    ("  symbol.last_price (held symbol)", "symbol.last_price"),
    ("symbol.position", "symbol.position"),
    ("position.long.size.total", "position.long.size.total"),
    ("leg.size.avail (held leg)", "leg.size.avail"),
    ("ctx.cash.avail", "ctx.cash.avail"),
    ("ctx.margin.total", "ctx.margin.total"),
    ("ctx.pnl", "ctx.pnl"),
]
KEPT = [
    ("keep(Decimal(\"65432.1\"))", FLOOR),
    ("keep(symbol.last_price)", "symbol.last_price"),
    ("keep(ctx.symbols[code].last_price)", "ctx.symbols[code].last_price"),
    ("keep(leg.size.avail)", "leg.size.avail"),
]


def opens(minutes):
    """A price that moves by 0.1 every minute, one decimal place: 65432.1, 65432.2, ..."""
    return [Decimal(654321 + k) / 10 for k in range(minutes)]


def text(moment):
    return moment.strftime("%Y-%m-%d %H:%M:%S")


class Measure(run_bench.Idle):
    """Holds a long position, then times the reads at the end of the run (`number` reads per timing,
    best of `repeat`) into `figures`."""

    number, repeat, figures = 100_000, 5, {}

    def __on_inject_context__(self, context):
        self.ctx = context

    def __on_timer__(self, timer):
        if timer == Timer.Daily:  # first step: a position to read
            self.ctx.place_order(CODE, Direction.Long, Side.Buy, Decimal("0.5"), Decimal("70000"))

    def __on_stop__(self):
        ctx = self.ctx
        symbols = ctx.symbols
        symbol = symbols[CODE]
        position = symbol.position
        names = dict(Decimal=Decimal, ctx=ctx, code=CODE, symbols=symbols, symbol=symbol, position=position,
                     leg=position.long)
        timers = {label: timeit.Timer(stmt, globals=names) for label, stmt in [(FLOOR, FLOOR), *READS]}
        for label, stmt in KEPT:
            timers[label] = timeit.Timer(f"keep({stmt})", setup="kept = []; keep = kept.append", globals=names)
        best = {label: float("inf") for label in timers}
        for _ in range(self.repeat):  # interleaved, so that a busy moment of the machine hits all alike
            for label, timer in timers.items():
                best[label] = min(best[label], timer.timeit(self.number) / self.number)
        Measure.figures = best


def launch(strategy, minutes):
    end = BEGIN + dt.timedelta(minutes=minutes - 1)
    bt = Backtest(strategy, None, text(BEGIN), text(end),
                  [(CODE, Decimal("0.00045"), Decimal("0.00015"), Decimal(10))],
                  margin=Decimal(1_000_000), history_size=0, log_level=QUIET)
    gc.collect()
    started = time.perf_counter()
    bt.launche()
    return time.perf_counter() - started


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--number", type=int, default=100_000, help="reads per timing")
    parser.add_argument("--workdir", default=os.path.join(ROOT, "build", "bench", "reads"))
    args = parser.parse_args(argv)
    path = os.path.join(args.workdir, str(MINUTES))
    if not os.path.isdir(path):
        write_opens(path, CODE, BEGIN, opens(MINUTES))
    os.chdir(path)

    Measure.number, Measure.repeat = args.number, args.repeat
    launch(Measure, MINUTES)
    floor = Measure.figures[FLOOR]
    print(f"Unchanged values, ns per read (best of {args.repeat} x {args.number:,}), ratio to {FLOOR}:")
    print(f"  {FLOOR:<36} {floor * 1e9:7.1f} ns   1.00x")
    for label, _ in READS:
        seconds = Measure.figures[label]
        print(f"  {label:<36} {seconds * 1e9:7.1f} ns   {seconds / floor:.2f}x")

    kept_floor = Measure.figures[KEPT[0][0]]
    print(f"Reads that build their object (every result kept), ratio to {KEPT[0][0]}:")
    for label, _ in KEPT:
        seconds = Measure.figures[label]
        print(f"  {label:<36} {seconds * 1e9:7.1f} ns   {seconds / kept_floor:.2f}x")

if __name__ == "__main__":
    main()
