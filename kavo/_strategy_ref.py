"""Naming a strategy so that another process can find it: "path/to/file.py:ClassName" references, loading a
strategy file by path, and the check that a strategy object can be sent to worker processes at all."""
from __future__ import annotations

import dataclasses
import hashlib
import importlib.util
import os
import sys
from types import ModuleType
from typing import Any

from kavo import _wire

_loaded: dict[str, ModuleType] = {}


class StrategyError(ValueError):
    """The strategy cannot be found, loaded or sent to the workers."""


@dataclasses.dataclass(frozen=True)
class StrategyRef:
    """A strategy class named by the file that defines it and its name there. Workers load the file by
    path, so the class need not be importable as a module (a script's class works)."""

    path: str
    name: str

    @classmethod
    def parse(cls, text: str) -> StrategyRef:
        """'path/to/strategy.py:ClassName' (the path made absolute); raises StrategyError when malformed."""
        path, sep, name = text.rpartition(":")
        if not sep or not path or not name:
            raise StrategyError(f"strategy {text!r} must read path/to/file.py:ClassName")
        if not name.isidentifier():
            raise StrategyError(f"strategy {text!r}: {name!r} is not a class name")
        return cls(os.path.abspath(path), name)

    def __str__(self) -> str:
        return f"{self.path}:{self.name}"

    def load(self) -> Any:
        """The class, loading its file once per process; raises StrategyError naming the file and class."""
        module = _loaded.get(self.path)
        if module is None:
            module = _load_file(self.path)
        try:
            return getattr(module, self.name)
        except AttributeError:
            raise StrategyError(f"{self.path} defines no {self.name!r}") from None


def _load_file(path: str) -> ModuleType:
    if not os.path.isfile(path):
        raise StrategyError(f"strategy file {path} does not exist")
    # A name of its own per file, so that two strategy files called strategy.py do not collide.
    digest = hashlib.sha1(path.encode()).hexdigest()[:12]
    module_name = f"_kavo_strategy_{digest}"
    spec = importlib.util.spec_from_file_location(module_name, path)
    if spec is None or spec.loader is None:
        raise StrategyError(f"{path} is not a Python file")
    module = importlib.util.module_from_spec(spec)
    # Like `python file.py`: the file's own directory is importable, for its helper modules.
    directory = os.path.dirname(path)
    if directory not in sys.path:
        sys.path.insert(0, directory)
    sys.modules[module_name] = module
    try:
        spec.loader.exec_module(module)
    except BaseException as exc:
        del sys.modules[module_name]
        if isinstance(exc, (KeyboardInterrupt, SystemExit)):
            raise
        raise StrategyError(f"loading {path} failed: {type(exc).__name__}: {exc}") from exc
    _loaded[path] = module
    return module


def resolve(strategy: Any) -> Any:
    """The strategy itself: a StrategyRef or "file.py:Class" text is loaded, anything else is returned."""
    if isinstance(strategy, str):
        strategy = StrategyRef.parse(strategy)
    if isinstance(strategy, StrategyRef):
        return strategy.load()
    return strategy


def check_sendable(strategy: Any) -> bytes:
    """Pickles the strategy for worker processes, which find a class by its module and name: fails with a
    StrategyError saying what to do when they could not."""
    if isinstance(strategy, StrategyRef):
        return _wire.dumps(strategy)
    if not callable(strategy):
        raise StrategyError(f"strategy must be a class (or 'file.py:ClassName'), got {strategy!r}")
    name = getattr(strategy, "__qualname__", repr(strategy))
    if getattr(strategy, "__module__", None) == "__main__":
        main = sys.modules.get("__main__")
        if getattr(main, "__file__", None) is None:
            raise StrategyError(
                f"strategy {name} is defined in an interactive session, where worker processes cannot "
                f"import it: move it into a file and pass the class imported from there, or "
                f"'path/to/file.py:{name}'")
    try:
        return _wire.dumps(strategy)
    except Exception as exc:
        raise StrategyError(
            f"strategy {name} cannot be sent to worker processes ({type(exc).__name__}: {exc}): define it "
            f"at the top level of a module or script, or pass 'path/to/file.py:ClassName'") from exc
