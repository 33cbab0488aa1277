"""The run loop end to end: a launch over 100,000 minutes of 10 swap instruments with a strategy whose
hooks do nothing, against a pure-Python loop making the same hook calls, and the memory a launch needs
while it loads the candles.

Timing. The engine's launch includes loading; a second launch over the same files but two minutes
measures the load alone, and the difference is the stepping: per step it prices 10 instruments,
refreshes the account, runs the matching pass and calls the tick hook and the timers. The Python loop
makes the same hook calls per step (tick, Minutely, Hourly at minute 0, Daily at local midnight) and
nothing else, so the ratio shows what the engine's market work costs on top of the bare calls.

Memory. Each case runs in a fresh interpreter: the high-water mark of its resident set
(getrusage ru_maxrss) after the launch, less the mark after the imports, against the decompressed size
of the candle columns that the run keeps (rows x 7 columns: six float64 and one bit-packed bool). The
mark holds costs paid once per process whatever the data (the code of the reader and decompressors paged
in, pyarrow's allocator set up by the hand-over of the first window); the same launch over files of
FIXED_MINUTES minutes in the same layout shows them, and the peak less them is what the candles cost.

Candle files are generated once into build/bench (seeded random walks) and reused.

Run: python bench/run_bench.py [--minutes 100000] [--instruments 10] [--repeat 3]
"""

import argparse
import datetime as dt
import gc
import json
import os
import subprocess
import sys
import time
from decimal import Decimal

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

import kavo.data  # noqa: E402
from kavo import Backtest, Codes, LogLevel, Timer  # noqa: E402

BEGIN = "2024-01-01 00:00:00"
SWAPS = ["BTC_SWAP", "ETH_SWAP", "SOL_SWAP", "BNB_SWAP", "XRP_SWAP", "DOGE_SWAP", "ADA_SWAP", "AVAX_SWAP",
         "LINK_SWAP", "DOT_SWAP", "LTC_SWAP", "SUI_SWAP", "ARB_SWAP", "OP_SWAP", "HYPE_SWAP"]
QUIET = (LogLevel.Error, LogLevel.Error)
# (label, compression, rows per record batch)
FIXED_MINUTES = 100
LAYOUTS = [("uncompressed, one batch", "none", None), ("zstd, one batch", "zstd", None),
           ("lz4, batches of 10,000 rows", "lz4", 10_000)]


class Idle:
    """Every hook, each doing nothing."""

    def __on_inject_context__(self, context): pass
    def __on_inject_backtest__(self, backtest): pass
    def __on_init__(self, params): pass
    def __on_stop__(self): pass
    def __on_history_candle__(self, code, batch): pass
    def __on_candle__(self, *args): pass
    def __on_backtest_tick__(self): pass
    def __on_timer__(self, timer): pass
    def __on_position__(self, position): pass
    def __on_order__(self, order): pass
    def __on_cash__(self): pass
    def __on_margin__(self): pass


def end_of(minutes):
    return kavo.data.parse_engine_time(BEGIN) + (minutes - 1) * kavo.data.MINUTE_NS


def text(ns):
    return dt.datetime.fromtimestamp(ns // 10**9, dt.timezone(dt.timedelta(hours=8))).strftime("%Y-%m-%d %H:%M:%S")


def ten_swaps(description, argv, repeat):
    """The command line of a benchmark that runs the first ten swaps over these candle files (--minutes,
    --repeat, --workdir), read, and the candle files made if missing: (arguments, swap names, folder)."""
    parser = argparse.ArgumentParser(description=description.split("\n\n")[0])
    parser.add_argument("--minutes", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=repeat)
    parser.add_argument("--workdir", default=os.path.join(ROOT, "build", "bench"))
    args = parser.parse_args(argv)
    names = SWAPS[:10]
    folder = os.path.join(args.workdir, f"{args.minutes}-zstd-one")
    prepare(folder, names, args.minutes, "zstd", None)
    return args, names, folder


def prepare(workdir, names, minutes, compression, batch_rows):
    """Candle files for the run under `workdir`; made only when missing."""
    start = kavo.data.parse_engine_time(BEGIN)
    for name in names:
        code = getattr(Codes, name)
        path = kavo.data.candle_path(code, workdir)
        if not os.path.exists(path):
            table = kavo.data.candle_table(code.code(), start, minutes, seed=1)
            kavo.data.write_table(path, table, compression, batch_rows)


def symbols(names):
    return [(getattr(Codes, name), Decimal("0.00045"), Decimal("0.00015"), Decimal(10)) for name in names]


def launch_seconds(names, minutes):
    bt = Backtest(Idle, None, BEGIN, text(end_of(minutes)), symbols(names), history_size=0, log_level=QUIET)
    gc.collect()
    started = time.perf_counter()
    bt.launche()
    return time.perf_counter() - started


def python_loop_seconds(minutes):
    """The hook calls of `minutes` steps from BEGIN, made by a plain Python loop."""
    strategy = Idle()
    tick, timer = strategy.__on_backtest_tick__, strategy.__on_timer__
    minutely, hourly, daily = Timer.Minutely, Timer.Hourly, Timer.Daily
    local_minute = 0  # BEGIN is local midnight
    gc.collect()
    started = time.perf_counter()
    for _ in range(minutes):
        tick()
        timer(minutely)
        if local_minute % 60 == 0:
            timer(hourly)
            if local_minute == 0:
                timer(daily)
        local_minute = (local_minute + 1) % 1440
    return time.perf_counter() - started


MEMORY_CHILD = """
import json, resource, sys
sys.path.insert(0, sys.argv[1])
import run_bench
names, minutes = json.loads(sys.argv[2]), int(sys.argv[3])
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
run_bench.launch_seconds(names, minutes)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"base_kib": base, "peak_kib": peak}))
"""


def memory_kib(workdir, names, minutes):
    out = subprocess.run([sys.executable, "-c", MEMORY_CHILD, os.path.dirname(os.path.abspath(__file__)),
                          json.dumps(names), str(minutes)], cwd=workdir, check=True, capture_output=True, text=True)
    figures = json.loads(out.stdout.strip().splitlines()[-1])
    return figures["peak_kib"] - figures["base_kib"]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=int, default=100_000)
    parser.add_argument("--instruments", type=int, default=10, choices=range(1, len(SWAPS) + 1))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workdir", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--prepare-only", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    names = SWAPS[: args.instruments]
    minutes = args.minutes

    def folder(compression, batch_rows):
        return os.path.join(args.workdir, f"{minutes}-{compression}-{batch_rows or 'one'}")

    def small_batches(batch_rows):  # as many batches as the full files have
        return batch_rows and max(1, batch_rows * FIXED_MINUTES // minutes)

    def small_folder(compression, batch_rows):
        return os.path.join(args.workdir, f"{FIXED_MINUTES}-{compression}-{small_batches(batch_rows) or 'one'}")

    if args.prepare_only:
        for _, compression, batch_rows in LAYOUTS:
            prepare(folder(compression, batch_rows), names, minutes, compression, batch_rows)
            prepare(small_folder(compression, batch_rows), names, FIXED_MINUTES, compression,
                    small_batches(batch_rows))
        return
    # A child inherits its parent's resident-set high-water mark through fork and exec, so this process
    # stays small until the memory cases have run: the files are generated in a child of their own.
    subprocess.run([sys.executable, os.path.abspath(__file__), "--prepare-only", "--minutes", str(minutes),
                    "--instruments", str(args.instruments), "--workdir", args.workdir], check=True)
    candle_bytes = len(names) * minutes * (6 * 8 + 1 / 8)
    memory = [(label, memory_kib(folder(compression, batch_rows), names, minutes) * 1024)
              for label, compression, batch_rows in LAYOUTS]
    fixed = [memory_kib(small_folder(compression, batch_rows), names, FIXED_MINUTES) * 1024
             for _, compression, batch_rows in LAYOUTS]

    os.chdir(folder("zstd", None))
    total = min(launch_seconds(names, minutes) for _ in range(args.repeat))
    load = min(launch_seconds(names, 2) for _ in range(args.repeat))
    python = min(python_loop_seconds(minutes) for _ in range(args.repeat))
    stepping = total - load
    print(f"launch: {len(names)} swaps x {minutes:,} minutes, idle hooks, zstd files (best of {args.repeat})")
    print(f"  launche() total        {total:8.3f} s")
    print(f"  loading (2-minute run) {load:8.3f} s")
    print(f"  stepping               {stepping:8.3f} s   {stepping / minutes * 1e9:9,.0f} ns/step")
    print(f"  python hook loop       {python:8.3f} s   {python / minutes * 1e9:9,.0f} ns/step")
    print(f"  stepping / python loop {stepping / python:8.2f}x")

    print(f"memory: resident-set high-water mark of a launch over the imports' mark; "
          f"candle data {candle_bytes / 2**20:.1f} MiB")
    for (label, peak), once in zip(memory, fixed):
        print(f"  {label:28s} peak +{peak / 2**20:7.1f} MiB   {peak / candle_bytes:5.2f}x the candle data   "
              f"(+{once / 2**20:4.1f} MiB with {FIXED_MINUTES}-minute files: {(peak - once) / candle_bytes:5.2f}x beyond)")


if __name__ == "__main__":
    main()
