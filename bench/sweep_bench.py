"""Sweeps: 16 runs of a trading strategy (about 1 s each) serially in this process, on 2 worker processes
and on a local Ray with 2 CPUs, and the peak memory of a 2-process sweep against one run's.

The serial figure is a plain loop of `kavo.run` in this process (candles loaded by each run), which is
what every worker does per set. The sweep figures are wall times of the whole `kavo.sweep` call: the first
includes starting the fork server the workers come from, the workers' start, strategy and candle loading;
the second shows a later sweep of the same process, the server already running. Ray's start-up is timed
separately (a cluster is normally running already). The machine is shared, so the load average is printed,
and the CPU time of the serial loop against that of the sweep's processes (sampled from /proc every 50 ms)
shows the cost of the pool whatever the load. Memory, measured on a separate 4-set sweep so as not to slow
the timed ones: the proportional sets of this process, the fork server and its workers, sampled every
20 ms, against a process that ran one run.

Run: python bench/sweep_bench.py [--minutes 56000] [--no-ray] [--spawn]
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


def mib(path: str, key: str) -> float:
    """A "Key:  N kB" line of a /proc file, in MiB (0 when the process is gone)."""
    try:
        with open(path) as lines:
            for line in lines:
                if line.startswith(key):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def rss_mib(pid: int) -> float:
    return mib(f"/proc/{pid}/status", "VmRSS:")


def pss_mib(pid: int) -> float:
    """Proportional set: a page shared by n processes counts 1/n in each (workers share the fork server's
    pages until they write to them)."""
    return mib(f"/proc/{pid}/smaps_rollup", "Pss:")


def process_cpu(pid: int) -> float:
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime


def descendants(pid: int) -> list[int]:
    """Children, grandchildren...: sweep workers are children of the fork server, itself a child of this."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            tids = os.listdir(f"/proc/{parent}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{parent}/task/{tid}/children") as listing:
                    kids = [int(child) for child in listing.read().split()]
            except OSError:
                continue
            found += kids
            todo += kids
    return found


class Sampler(threading.Thread):
    """Every `every` seconds while running: the CPU time each descendant process has used so far (its last
    value kept once it is gone) and, with `memory`, the largest sum of proportional sets of this process
    and its descendants."""

    def __init__(self, every: float, memory: bool = False) -> None:
        super().__init__(daemon=True)
        self.every, self.memory = every, memory
        self.cpu: dict[int, float] = {}
        self.base: dict[int, float] = {}
        self.role: dict[int, str] = {}
        self.peak = 0.0
        self.stopping = threading.Event()

    def sample(self) -> None:
        me = os.getpid()
        below = descendants(me)
        for pid in below:
            self.cpu[pid] = max(self.cpu.get(pid, 0.0), process_cpu(pid))
            if pid not in self.role:
                self.role[pid] = role(pid)
        if self.memory:
            self.peak = max(self.peak, pss_mib(me) + sum(pss_mib(pid) for pid in below))

    def run(self) -> None:
        while not self.stopping.wait(self.every):
            self.sample()

    def __enter__(self) -> Sampler:
        for pid in descendants(os.getpid()):  # processes from before (a running fork server) count from now
            self.base[pid] = process_cpu(pid)
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stopping.set()
        self.join()
        self.sample()

    def used(self, who: str | None = None) -> list[float]:
        """CPU seconds of each process seen (of one role), from when sampling began."""
        return [used - self.base.get(pid, 0.0) for pid, used in self.cpu.items()
                if who is None or self.role.get(pid) == who]

    def critical(self) -> float:
        """CPU seconds on the longest path on cores that do nothing else: the fork server's start (if it
        started now), then the busiest worker."""
        return sum(self.used("server")) + max(self.used("worker"))


def role(pid: int) -> str:
    """"server" (the fork server), "tracker" (multiprocessing's resource tracker) or "worker" (a forked
    worker's command line is its server's)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            command = cmdline.read()
        with open(f"/proc/{pid}/stat") as stat:
            parent = int(stat.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return "gone"
    if b"resource_tracker" in command:
        return "tracker"
    return "server" if b"forkserver" in command and parent == os.getpid() else "worker"


def one_run_peak(root: str, end: str) -> tuple[float, float]:
    """(resident set after imports, high-water mark after one run) of a fresh process, in MiB."""
    code = (f"import os, sys; sys.path.insert(0, {os.path.dirname(__file__)!r}); import sweep_bench as b; "
            f"os.chdir({root!r}); import resource; "
            f"base = b.rss_mib(os.getpid()); b.run_once({{'every': 2, 'hold': 1}}, {end!r}); "
            f"print(base, b.mib('/proc/self/status', 'VmHWM:'))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    base, peak = map(float, out.stdout.split())
    return base, peak


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=int, default=56000, help="minutes per run (default 56000: about 1 s a run here)")
    parser.add_argument("--no-ray", action="store_true", help="skip the Ray figure")
    parser.add_argument("--spawn", action="store_true",
                        help="workers as fresh interpreters, as where the fork server cannot be used")
    args = parser.parse_args()
    if args.spawn:
        from kavo import _pool

        _pool._fork_server_usable = False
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

        def timed() -> tuple[float, float, float]:
            with Sampler(0.05) as sampler:
                started = time.perf_counter()
                table = kavo.sweep(strategy, GRID, BEGIN, end, SYMBOLS, Decimal(0), Decimal(100000), HISTORY,
                                   workers=2, data_root=root, progress=False)
                seconds = time.perf_counter() - started
            assert table.column("error").null_count == len(params), table.column("error")
            assert table.column("final_equity").to_pylist() == finals
            return seconds, sum(sampler.used()), sampler.critical()

        pooled, pooled_cpu, pooled_path = timed()
        print(f"2 worker processes: {pooled:.2f} s, {serial / pooled:.2f}x the serial loop "
              f"(goal >= 1.8x; the fork server's start, the workers' and loading included); "
              f"CPU time: serial {serial_cpu:.2f} s, the sweep's processes {pooled_cpu:.2f} s "
              f"({pooled_cpu / serial_cpu:.2f}x: start-up, imports and transport are the difference); "
              f"on 2 otherwise idle cores: the server's start and the busiest worker take {pooled_path:.2f} s of "
              f"CPU, {serial_cpu / pooled_path:.2f}x the serial loop's", flush=True)
        again, again_cpu, again_path = timed()
        print(f"again (a later sweep of the same process{'' if args.spawn else ', the fork server running'}): "
              f"{again:.2f} s, {serial / again:.2f}x; CPU time {again_cpu:.2f} s ({again_cpu / serial_cpu:.2f}x), "
              f"busiest worker {again_path:.2f} s, {serial_cpu / again_path:.2f}x", flush=True)

        base, single = one_run_peak(root, end)
        before = pss_mib(os.getpid())
        with Sampler(0.02, memory=True) as sampler:  # apart from the timed sweeps, which it would slow
            kavo.sweep(strategy, {"every": [2, 3], "hold": [1, 2]}, BEGIN, end, SYMBOLS, Decimal(0),
                       Decimal(100000), HISTORY, workers=2, data_root=root, progress=False)
        print(f"memory: sweep peak {sampler.peak:.0f} MiB (proportional sets of this process, {before:.0f} MiB "
              f"before it, the fork server and the workers); one process after one run {single:.0f} MiB "
              f"resident (of which {base:.0f} MiB after imports): parent + 2 x one run = "
              f"{before + 2 * single:.0f} MiB, ratio {sampler.peak / (before + 2 * single):.2f}", flush=True)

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
