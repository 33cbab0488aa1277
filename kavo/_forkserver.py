"""What sweep workers are forked from: the fork server imports this module once, then only forks.

It imports what every run needs (the engine, the results layer, and pandas when installed, which pyarrow
imports at a run's first conversion), so that each worker starts without paying for those imports again.
A fork copies only the calling thread, so the server must have no other: it never launches a backtest (the
engine's logger thread starts at a process's first launch), and it is started with numpy's OpenBLAS and
pyarrow's jemalloc told not to start their helper threads (kavo._pool.SINGLE_THREADED). Each worker checks
that its server has a single thread before it runs anything.
"""
from __future__ import annotations

import importlib.util

import kavo._pool  # noqa: F401 - the worker's own module
import kavo.runner  # noqa: F401 - what every run uses

if importlib.util.find_spec("pandas") is not None:
    import pandas  # noqa: F401
