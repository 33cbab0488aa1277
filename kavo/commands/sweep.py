"""`kavo sweep`: a parameter sweep of a strategy file; prints the best rows and writes every row."""
from __future__ import annotations

import argparse
import math
import os
import sys
import tempfile
from decimal import Decimal
from typing import Any

import pyarrow as pa

from kavo import _strategy_ref
from kavo.cli import JobError, UsageError, require_results_layer
from kavo.commands import _args
from kavo.sweep import BACKENDS

EXAMPLE = ("example: python -m kavo sweep strategies/ma.py:MaCross --begin 2024-01-01 --end 2024-02-01 "
           "--symbol BTC_SWAP:0.00045:0.00015:10 --grid fast=10,20,30 --grid slow=60,120 --out results.csv")
# Shown beside the parameters in the printed table; --out gets every statistic.
SUMMARY = ("return_pct", "sharpe", "max_drawdown_pct", "trades", "final_equity")


def add_parser(sub: Any) -> None:
    parser = sub.add_parser("sweep", help="run a strategy over a grid of parameters", epilog=EXAMPLE,
                            description="Run a strategy once per parameter set of a grid, on every core or "
                                        "on a Ray cluster; print the best rows and write them all.")
    _args.add_run_arguments(parser)
    parser.add_argument("--grid", action="append", required=True, metavar="NAME=V1,V2,...",
                        help="a parameter and the values to try (or NAME=[JSON list]); repeat for more: "
                             "every combination runs; --params gives the parameters not swept")
    parser.add_argument("--sample", metavar="N", help="run a random N of the combinations (seeded)")
    parser.add_argument("--seed", default="0", help="seed of --sample (default 0)")
    parser.add_argument("--workers", metavar="N", help="worker processes (default: one per core)")
    parser.add_argument("--backend", choices=BACKENDS, default="process",
                        help="process: this machine's cores; ray: a Ray cluster (pip install 'kavo[ray]')")
    parser.add_argument("--ray-address", metavar="ADDR", help="the Ray cluster (default: a local Ray)")
    parser.add_argument("--sort", default="sharpe", metavar="COLUMN", help="rank rows by this column "
                        "(default sharpe; highest first)")
    parser.add_argument("--ascending", action="store_true", help="rank lowest first")
    parser.add_argument("--top", default="10", metavar="N", help="rows printed (default 10)")
    parser.add_argument("--out", metavar="FILE", help="write every row to FILE.csv or FILE.parquet")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    parser.set_defaults(func=sweep_command)


def format_rows(table: pa.Table, columns: list[str]) -> str:
    """The rows as an aligned text table with a header line; text columns left, numbers right."""
    from kavo.result import format_value

    header = list(columns)
    data = table.select(columns).to_pylist()
    cells = [["-" if row[name] is None else format_value(row[name]) for name in columns] for row in data]
    numeric = [pa.types.is_integer(t) or pa.types.is_floating(t) or pa.types.is_decimal(t)
               for t in table.select(columns).schema.types]
    widths = [max(len(text) for text in [name, *(row[i] for row in cells)]) for i, name in enumerate(header)]
    lines = []
    for row in [header, *cells]:
        lines.append("  ".join(text.rjust(width) if right else text.ljust(width)
                               for text, width, right in zip(row, widths, numeric)).rstrip())
    return "\n".join(lines)


def rank(table: pa.Table, column: str, ascending: bool) -> pa.Table:
    """Rows ordered by `column` (best first); failed runs, nulls and NaN last, grid order among ties."""
    values = table.column(column).to_pylist()
    errors = table.column("error").to_pylist()

    def key(index: int) -> tuple[int, Any]:
        value = values[index]
        if errors[index] is not None:
            return (2, 0)
        if value is None or (isinstance(value, float) and math.isnan(value)):
            return (1, 0)
        return (0, value if ascending else _negate(value))

    order = sorted(range(len(values)), key=key)
    return table.take(pa.array(order, pa.int64()))


def _negate(value: Any) -> Any:
    if isinstance(value, (int, float, Decimal)) and not isinstance(value, bool):
        return -value
    return _Reversed(value)


class _Reversed:
    __slots__ = ("value",)

    def __init__(self, value: Any) -> None:
        self.value = value

    def __lt__(self, other: _Reversed) -> bool:
        return bool(other.value < self.value)


def write_table(table: pa.Table, path: str) -> None:
    """Writes through a temporary file in the same directory, so that an interrupted write leaves no
    half-written file under the name."""
    directory = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".kavo-", suffix=".tmp", dir=directory)
    os.close(handle)
    try:
        if path.lower().endswith(".parquet"):
            import pyarrow.parquet as pq

            pq.write_table(table, temporary)
        else:
            import pyarrow.csv as csv

            csv.write_csv(table, temporary)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def sweep_command(args: argparse.Namespace) -> int:
    require_results_layer("kavo sweep")
    from kavo import _stats
    from kavo.sweep import sweep

    run = _args.run_arguments(args)
    grid: dict[str, list[Any]] = {}
    for item in args.grid:
        name, values = _args.grid_item(item)
        if name in grid:
            raise UsageError(f"--grid {name} is given twice: list all its values in one --grid")
        grid[name] = values
    sample = _args.whole(args.sample, "--sample", least=1) if args.sample is not None else None
    seed = _args.whole(args.seed, "--seed")
    workers = _args.whole(args.workers, "--workers", least=1) if args.workers is not None else None
    if args.ray_address is not None and args.backend != "ray":
        raise UsageError("--ray-address needs --backend ray")
    top = _args.whole(args.top, "--top")
    out = _args.output_path(args.out, "--out", (".csv", ".parquet")) if args.out else None
    sortable = [*grid, *_stats.KEYS, "seconds"]
    if args.sort not in sortable:
        raise UsageError(f"--sort {args.sort}: no such column; choose one of {', '.join(sortable)}")

    try:
        table = sweep(run.strategy, grid, run.begin, run.end, run.symbols, run.cash, run.margin, run.history,
                      base_params=run.params, sample=sample, seed=seed, workers=workers, backend=args.backend,
                      ray_address=args.ray_address, data_root=run.data_root,
                      progress=False if args.quiet else None)
    except (_strategy_ref.StrategyError, TypeError, ValueError) as err:
        raise UsageError(str(err)) from None
    except (ImportError, RuntimeError, OSError) as err:
        raise JobError(str(err)) from None

    if out is not None:
        write_table(table, out)
    params = list(grid)
    shown = [*params, *(c for c in (args.sort, *SUMMARY) if c in table.column_names and c not in params)]
    shown = list(dict.fromkeys(shown + ["error"]))
    ranked = rank(table, args.sort, args.ascending) if args.sort in table.column_names else table
    print(format_rows(ranked.slice(0, top), shown))
    errors = table.column("error").null_count
    failed = table.num_rows - errors
    if failed:
        print(f"{failed} of {table.num_rows} runs failed (see the error column)", file=sys.stderr)
    if failed == table.num_rows:
        raise JobError(f"every run failed; the first: {table.column('error')[0].as_py()}")
    return 0
