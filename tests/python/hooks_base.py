"""Helpers of the surface tests on top of strategies.Recorder: fixed run entries, a way to add hooks to the
recording strategy and get hold of the instance the backtest made, and a small candle market.

Kept free of pytest fixtures so that subprocess scripts can import it too.
"""
from decimal import Decimal

from kavo.__core import Backtest, Codes

from strategies import MINUTE, Recorder, candles, ns, write_candles

BEGIN = "2024-01-01 00:00:00"
END = "2024-01-01 00:02:00"

BTC = (Codes.BTC_SWAP, Decimal("0.0005"), Decimal("0.0002"), Decimal("10"))
ETH = (Codes.ETH_SWAP, Decimal("0.0005"), Decimal("0.0002"), Decimal("5"))
PURR = (Codes.PURR, Decimal("0.001"), Decimal("0.0005"), Decimal("1"))

__all__ = ["BEGIN", "END", "BTC", "ETH", "PURR", "Recorder", "capturing", "run_strategy", "write_market"]


def capturing(base=Recorder, **hooks):
    """A subclass of `base` with `hooks` (name -> function) as methods, and a list `made` that receives
    every instance the backtest creates."""
    made = []

    def __init__(self):
        base.__init__(self)
        made.append(self)

    cls = type("Captured", (base,), {"__init__": __init__, **hooks})
    cls.made = made
    return cls


def run_strategy(symbols=(BTC,), params=None, begin=BEGIN, end=END, **kwargs):
    """Builds a backtest of a capturing Recorder; returns (backtest, strategy instance)."""
    cls = capturing()
    bt = Backtest(cls, params, begin, end, symbols, **kwargs)
    return bt, cls.made[0]


def write_market(root, codes, history, steps=3, first="2024-01-01 00:00:00"):
    """Candle files under `root` for a run from `first` with `history` rows before it and `steps` steps;
    every opening price is 1."""
    start = ns(first) - history * MINUTE
    for code in codes:
        write_candles(root, code, candles(start, history + steps, opens=[1.0] * (history + steps)))
