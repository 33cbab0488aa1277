"""Sweeps: 16 runs of a trading strategy (about 1 s each) serially in this process, on 2 worker processes
and on a local Ray with 2 CPUs, and the peak memory of the 2-process sweep against one run's.

The serial figure is a plain loop of `kavo.run` in this process (candles loaded by each run), which is
what every worker does per set. The sweep
figures are wall times of the whole `kavo.sweep` call: worker start-up, strategy and candle loading
included. Ray's start-up is timed separately (a cluster is normally running already). The machine is shared, so
the load average is printed, and the CPU time of the serial loop against that of the workers shows the
cost of the pool whatever the load. Memory: the
resident set of this process plus its workers, sampled every 20 ms, against a process that ran one run.

Run: python bench/sweep_bench.py [--minutes 40000] [--no-ray]
"""
from __future__ import annotations

import argparse
import datetime as dt
import gc
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time
from decimal import Decimal

import kavo  # noqa: E402
import kavo.data  # noqa: E402
from kavo import Codes, Direction, LogLevel, Side, Timer  # noqa: E402
from kavo._strategy_ref import StrategyRef  # noqa: E402

CODES = (Codes.BTC_SWAP, Codes.ETH_SWAP, Codes.SOL_SWAP, Codes.DOGE_SWAP)
SYMBOLS = [(code, Decimal("0.00045"), Decimal("0.00015"), Decimal(5)) for code in CODES]
BEGIN = "2024-01-01 00:00:00"
HISTORY = 100
GRID = {"every": [2, 3, 4, 5], "hold": [1, 2, 3, 5]}
QUIET = (LogLevel.Error, LogLevel.Error)


class Rotate:
    """Every `every` minutes the next instrument opens a small long at the last price; each position is
    closed `hold` minutes after it opened."""

    def __on_inject_context__(self, ctx):
        self.ctx = ctx

    def __on_inject_backtest__(self, bt): ...

    def __on_init__(self, params):
        self.every, self.hold = params["every"], params["hold"]
        self.minute = 0
        self.opened: dict = {}

    def __on_timer__(self, timer):
        if timer != Timer.Minutely:
            return
        minute, ctx = self.minute, self.ctx
        self.minute += 1
        for code, at in list(self.opened.items()):
            if minute - at >= self.hold:
                price = ctx.symbols[code].last_price
                ctx.place_order(code, Direction.Long, Side.Sell, Decimal("0.001"), price)
                del self.opened[code]
        if minute % self.every == 0:
            code = CODES[(minute // self.every) % len(CODES)]
            if code not in self.opened:
                price = ctx.symbols[code].last_price
                ctx.place_order(code, Direction.Long, Side.Buy, Decimal("0.001"), price)
                self.opened[code] = minute

    def __on_stop__(self): ...
    def __on_history_candle__(self, code, batch): ...
    def __on_candle__(self, *args): ...
    def __on_backtest_tick__(self): ...
    def __on_order__(self, order): ...
    def __on_position__(self, leg): ...
    def __on_cash__(self): ...
    def __on_margin__(self): ...


def end_of(minutes: int) -> str:
    begin = dt.datetime.fromisoformat(BEGIN)
    return (begin + dt.timedelta(minutes=minutes)).strftime("%Y-%m-%d %H:%M:%S")


def make_market(root: str, minutes: int) -> None:
    begin = kavo.data.parse_engine_time(BEGIN)
    for seed, code in enumerate(CODES):
        kavo.data.synth(code, begin, begin + minutes * kavo.data.MINUTE_NS, HISTORY, root, seed=seed)


def run_once(params, end):
    return kavo.run(Rotate, params, BEGIN, end, SYMBOLS, Decimal(0), Decimal(100000), HISTORY, QUIET,
                    progress=False).stats


def autogroup() -> bool:
    try:
        with open("/proc/sys/kernel/sched_autogroup_enabled") as flag:
            return flag.read().strip() == "1"
    except OSError:
        return False


def cpu_seconds(who: int) -> float:
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def rss_mib(pid: int) -> float:
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def children(pid: int) -> list[int]:
    found = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as listing:
                found += [int(child) for child in listing.read().split()]
        except OSError:
            pass
    return found


class PeakSampler(threading.Thread):
    """Largest sum of resident sets of this process and its children seen while running."""

    def __init__(self) -> None:
        super().__init__(daemon=True)
        self.peak = 0.0
        self.stopping = threading.Event()

    def run(self) -> None:
        me = os.getpid()
        while not self.stopping.wait(0.02):
            self.peak = max(self.peak, rss_mib(me) + sum(rss_mib(child) for child in children(me)))

    def __enter__(self) -> PeakSampler:
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stopping.set()
        self.join()


def one_run_peak(root: str, end: str) -> tuple[float, float]:
    """(resident set after imports, high-water mark after one run) of a fresh process, in MiB."""
    code = (f"import os, sys; sys.path.insert(0, {os.path.dirname(__file__)!r}); import sweep_bench as b; "
            f"os.chdir({root!r}); import resource; "
            f"base = b.rss_mib(os.getpid()); b.run_once({{'every': 2, 'hold': 1}}, {end!r}); "
            f"print(base, int(open('/proc/self/status').read().split('VmHWM:')[1].split()[0]) / 1024)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    base, peak = map(float, out.stdout.split())
    return base, peak


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=int, default=40000, help="minutes per run (default 40000)")
    parser.add_argument("--no-ray", action="store_true", help="skip the Ray figure")
    args = parser.parse_args()
    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at start", flush=True)
    if autogroup():
        print("scheduler: autogroup on, so this process and its workers share one session's CPU share: on a "
              "busy machine the wall-time ratio shows that share, the CPU-time estimate the pool's own cost")
    end = end_of(args.minutes)
    params = [{"every": e, "hold": h} for e in GRID["every"] for h in GRID["hold"]]
    strategy = StrategyRef(os.path.abspath(__file__), "Rotate")
    with tempfile.TemporaryDirectory(prefix="kavo-sweep-bench-") as root:
        make_market(root, args.minutes)
        here = os.getcwd()
        os.chdir(root)
        cpu = cpu_seconds(resource.RUSAGE_SELF)
        started = time.perf_counter()
        finals = []
        for one in params:
            finals.append(run_once(one, end)["final_equity"])
            gc.collect()
        serial = time.perf_counter() - started
        serial_cpu = cpu_seconds(resource.RUSAGE_SELF) - cpu
        os.chdir(here)
        print(f"serial: {len(params)} runs of {len(CODES)} swaps x {args.minutes} minutes in {serial:.2f} s "
              f"({serial / len(params):.2f} s per run)", flush=True)

        base, single = one_run_peak(root, end)
        before = rss_mib(os.getpid())
        cpu = cpu_seconds(resource.RUSAGE_CHILDREN)
        with PeakSampler() as sampler:
            started = time.perf_counter()
            table = kavo.sweep(strategy, GRID, BEGIN, end, SYMBOLS, Decimal(0), Decimal(100000), HISTORY,
                               workers=2, data_root=root, progress=False)
            pooled = time.perf_counter() - started
        workers_cpu = cpu_seconds(resource.RUSAGE_CHILDREN) - cpu
        assert table.column("error").null_count == len(params), table.column("error")
        assert table.column("final_equity").to_pylist() == finals
        print(f"2 worker processes: {pooled:.2f} s, {serial / pooled:.2f}x the serial loop "
              f"(goal >= 1.8x, start-up and loading included); "
              f"CPU time: serial {serial_cpu:.2f} s, the 2 workers {workers_cpu:.2f} s "
              f"({workers_cpu / serial_cpu:.2f}x: start-up, imports and transport are the difference); "
              f"on 2 otherwise idle cores that is {2 * serial_cpu / workers_cpu:.2f}x the serial loop")
        print(f"memory: sweep peak {sampler.peak:.0f} MiB (this process {before:.0f} MiB before it, plus the "
              f"workers); one process after one run {single:.0f} MiB (of which {base:.0f} MiB after "
              f"imports): parent + 2 x one run = {before + 2 * single:.0f} MiB, ratio "
              f"{sampler.peak / (before + 2 * single):.2f}", flush=True)

        if not args.no_ray:
            import ray

            started = time.perf_counter()
            ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
            up = time.perf_counter() - started
            try:
                started = time.perf_counter()
                table = kavo.sweep(strategy, GRID, BEGIN, end, SYMBOLS, Decimal(0), Decimal(100000), HISTORY,
                                   backend="ray", data_root=root, progress=False)
                on_ray = time.perf_counter() - started
            finally:
                ray.shutdown()
            assert table.column("error").null_count == len(params), table.column("error")
            assert table.column("final_equity").to_pylist() == finals
            print(f"local Ray, 2 CPUs: {on_ray:.2f} s, {serial / on_ray:.2f}x the serial loop "
                  f"(Ray's own start-up {up:.2f} s not included; {serial / (on_ray + up):.2f}x with it)")
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
