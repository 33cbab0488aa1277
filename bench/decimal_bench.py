"""Decimal kernels: nanoseconds per operation on typical trading values.

The engine's figures are measured inside C++ by the test probe (no Python call overhead); Python's
decimal module is timed with timeit on pre-built operands, which includes the interpreter's dispatch
of the operator, so the ratio shows what a Python-side implementation would cost per operation.

Run: KAVO_PROBE_DIR=<build dir>/probes python bench/decimal_bench.py [--iterations N]
"""

import argparse
import decimal
import importlib
import os
import sys
import timeit
from decimal import Decimal

# (label, operation, a, b)
CASES = [
    ("price + price", "add", "65432.1", "65431.9"),
    ("fee sum", "add", "0.98148150", "1.234567890"),
    ("balance - cost", "sub", "1000", "649.90"),
    ("price x fee rate", "mul", "65432.1", "0.015"),
    ("size x price", "mul", "0.01", "64990"),
    ("value x rate, scale 20", "mul", "12345.678901234567", "0.00035"),
    ("105 x 1 / 10", "div", "105", "10"),
    ("margin / lever", "div", "649.9", "10"),
    ("cost / size", "div", "1299.80", "0.02"),
    ("1 / 3, 28 places", "div", "1", "3"),
    ("average price, 28 places", "div", "650.0001", "0.0300001"),
    ("compare", "compare", "65432.1", "65432.10"),
]

PYTHON_OPS = {
    "add": "a + b",
    "sub": "a - b",
    "mul": "a * b",
    "div": "a / b",
    "compare": "a < b",
}


def load_probe():
    directory = os.environ.get("KAVO_PROBE_DIR")
    if not directory:
        sys.exit("set KAVO_PROBE_DIR to the build directory's probes/ folder")
    sys.path.insert(0, os.path.abspath(directory))
    return importlib.import_module("_decimal_probe")


def python_ns(op, a, b, iterations):
    # Python's default context has 28 significant digits, the engine 28 places: close enough for
    # timing; results are not compared here (tests/python/test_decimal.py does that).
    timer = timeit.Timer(PYTHON_OPS[op], globals={"a": Decimal(a), "b": Decimal(b)})
    return min(timer.repeat(repeat=3, number=iterations)) / iterations * 1e9


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=2_000_000)
    args = parser.parse_args()
    probe = load_probe()
    decimal.setcontext(decimal.Context())

    print(f"{'case':<28} {'op':<8} {'engine ns':>10} {'python ns':>10} {'ratio':>7}")
    for label, op, a, b in CASES:
        engine = min(probe.bench(op, a, b, args.iterations) for _ in range(3))
        python = python_ns(op, a, b, args.iterations // 4)
        print(f"{label:<28} {op:<8} {engine:>10.2f} {python:>10.2f} {python / engine:>6.1f}x")

    print()
    for label, op, text in [("parse '65432.1'", "parse", "65432.1"),
                            ("float 65432.1 -> decimal", "from_price", "65432.1"),
                            ("float 0.1 -> decimal", "from_price", "0.1"),
                            ("to_string '981.4815'", "to_string", "981.4815")]:
        engine = min(probe.bench(op, text, "0", args.iterations) for _ in range(3))
        print(f"{label:<28} {op:<10} {engine:>8.2f} ns")


if __name__ == "__main__":
    main()
