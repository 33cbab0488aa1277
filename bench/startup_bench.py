"""Start-up: the wall and CPU time of fresh interpreters running `python -c pass` (the floor), `import kavo`
and `python -m kavo --help`, best and median of several runs (the machine is shared: the best run is the
least disturbed one, and CPU time does not count waiting).

Run: python bench/startup_bench.py [--runs 15]
"""
from __future__ import annotations

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

CASES = (("python -c pass", ["-c", "pass"]), ("import kavo", ["-c", "import kavo"]),
         ("python -m kavo --help", ["-m", "kavo", "--help"]))


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def measure(args: list[str], runs: int) -> tuple[list[float], list[float]]:
    walls, cpus = [], []
    for _ in range(runs):
        cpu, started = children_cpu(), time.perf_counter()
        subprocess.run([sys.executable, *args], check=True, stdout=subprocess.DEVNULL)
        walls.append(time.perf_counter() - started)
        cpus.append(children_cpu() - cpu)
    return walls, cpus


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=15, help="runs of each command (default 15)")
    args = parser.parse_args()
    print(f"load average {os.getloadavg()[0]:.1f}; {args.runs} runs each, milliseconds", flush=True)
    for label, command in CASES:
        walls, cpus = measure(command, args.runs)
        print(f"{label:24} wall best {min(walls) * 1e3:6.0f}  median {statistics.median(walls) * 1e3:6.0f}   "
              f"CPU best {min(cpus) * 1e3:6.0f}  median {statistics.median(cpus) * 1e3:6.0f}", flush=True)


if __name__ == "__main__":
    main()
