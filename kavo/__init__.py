"""kavo: minute-by-minute backtests of crypto trading strategies with exact decimal accounting."""
from kavo.__core import *  # noqa: F401,F403
from kavo.__core import __all__ as _core_all
from kavo._fault import InternalFault
from kavo.result import Result
from kavo.runner import run
from kavo.strategy import Strategy
from kavo.sweep import sweep

__all__ = [*_core_all, "InternalFault", "Strategy", "run", "Result", "sweep"]
