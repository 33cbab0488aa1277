"""One run of a sweep, as a worker does it: what every run of a sweep shares (`Job`), and `run_one`, which
runs one parameter set and always comes back with an `Outcome`, whatever the run raised."""
from __future__ import annotations

import dataclasses
import gc
import os
import time
from typing import Any

from kavo import _strategy_ref


@dataclasses.dataclass
class Job:
    """The arguments shared by every run of a sweep; `strategy` is a class or a StrategyRef."""

    strategy: Any
    begin: str
    end: str
    symbols: list[Any]
    cash: Any
    margin: Any
    history_size: Any
    log_level: Any
    data_root: str | None = None

    def load_strategy(self) -> Any:
        return _strategy_ref.resolve(self.strategy)


@dataclasses.dataclass
class Outcome:
    """`stats` of the run (None when it failed), the error as "Type: message" (None when it worked) and
    the wall time of the run in seconds (None when unknown)."""

    stats: dict[str, Any] | None
    error: str | None
    seconds: float | None


def describe(exc: BaseException) -> str:
    return f"{type(exc).__name__}: {exc}"


def _stats(strategy: Any, params: Any, job: Job) -> dict[str, Any]:
    from kavo.runner import run

    return run(strategy, params, job.begin, job.end, job.symbols, job.cash, job.margin, job.history_size,
               job.log_level, progress=False).stats


def run_one(job: Job, strategy: Any, params: Any) -> Outcome:
    """Runs one parameter set in the current process (whose working directory holds data/)."""
    started = time.perf_counter()
    try:
        stats, error = _stats(strategy, params, job), None
    except BaseException as exc:  # noqa: BLE001 - a run's failure is a row, InternalFault and SystemExit too
        if isinstance(exc, KeyboardInterrupt):
            raise
        stats, error = None, describe(exc)
    seconds = time.perf_counter() - started
    # A finished run's state forms a reference cycle with its strategy: collect it now, so that a worker
    # that runs many sets holds one run's memory at a time.
    gc.collect()
    return Outcome(stats, error, seconds)


def enter(data_root: str | None) -> None:
    """Moves to the directory whose data/ holds the candle files (the engine reads them from there)."""
    if data_root is not None:
        os.chdir(data_root)
