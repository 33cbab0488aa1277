"""`kavo data`: not built yet."""
from __future__ import annotations

import argparse
from typing import Any

from kavo.cli import JobError


def add_parser(sub: Any) -> None:
    parser = sub.add_parser("data", help="(not built yet)")
    parser.set_defaults(func=_not_built)


def _not_built(args: argparse.Namespace) -> int:
    raise JobError("this command is not built yet")
