"""The command line, ``python -m kavo`` (and the ``kavo`` console script).

A thin layer over the package's functions: each subcommand lives in its own module under
``kavo.commands`` and registers itself through ``add_parser``; what a subcommand needs beyond argparse
and the engine is imported when it runs, so that every command starts quickly and ``kavo data`` or
``--help`` work where the results layer's dependencies (numpy, tqdm, plotly) are not installed. Exit status: 0 on success, 1 when the
job failed (bad data, a failed run), 2 for a usage mistake (argparse's own convention).
"""
from __future__ import annotations

import argparse
import importlib
import logging
import sys
from collections.abc import Sequence

# Subcommand modules, in the order `--help` lists them.
COMMANDS = ("run", "sweep", "data")


class UsageError(Exception):
    """A mistake in the command line's arguments: reported in one line, exit status 2."""


class JobError(Exception):
    """The job could not be done (bad data, a failed run): reported in one line, exit status 1."""


def require_results_layer(command: str) -> None:
    """Stops a command that needs the results layer with one line naming what to install."""
    import kavo

    if kavo._missing:
        raise JobError(f"{command} needs the package {kavo._missing[0]!r}, which is not installed: pip install "
                       f"{' '.join(kavo._missing)} (or reinstall kavo, which depends on them)")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="kavo",
        description="Backtest crypto trading strategies minute by minute with exact decimal accounting.",
        epilog="Example: python -m kavo data synth BTC_SWAP --begin 2024-01-01 --end 2024-01-08",
    )
    parser.add_argument("-v", "--verbose", action="store_true", help="log the package's own messages")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    for name in COMMANDS:
        importlib.import_module(f"kavo.commands.{name}").add_parser(sub)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    logging.basicConfig(level=logging.INFO if args.verbose else logging.WARNING,
                        format="%(levelname)s: %(message)s", stream=sys.stderr)
    try:
        return int(args.func(args) or 0)
    except UsageError as err:
        parser.exit(2, f"{parser.prog}: error: {err}\n")
    except JobError as err:
        print(f"{parser.prog}: {err}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{parser.prog}: interrupted", file=sys.stderr)
        return 130
