"""Console logger throughput: lines per second through the queue to /dev/null.

Each figure comes from a fresh interpreter whose stdout is /dev/null; the clock runs from the first
submission to the return of drain(), so every line has been formatted and written. Baselines:
a synchronous write(2) per line (what a logger without a queue costs the producer) and Python's
own buffered sys.stdout.write of the same text.

    KAVO_PROBE_DIR=build/probes python bench/logger_bench.py [lines]
"""

import json
import os
import subprocess
import sys
import textwrap

PRELUDE = """\
import json, os, sys, time
sys.path.insert(0, os.environ["KAVO_PROBE_DIR"])
import _logger_probe as log
MESSAGE = "2024-01-01 00:00:00 \\U0001F4CA\\U0001F43A\\U0001F4DD - buy signal BTC_SWAP 65000.0\\n"
"""

CASES = {
    "logger, Python producer": """
        log.setup()
        start = time.perf_counter()
        for _ in range(LINES):
            log.submit(MESSAGE)
        log.drain()
    """,
    "logger, native producer": """
        log.setup()
        start = time.perf_counter()
        log.submit_from_threads(1, LINES)
        log.drain()
    """,
    "logger, 4 native producers": """
        log.setup()
        start = time.perf_counter()
        log.submit_from_threads(4, LINES // 4)
        log.drain()
    """,
    "write(2) per line": """
        line = ("2025-03-04 10:11:12.345678  [INFO] " + MESSAGE + "\\n").encode()
        start = time.perf_counter()
        for _ in range(LINES):
            os.write(1, line)
    """,
    "sys.stdout.write, buffered": """
        line = "2025-03-04 10:11:12.345678  [INFO] " + MESSAGE + "\\n"
        start = time.perf_counter()
        for _ in range(LINES):
            sys.stdout.write(line)
        sys.stdout.flush()
    """,
}


def measure(probe_dir, body, lines):
    code = PRELUDE + f"LINES = {lines}\n" + textwrap.dedent(body) + \
        "\nsys.stderr.write(json.dumps(time.perf_counter() - start))\n"
    env = dict(os.environ, KAVO_PROBE_DIR=probe_dir, TZ="UTC0")
    with open(os.devnull, "wb") as devnull:
        done = subprocess.run([sys.executable, "-c", code], env=env, stdout=devnull,
                              stderr=subprocess.PIPE, check=True, timeout=600)
    return json.loads(done.stderr)


def main():
    lines = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    probe_dir = os.path.abspath(os.environ.get("KAVO_PROBE_DIR", "build/probes"))
    rates = {}
    for name, body in CASES.items():
        seconds = min(measure(probe_dir, body, lines) for _ in range(3))
        rates[name] = lines / seconds
    reference = rates["write(2) per line"]
    print(f"{lines} lines to /dev/null, best of 3")
    for name, rate in rates.items():
        print(f"  {name:<28} {rate / 1e6:6.2f} M lines/s   x{rate / reference:5.2f} vs write(2) per line")


if __name__ == "__main__":
    main()
