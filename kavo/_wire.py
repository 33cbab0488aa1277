"""How sweep work travels to worker processes and back: pickling that carries the engine's enumerations.

The engine's enumeration members (`Codes.BTC_SWAP`, `Side.Buy`, ...) refuse the standard pickle protocol,
yet a sweep's symbols and parameters are full of them. This pickler carries each member by its class and
member name and finds it again on the other side, without touching how the classes themselves pickle.
"""
from __future__ import annotations

import copyreg
import io
import pickle
from typing import Any

import kavo.__core as _core

ENUMS = ("Side", "Direction", "Market", "Mode", "OrderStatus", "Timer", "LogLevel", "Interval",
         "Codes", "Coins")


def _member(class_name: str, member_name: str) -> Any:
    return getattr(getattr(_core, class_name), member_name)


def _reduce_member(member: Any) -> tuple[Any, tuple[str, str]]:
    return _member, (type(member).__name__, str(member))


_DISPATCH = dict(copyreg.dispatch_table)
for _name in ENUMS:
    _DISPATCH[getattr(_core, _name)] = _reduce_member


class _Pickler(pickle.Pickler):
    dispatch_table = _DISPATCH


def dumps(obj: Any) -> bytes:
    """Pickles `obj`; raises what pickle raises (PicklingError, TypeError, AttributeError) on failure."""
    buffer = io.BytesIO()
    _Pickler(buffer, protocol=pickle.HIGHEST_PROTOCOL).dump(obj)
    return buffer.getvalue()


def loads(data: bytes) -> Any:
    return pickle.loads(data)
