"""Parameter sweeps: `sweep(...)` runs a strategy over many parameter sets on a pool of worker processes or
on a Ray cluster and gathers one row per set into a pyarrow.Table, in grid order."""
from __future__ import annotations

import logging
import os
import sys
from collections.abc import Callable, Mapping, Sequence
from decimal import Decimal
from typing import Any

import pyarrow as pa

from kavo import _grid, _ray_backend, _strategy_ref, _task, _wire
from kavo._strategy_ref import StrategyRef
from kavo.__core import LogLevel

logger = logging.getLogger(__name__)

BACKENDS = ("process", "ray")
QUIET = (LogLevel.Error, LogLevel.Error)


def _column(values: list[Any]) -> pa.Array:
    # Arrow infers the type (Decimal columns become decimals wide enough for every value); values it
    # cannot put in one column (mixed types, engine enumerations) are shown as text.
    try:
        return pa.array(values)
    except (pa.ArrowInvalid, pa.ArrowTypeError, pa.ArrowNotImplementedError, OverflowError):
        return pa.array([None if value is None else str(value) for value in values], pa.string())


def _table(names: list[str], sets: list[dict[str, Any]], outcomes: list[_task.Outcome]) -> pa.Table:
    from kavo import _stats  # numpy: imported when a sweep runs, not with the package

    columns: dict[str, pa.Array] = {}
    for name in names:
        columns[name] = _column([params.get(name) for params in sets])
    for key in _stats.KEYS:
        column = _column([None if o.stats is None else o.stats.get(key) for o in outcomes])
        if key in columns:  # a parameter named like a statistic: the statistic gets a prefix
            key = f"stats_{key}"
        columns[key] = column
    columns["error"] = pa.array([o.error for o in outcomes], pa.string())
    columns["seconds"] = pa.array([o.seconds for o in outcomes], pa.float64())
    return pa.table(columns)


def _worker_count(workers: int | None) -> int:
    if workers is None:
        return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
    if isinstance(workers, bool) or not isinstance(workers, int) or workers < 1:
        raise ValueError(f"workers must be a positive number of processes, got {workers!r}")
    return workers


def _data_root(data_root: str | os.PathLike[str] | None) -> str:
    path = os.path.abspath(os.fspath(data_root) if data_root is not None else os.getcwd())
    if not os.path.isdir(path):
        raise ValueError(f"data_root {path} is not a directory: give the directory that holds data/")
    return path


def _sendable_strategy(strategy: Any, backend: str) -> Any:
    if isinstance(strategy, str):
        strategy = StrategyRef.parse(strategy)
    if isinstance(strategy, StrategyRef):
        loaded = strategy.load()  # fails here, before any run, when the file or the class is missing
        if not isinstance(loaded, type):
            raise _strategy_ref.StrategyError(f"{strategy} is not a class: {loaded!r}")
    elif not isinstance(strategy, type):
        raise _strategy_ref.StrategyError(
            f"strategy must be a class (or 'path/to/file.py:ClassName'), got {strategy!r}")
    elif backend == "ray" and getattr(strategy, "__module__", None) == "__main__":
        # A Ray worker is not started from the user's script, so it cannot find the script's classes in
        # its own __main__: it loads the script by path instead (the path must hold on every node).
        main_file = getattr(sys.modules.get("__main__"), "__file__", None)
        if main_file is not None:
            strategy = StrategyRef(os.path.abspath(main_file), strategy.__qualname__)
    _strategy_ref.check_sendable(strategy)
    return strategy


def _progress_bar(progress: bool | None, total: int) -> Any:
    if progress is not None and not isinstance(progress, bool):
        raise TypeError(f"progress must be True, False or None, got {progress!r}")
    show = sys.stderr.isatty() if progress is None else progress
    from tqdm import tqdm

    return tqdm(total=total, unit="run", desc="sweep", file=sys.stderr, disable=not show, mininterval=0.25)


def sweep(strategy: Any, grid: Mapping[str, Sequence[Any]] | Sequence[Mapping[str, Any]],
          begin: str, end: str, symbols: Sequence[Any], cash: Any = Decimal("1000"),
          margin: Any = Decimal("1000"), history_size: int = 5000, log_level: Any = None, *,
          base_params: Mapping[str, Any] | None = None,
          constraint: Callable[[dict[str, Any]], Any] | None = None,
          sample: int | None = None, seed: int = 0, workers: int | None = None, backend: str = "process",
          ray_address: str | None = None, data_root: str | os.PathLike[str] | None = None,
          progress: bool | None = None) -> pa.Table:
    """Runs `strategy` once per parameter set of `grid` and returns one row per set, in grid order: the
    swept parameters, every statistic of the run, `error` (null, or "Type: message" when the run raised
    or its worker died) and `seconds`.

    `grid` is a dict of parameter -> list of values (their cartesian product) or a list of parameter
    dicts; `base_params` supplies the parameters not swept, `constraint(params)` drops the sets it finds
    false, `sample=N` keeps a random N of them (seeded by `seed`). The other run arguments are those of
    a backtest; the engine's log lines are held back at Error unless `log_level` says otherwise.

    `strategy` is a class that worker processes can import (a script's own classes work), or the text
    "path/to/file.py:ClassName". `backend="process"` runs on `workers` processes of this machine (all
    cores by default); `backend="ray"` runs one Ray task per set on the cluster at `ray_address`, or on a
    local Ray when none is running. Candle files are read from `data_root`/data (default: the current
    directory), on every Ray node alike. `progress`: a bar on standard error (None: when it is a
    terminal). Ctrl-C stops every worker and raises KeyboardInterrupt.
    """
    if backend not in BACKENDS:
        raise ValueError(f"backend must be one of {', '.join(BACKENDS)}, got {backend!r}")
    count = _worker_count(workers)
    root = _data_root(data_root)
    names, sets = _grid.expand(grid, base_params, constraint, sample, seed)
    strategy = _sendable_strategy(strategy, backend)
    if backend == "ray":
        _ray_backend.import_ray()
    job = _task.Job(strategy, begin, end, list(symbols), cash, margin, history_size,
                    QUIET if log_level is None else log_level, root)
    try:
        job_bytes = _wire.dumps(job)
    except Exception as exc:
        raise ValueError(f"the run arguments cannot be sent to worker processes: {_task.describe(exc)}") \
            from exc
    tasks = []
    for index, params in enumerate(sets):
        try:
            tasks.append((index, _wire.dumps(params)))
        except Exception as exc:
            raise ValueError(f"parameter set {params!r} cannot be sent to worker processes: "
                             f"{_task.describe(exc)}") from exc

    outcomes: list[_task.Outcome | None] = [None] * len(sets)
    with _progress_bar(progress, len(sets)) as bar:
        def done(index: int, outcome: _task.Outcome) -> None:
            outcomes[index] = outcome
            bar.update(1)

        if backend == "process":
            from kavo import _pool  # multiprocessing: imported when a sweep runs, not with the package

            logger.info("sweep of %d parameter sets on %d worker processes, candles under %s", len(tasks),
                        min(count, len(tasks)), root)
            _pool.run(job_bytes, tasks, min(count, len(tasks)), done)
        else:
            _ray_backend.run(job_bytes, tasks, ray_address, done)
    finished = [o for o in outcomes if o is not None]
    assert len(finished) == len(sets), "a sweep finished with parameter sets that never reported"
    return _table(names, sets, finished)
