"""kavo: minute-by-minute backtests of crypto trading strategies with exact decimal accounting.

The engine needs nothing but pyarrow; the results, report and sweep layers around it need numpy, tqdm and
plotly too. Where those are missing the package still imports and drives the engine, and `run`, `Result`
and `sweep` say what to install when used.
"""
from __future__ import annotations

import importlib
import importlib.util
from typing import Any

from kavo.__core import *  # noqa: F401,F403
from kavo.__core import __all__ as _core_all
from kavo._fault import InternalFault
from kavo.strategy import Strategy

# The results layer is imported on first use, so that `import kavo` (and the command line's start) costs
# the engine alone. `sweep` is bound now: it shares its name with its module, which would otherwise take
# its place here once imported; the module itself imports what a sweep needs only when one runs.
_LAYER_MODULES = {"run": "kavo.runner", "Result": "kavo.result", "sweep": "kavo.sweep"}
_LAYER_NAMES = tuple(_LAYER_MODULES)
_LAYER_NEEDS = ("numpy", "tqdm", "plotly")
_missing = [name for name in _LAYER_NEEDS if importlib.util.find_spec(name) is None]

if not _missing:
    from kavo.sweep import sweep

__all__ = [*_core_all, "InternalFault", "Strategy", *(() if _missing else _LAYER_NAMES)]


def __getattr__(name: str) -> Any:
    if name in _LAYER_NAMES and not _missing:
        value = getattr(importlib.import_module(_LAYER_MODULES[name]), name)
        globals()[name] = value
        return value
    if name in _LAYER_NAMES:
        raise ImportError(f"kavo.{name} needs the package {_missing[0]!r}, which is not installed: "
                          f"pip install {' '.join(_missing)} (or reinstall kavo, which depends on them)")
    raise AttributeError(f"module 'kavo' has no attribute {name!r}")
