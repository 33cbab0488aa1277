"""Arguments shared by `kavo run` and `kavo sweep`: the strategy reference, instrument specs, amounts,
times and parameter values, each parsed into what the engine takes or refused with a UsageError."""
from __future__ import annotations

import argparse
import json
import os
from dataclasses import dataclass
from decimal import Decimal, InvalidOperation
from typing import Any

from kavo import _strategy_ref
from kavo.__core import Codes, Context
from kavo.cli import UsageError

SYMBOL_FORM = "CODE:TAKER:MAKER:LEVER, e.g. BTC_SWAP:0.00045:0.00015:10"


def add_run_arguments(parser: argparse.ArgumentParser) -> None:
    """The arguments of one backtest, common to both commands."""
    parser.add_argument("strategy", help="the strategy class, as path/to/strategy.py:ClassName")
    parser.add_argument("--begin", required=True, help='first minute, e.g. "2024-01-01 00:00:00" (UTC+8)')
    parser.add_argument("--end", required=True, help="last minute (inclusive)")
    parser.add_argument("--symbol", action="append", required=True, metavar="SPEC", dest="symbols",
                        help=f"an instrument as {SYMBOL_FORM} (fees as fractions); repeat for more")
    parser.add_argument("--cash", default="1000", help="starting spot cash in USDC (default 1000)")
    parser.add_argument("--margin", default="1000", help="starting swap margin in USDC (default 1000)")
    parser.add_argument("--history", default="5000", metavar="MINUTES",
                        help="minutes of candles before --begin handed to the strategy (default 5000)")
    parser.add_argument("--params", nargs="+", action="extend", default=[], metavar="PARAM",
                        help="strategy parameters: a JSON object, or key=value items (values read as JSON: "
                             "10 is an int, 0.5 a decimal, true a bool; a plain word is text)")
    parser.add_argument("--data-root", metavar="DIR",
                        help="directory holding data/spot and data/swap (default: the current directory)")


@dataclass(frozen=True)
class RunArguments:
    """One backtest's arguments as the engine takes them (see add_run_arguments)."""

    strategy: _strategy_ref.StrategyRef
    begin: str
    end: str
    symbols: list[tuple[Codes, Decimal, Decimal, Decimal]]
    cash: Decimal
    margin: Decimal
    history: int
    params: dict[str, Any]
    data_root: str | None


def run_arguments(args: argparse.Namespace) -> RunArguments:
    """Reads what add_run_arguments declared, each value checked, in the order of the command line."""
    return RunArguments(strategy(args.strategy), time_text(args.begin, "--begin"), time_text(args.end, "--end"),
                        [symbol(spec) for spec in args.symbols], amount(args.cash, "--cash"),
                        amount(args.margin, "--margin"), whole(args.history, "--history"), params(args.params),
                        data_root(args.data_root))


def strategy(text: str) -> _strategy_ref.StrategyRef:
    """The reference, after checking that the file defines a class of that name."""
    try:
        ref = _strategy_ref.StrategyRef.parse(text)
        loaded = ref.load()
    except _strategy_ref.StrategyError as err:
        raise UsageError(str(err)) from None
    if not isinstance(loaded, type):
        raise UsageError(f"{ref.name} in {ref.path} is not a class")
    return ref


def amount(text: str, what: str) -> Decimal:
    try:
        value = Decimal(text)
    except InvalidOperation:
        value = None
    if value is None or not value.is_finite():
        raise UsageError(f"{what} {text!r} is not a decimal number")
    return value


def whole(text: str, what: str, least: int = 0) -> int:
    try:
        value = int(text)
    except ValueError:
        raise UsageError(f"{what} {text!r} is not a whole number") from None
    if value < least:
        raise UsageError(f"{what} must be at least {least}, got {value}")
    return value


def time_text(text: str, what: str) -> str:
    try:
        Context.str_to_time(text)
    except Exception as err:  # the engine's own parser decides what a time is
        raise UsageError(f"{what} {text!r} is not a time: {err}") from None
    return text


def symbol(spec: str) -> tuple[Codes, Decimal, Decimal, Decimal]:
    parts = spec.split(":")
    if len(parts) != 4:
        raise UsageError(f"--symbol {spec!r} must read {SYMBOL_FORM}")
    name, taker, maker, lever = parts
    code = getattr(Codes, name, None)
    if not isinstance(code, Codes):
        raise UsageError(f"--symbol {spec!r}: unknown instrument code {name!r} (codes are names such as "
                         f"BTC_SWAP or PURR)")
    return (code, amount(taker, f"--symbol {spec!r}: taker fee"), amount(maker, f"--symbol {spec!r}: maker fee"),
            amount(lever, f"--symbol {spec!r}: leverage"))


def value(text: str, where: str) -> Any:
    """A parameter value: JSON (numbers with a fraction become exact decimals, like the engine's amounts),
    or else a plain word taken as text. Something that starts like a number must be one."""
    try:
        return json.loads(text, parse_float=Decimal)
    except ValueError:
        pass
    if not text or text[0] in "0123456789+-.[{\"":
        raise UsageError(f"{where}: value {text!r} does not parse (give a number, true, false, null, a JSON "
                         f"string, list or object, or a plain word)")
    return text


def _name(name: str, item: str, option: str) -> str:
    name = name.strip()
    if not name.isidentifier():
        raise UsageError(f"{option} {item!r} must read name=value, with a parameter name before '='")
    return name


def params(items: list[str]) -> dict[str, Any]:
    """--params items: JSON objects and key=value pairs, later ones overriding earlier ones."""
    result: dict[str, Any] = {}
    for item in items:
        if item.lstrip().startswith("{"):
            try:
                result.update(json.loads(item, parse_float=Decimal))
            except ValueError as err:
                raise UsageError(f"--params {item!r} is not a JSON object: {err}") from None
            continue
        name, sep, text = item.partition("=")
        if not sep:
            raise UsageError(f"--params {item!r} must be a JSON object or name=value")
        result[_name(name, item, "--params")] = value(text, f"--params {item!r}")
    return result


def grid_item(item: str) -> tuple[str, list[Any]]:
    """--grid name=v1,v2,... or name=[JSON list]."""
    name, sep, text = item.partition("=")
    if not sep:
        raise UsageError(f"--grid {item!r} must read name=value,value,...")
    name = _name(name, item, "--grid")
    if text.lstrip().startswith("["):
        values = value(text, f"--grid {item!r}")
        if not isinstance(values, list) or not values:
            raise UsageError(f"--grid {item!r}: the JSON list of values is empty")
        return name, values
    return name, [value(part, f"--grid {item!r}") for part in text.split(",")]


def data_root(path: str | None) -> str | None:
    if path is not None and not os.path.isdir(path):
        raise UsageError(f"--data-root {path} is not a directory")
    return path


def output_path(path: str, option: str, suffixes: tuple[str, ...]) -> str:
    """Checked before any run: a known suffix and an existing directory."""
    if not path.lower().endswith(suffixes):
        raise UsageError(f"{option} {path}: the file name must end in {' or '.join(suffixes)}")
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        raise UsageError(f"{option} {path}: the directory {directory} does not exist")
    return path
