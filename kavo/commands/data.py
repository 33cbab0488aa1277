"""`kavo data`: import a user's candles, check candle files, list what a root holds, generate samples.

A thin layer over kavo.data: it turns arguments into calls, results into lines (results on standard
output, notes on how sources were read on standard error) and the package's errors into exit statuses.
"""
from __future__ import annotations

import argparse
import sys
from collections.abc import Callable
from typing import Any

from kavo.cli import JobError, UsageError

# kavo.data (pyarrow's compute, CSV and Parquet modules) is imported by the action that runs, not to build
# the parser; these are its defaults, which a test keeps equal.
COMPRESSIONS = ("zstd", "lz4", "none")
DEFAULT_HISTORY = 5000

EXAMPLES = """examples:
  python -m kavo data import BTCUSDT-1m-2024-*.zip --code BTC_SWAP
  python -m kavo data import prices.csv --code PURR --tz +08:00 --columns time=Date,volume=Qty
  python -m kavo data check --begin "2024-01-01" --end "2024-02-01" --history 5000
  python -m kavo data info
  python -m kavo data synth BTC_SWAP ETH_SWAP --begin 2024-01-01 --end 2024-01-08
"""


def add_parser(sub: Any) -> None:
    parser = sub.add_parser("data", help="import, check, list and generate candle files",
                            description="Candle files for the engine: data/spot/<symbol>.feather and "
                                        "data/swap/<symbol>.feather under the run's working directory.",
                            epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    actions = parser.add_subparsers(dest="action", metavar="ACTION", required=True)

    imp = actions.add_parser("import", help="import CSV (also .gz, .zip), Parquet or Feather candles",
                             epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    imp.add_argument("files", nargs="+", metavar="FILE", help="source files; several are merged")
    imp.add_argument("--code", required=True, help="instrument, a kavo.Codes member name (BTC_SWAP, PURR)")
    imp.add_argument("--root", default=".", help="directory whose data/ receives the file (default: .)")
    imp.add_argument("--tz", default="UTC",
                     help="zone of times written without an offset: UTC (default), +08:00, Asia/Shanghai")
    imp.add_argument("--fill-gaps", action="store_true",
                     help="write flat candles (the previous close, volume 0) into missing minutes")
    imp.add_argument("--columns", help="FIELD=COLUMN pairs naming the source columns, e.g. "
                                       "time=open_time,volume=qty (a column may be given by position)")
    imp.add_argument("--compression", choices=COMPRESSIONS, default="zstd")
    imp.set_defaults(func=_guarded(_import))

    check = actions.add_parser("check", help="report problems of candle files; exit status 1 if any")
    check.add_argument("paths", nargs="*", metavar="PATH", default=["."],
                       help="candle files or directories holding them (default: .)")
    check.add_argument("--begin", help="first minute of a planned run, as Backtest takes it (+08:00)")
    check.add_argument("--end", help="last minute of the planned run")
    check.add_argument("--history", type=int, default=DEFAULT_HISTORY,
                       help=f"history minutes the run reads before --begin (default {DEFAULT_HISTORY})")
    check.set_defaults(func=_guarded(_check))

    info = actions.add_parser("info", help="list the instruments under a root with periods and rows")
    info.add_argument("root", nargs="?", default=".", help="the run's working directory (default: .)")
    info.set_defaults(func=_guarded(_info))

    gen = actions.add_parser("synth", help="generate realistic sample candles for instruments")
    gen.add_argument("codes", nargs="+", metavar="CODE", help="kavo.Codes member names, e.g. BTC_SWAP PURR")
    gen.add_argument("--root", default=".", help="directory whose data/ receives the files (default: .)")
    gen.add_argument("--begin", required=True, help="first minute of the run, as Backtest takes it (+08:00)")
    gen.add_argument("--end", required=True, help="last minute of the run (inclusive)")
    gen.add_argument("--history", type=int, default=DEFAULT_HISTORY,
                     help=f"minutes before --begin (default {DEFAULT_HISTORY}, the engine's default)")
    gen.add_argument("--seed", type=int, default=0)
    gen.add_argument("--compression", choices=COMPRESSIONS, default="zstd")
    gen.add_argument("--batch-rows", type=int, help="rows per record batch (default: one batch)")
    gen.set_defaults(func=_guarded(_synth))


def _guarded(action: Callable[[argparse.Namespace], int]) -> Callable[[argparse.Namespace], int]:
    def run(args: argparse.Namespace) -> int:
        from kavo.data import DataArgumentError, DataError

        try:
            return action(args)
        except DataArgumentError as err:
            raise UsageError(str(err)) from None
        except DataError as err:
            raise JobError(str(err)) from None
    return run


def _import(args: argparse.Namespace) -> int:
    from kavo.data import import_files, show_time

    result = import_files(args.code, args.files, args.root, tz=args.tz, fill_gaps=args.fill_gaps,
                          columns=args.columns, compression=args.compression)
    for source in result.sources:
        print(f"{source.label}: {source.rows} rows, times read as {source.times}", file=sys.stderr)
    filled = f", {result.filled} missing minute(s) filled with flat candles" if result.filled else ""
    print(f"{result.path}: {result.rows} rows, {show_time(result.first)} - {show_time(result.last)}, "
          f"{result.added} new{filled}")
    return 0


def _need(args: argparse.Namespace) -> tuple[int, int] | None:
    from kavo.data import MINUTE_NS, parse_engine_time

    if (args.begin is None) != (args.end is None):
        raise UsageError("--begin and --end go together")
    if args.history < 0:
        raise UsageError("--history must not be negative")
    if args.begin is None:
        return None
    begin, end = parse_engine_time(args.begin), parse_engine_time(args.end)
    if end < begin:
        raise UsageError("--end is before --begin")
    return begin - args.history * MINUTE_NS, end


def _check(args: argparse.Namespace) -> int:
    from kavo.data import check_paths

    need = _need(args)
    reports = check_paths(args.paths, need)
    for report in reports:
        print(f"{report.path}: {report.summary}{'' if report.problems else ', ok'}")
        for line in report.problems:
            print(f"  {line}")
    if not reports:
        raise JobError(f"no candle files (*.feather) under {', '.join(args.paths)}")
    bad = sum(1 for report in reports if report.problems)
    print(f"{len(reports)} file(s), {bad} with problems")
    return 1 if bad else 0


def _info(args: argparse.Namespace) -> int:
    from kavo.data import holdings

    found = holdings(args.root)
    for holding in found:
        print(holding.line())
    if not found:
        print(f"no candle files under {args.root}/data/spot or {args.root}/data/swap", file=sys.stderr)
    return 1 if any(holding.problem for holding in found) else 0


def _synth(args: argparse.Namespace) -> int:
    from kavo.data import parse_engine_time, synth
    from kavo.data.schema import resolve_code

    if args.history < 0 or (args.batch_rows is not None and args.batch_rows <= 0):
        raise UsageError("--history must not be negative and --batch-rows must be positive")
    begin, end = parse_engine_time(args.begin), parse_engine_time(args.end)
    if end < begin:
        raise UsageError("--end is before --begin")
    for code in args.codes:  # every name is checked before anything is written
        resolve_code(code)
    for code in args.codes:
        path, rows = synth(code, begin, end, args.history, args.root, args.seed, args.compression,
                           args.batch_rows)
        print(f"{path}: {rows} rows")
    return 0
