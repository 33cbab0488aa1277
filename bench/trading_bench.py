"""Trading end to end, and what one account refresh costs as a run grows.

1. A launch over 100,000 minutes of 10 swap instruments with a strategy that keeps a few orders resting
   (one far below the price per instrument, refreshed hourly) and trades every few minutes (opens at the
   price, closes a few minutes later), against the same launch with idle hooks and against a pure-Python
   loop making the bare hook calls (the floor any engine with Python hooks pays).
2. The cost of one account refresh with 1, 10, 100 and 395 instruments, each with a held position and
   two resting orders, timed in C++ through the test-only engine probe: the refresh after new last
   prices (every step; it reads every position that holds something or has orders) and the refresh
   after a placement, cancellation or fill (it reads the one position touched).

Run: python bench/trading_bench.py [--minutes 100000] [--repeat 3]
"""

import datetime as dt
import gc
import os
import sys
import time
from decimal import Decimal

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
import run_bench  # noqa: E402
from market import SHANGHAI, write_opens  # noqa: E402

from kavo import Backtest, Codes, Direction, LogLevel, Side, Timer  # noqa: E402

QUIET = (LogLevel.Error, LogLevel.Error)


class Trader(run_bench.Idle):
    """Every 3 minutes one instrument in turn opens a long at the price or closes what it holds; every
    hour each instrument re-places a resting buy 10 % below the price."""

    def __on_inject_context__(self, context):
        self.ctx = context
        self.minute = 0
        self.resting = {}

    def __on_timer__(self, timer):
        ctx = self.ctx
        if timer == Timer.Hourly:
            for code, symbol in ctx.symbols.items():
                old = self.resting.get(code)
                if old is not None:
                    ctx.cancel_order(code, old)
                ok, order, _ = ctx.place_order(code, Direction.Long, Side.Buy, Decimal("0.01"),
                                               (symbol.last_price * Decimal("0.9")).quantize(Decimal("0.01")))
                self.resting[code] = order.id if ok else None
            return
        if timer != Timer.Minutely:
            return
        self.minute += 1
        if self.minute % 3:
            return
        codes = list(ctx.symbols)
        code = codes[(self.minute // 3) % len(codes)]
        symbol = ctx.symbols[code]
        leg = symbol.position.long
        if leg.size.avail > 0:
            ctx.place_order(code, Direction.Long, Side.Sell, leg.size.avail, symbol.last_price)
        elif leg.size.total == 0:
            ctx.place_order(code, Direction.Long, Side.Buy, Decimal("0.01"), symbol.last_price)


def launch_seconds(strategy, names, minutes):
    bt = Backtest(strategy, None, run_bench.BEGIN, run_bench.text(run_bench.end_of(minutes)),
                  run_bench.symbols(names), margin=Decimal(100_000), history_size=0, log_level=QUIET)
    gc.collect()
    started = time.perf_counter()
    bt.launche()
    return time.perf_counter() - started, bt


def refresh_cost(count, reps):
    """ns per refresh after new prices and after an event, with `count` instruments, each holding a
    position and two resting orders."""
    import tempfile

    probe_dir = os.environ.get("KAVO_PROBE_DIR", os.path.join(ROOT, "build", "probes"))
    sys.path.insert(0, probe_dir)
    import _engine_probe

    codes = Codes.members()[:count] if count < 395 else Codes.members()
    begin = dt.datetime(2024, 1, 1, tzinfo=SHANGHAI)
    holder = {}

    class Holder(run_bench.Idle):
        def __on_inject_context__(self, context):
            holder["ctx"] = context

        def __on_backtest_tick__(self):
            ctx = holder["ctx"]
            if holder.setdefault("placed", False):
                return
            holder["placed"] = True
            for code in codes:
                ctx.place_order(code, Direction.Long, Side.Buy, Decimal(1), Decimal(101))  # fills next step
                ctx.place_order(code, Direction.Long, Side.Buy, Decimal(1), Decimal(50))  # rests
                if code.is_swap():
                    ctx.place_order(code, Direction.Short, Side.Sell, Decimal(1), Decimal(150))  # rests
                else:
                    ctx.place_order(code, Direction.Long, Side.Buy, Decimal(1), Decimal(40))  # rests

    with tempfile.TemporaryDirectory() as root:
        for code in codes:
            write_opens(root, code, begin, [100.0, 100.0, 100.0])
        cwd = os.getcwd()
        os.chdir(root)
        try:
            symbols = [(code, Decimal("0.001"), Decimal("0.0005"), Decimal(10 if code.is_swap() else 1))
                       for code in codes]
            bt = Backtest(Holder, None, "2024-01-01 00:00", "2024-01-01 00:02", symbols, cash=Decimal(10**9),
                          margin=Decimal(10**9), history_size=0, log_level=QUIET)
            bt.launche()
        finally:
            os.chdir(cwd)
        ctx = holder["ctx"]
        orders = sum(len(s.position.orders) for s in ctx.symbols.values())
        touched = int(codes[len(codes) // 2])
        return (min(_engine_probe.flush_cost(ctx, reps) for _ in range(3)),
                min(_engine_probe.flush_cost(ctx, reps * 10, touched) for _ in range(3)), orders)


def main(argv=None):
    args, names, folder = run_bench.ten_swaps(__doc__, argv, repeat=3)
    cwd = os.getcwd()
    os.chdir(folder)
    try:
        trading, bt = min((launch_seconds(Trader, names, args.minutes) for _ in range(args.repeat)),
                          key=lambda pair: pair[0])
        idle, _ = min((launch_seconds(run_bench.Idle, names, args.minutes) for _ in range(args.repeat)),
                      key=lambda pair: pair[0])
    finally:
        os.chdir(cwd)
    floor = min(run_bench.python_loop_seconds(args.minutes) for _ in range(args.repeat))
    m = args.minutes
    print(f"trading launch: 10 swaps x {m:,} minutes (best of {args.repeat}, loading included)")
    print(f"  trading strategy   {trading:7.3f} s  {trading / m * 1e9:8,.0f} ns/step  {trading / floor:6.1f}x floor")
    print(f"  idle hooks         {idle:7.3f} s  {idle / m * 1e9:8,.0f} ns/step  {idle / floor:6.1f}x floor")
    print(f"  python hook loop   {floor:7.3f} s  {floor / m * 1e9:8,.0f} ns/step  (floor)")
    print("account refresh: each instrument holds a position and two resting orders")
    for count in (1, 10, 100, 395):
        ns, event_ns, orders = refresh_cost(count, 2000 if count < 100 else 200)
        print(f"  {count:3d} instruments, {orders:3d} open orders  after new prices {ns:10,.0f} ns  "
              f"({ns / (count + orders):4.0f} ns per instrument-or-order)  after an event {event_ns:7,.0f} ns")


if __name__ == "__main__":
    main()
