"""Importing a year of one-minute candles (525,600 rows) from an exchange-style kline CSV: headerless,
twelve columns, millisecond UTC epochs, as the exchanges publish them. Plain, gzip and zip sources.

Time: wall clock of kavo.data.import_files in a fresh interpreter (read, convert, check, merge, write
zstd), best of --repeat, with the CPU time of the process beside it (the wall clock of a shared
machine includes the other processes' turns). Memory: the high-water mark of the resident set (getrusage ru_maxrss) after
the import less the mark before it, against the bytes of the output columns (six float64 and one
bit-packed bool per row). A ten-row import runs first, so that the fixed cost of the first use of
Arrow's readers in a process (thread pools, allocator arenas) is printed apart from what the data
costs; both are shown. pandas, when installed, is imported before the marks are taken: pyarrow imports
it at its first conversion of a Python value whatever the caller does (about 35 MiB).

Source files are generated once into build/bench and reused.

Run: python bench/data_import_bench.py [--rows 525600] [--repeat 3]
"""
from __future__ import annotations

import argparse
import gzip
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "bench")
START_MS = 1704067200000  # 2024-01-01 00:00 UTC

CHILD = r"""
import json, os, resource, sys, time
import kavo.data
try:  # pyarrow imports pandas, when installed, at its first conversion of a Python value
    import pandas
except ImportError:
    pass
path, root, small = sys.argv[1], sys.argv[2], sys.argv[3]
cold = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
kavo.data.import_files("ETH_SWAP", [small], root)  # first use: thread pools, allocator arenas
warm = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
started, cpu = time.perf_counter(), time.process_time()
result = kavo.data.import_files("BTC_SWAP", [path], root)
seconds, cpu = time.perf_counter() - started, time.process_time() - cpu
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"seconds": seconds, "cpu": cpu, "kib": peak - warm, "first_use_kib": warm - cold, "rows": result.rows}))
"""


def make_csv(path: str, rows: int) -> None:
    rng = random.Random(1)
    price = 42000.0
    with open(path, "w") as out:
        for row in range(rows):
            t = START_MS + row * 60_000
            close = round(price * (1 + rng.gauss(0, 0.0008)), 2)
            high = round(max(price, close) * (1 + abs(rng.gauss(0, 0.0003))), 2)
            low = round(min(price, close) * (1 - abs(rng.gauss(0, 0.0003))), 2)
            volume = round(rng.lognormvariate(2, 0.7), 5)
            out.write(f"{t},{price:.2f},{high:.2f},{low:.2f},{close:.2f},{volume},{t + 59_999},"
                      f"{volume * close:.4f},{rng.randint(100, 5000)},{volume / 2:.5f},{volume * close / 2:.4f},0\n")
            price = close


def sources(rows: int) -> dict[str, str]:
    os.makedirs(WORK, exist_ok=True)
    plain = os.path.join(WORK, f"klines-{rows}.csv")
    if not os.path.exists(plain):
        make_csv(plain, rows)
    packed = plain + ".gz"
    if not os.path.exists(packed):
        with open(plain, "rb") as src, gzip.open(packed, "wb", compresslevel=6) as dst:
            shutil.copyfileobj(src, dst)
    zipped = plain[:-4] + ".zip"
    if not os.path.exists(zipped):
        with zipfile.ZipFile(zipped, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.write(plain, os.path.basename(plain))
    return {"csv": plain, "csv.gz": packed, "zip": zipped}


def run_once(path: str) -> dict[str, float]:
    with tempfile.TemporaryDirectory() as root:
        small = os.path.join(root, "small.csv")
        make_csv(small, 10)
        out = subprocess.run([sys.executable, "-c", CHILD, path, root, small], check=True, capture_output=True,
                             text=True)
    return json.loads(out.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=525_600)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    column_bytes = args.rows * 6 * 8 + (args.rows + 7) // 8
    print(f"{args.rows} rows; output columns {column_bytes / 2**20:.1f} MiB; load average "
          f"{os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")
    for label, path in sources(args.rows).items():
        runs = [run_once(path) for _ in range(args.repeat)]
        best = min(run["seconds"] for run in runs)
        cpu = min(run["cpu"] for run in runs)
        memory = max(run["kib"] for run in runs) * 1024
        first_use = max(run["first_use_kib"] for run in runs) * 1024
        print(f"{label:7} {os.path.getsize(path) / 2**20:6.1f} MiB source: {best:.3f} s (goal < 1.5 s; CPU {cpu:.3f} s), "
              f"peak memory +{memory / 2**20:.1f} MiB = {memory / column_bytes:.2f}x the output columns "
              f"(goal < 3x); first use of the readers +{first_use / 2**20:.1f} MiB once per process, "
              f"{(memory + first_use) / column_bytes:.2f}x with it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
