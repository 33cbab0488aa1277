"""`kavo run`: one backtest of a strategy file, its statistics printed and, if asked, its HTML report."""
from __future__ import annotations

import argparse
import os
from typing import Any

import kavo
from kavo import InternalFault, _task
from kavo.__core import LogLevel
from kavo.cli import JobError, require_results_layer
from kavo.commands import _args

EXAMPLE = ("example: python -m kavo run strategies/breakout.py:Breakout --begin 2024-01-01 --end 2024-02-01 "
           "--symbol BTC_SWAP:0.00045:0.00015:10 --params size=0.01 --report breakout.html")


def add_parser(sub: Any) -> None:
    parser = sub.add_parser("run", help="run one backtest and print its statistics", epilog=EXAMPLE,
                            description="Run one backtest of a strategy class and print its statistics.")
    _args.add_run_arguments(parser)
    parser.add_argument("--report", metavar="FILE.html", help="also write the HTML report there")
    parser.add_argument("--quiet", action="store_true",
                        help="no engine log lines below Error and no progress bar")
    parser.set_defaults(func=run_command)


def run_command(args: argparse.Namespace) -> int:
    require_results_layer("kavo run")
    run = _args.run_arguments(args)
    report = _args.output_path(args.report, "--report", (".html", ".htm")) if args.report else None
    report = os.path.abspath(report) if report else None

    options: dict[str, Any] = {"progress": False} if args.quiet else {}
    if args.quiet:
        options["log_level"] = (LogLevel.Error, LogLevel.Error)
    here = os.getcwd()
    try:
        if run.data_root is not None:
            os.chdir(run.data_root)
        result = kavo.run(run.strategy.load(), run.params, run.begin, run.end, run.symbols, run.cash, run.margin,
                          run.history, **options)
    except (Exception, InternalFault) as exc:
        raise JobError(f"the run failed: {_task.describe(exc)}") from None
    finally:
        os.chdir(here)
    print(result)
    if report is not None:
        try:
            result.report(report)
        except Exception as exc:
            raise JobError(f"writing the report {report} failed: {_task.describe(exc)}") from None
    return 0
