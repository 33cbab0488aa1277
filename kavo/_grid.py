"""The parameter sets of a sweep: a grid (cartesian product or explicit list) over base parameters,
filtered by a constraint and optionally thinned to a seeded random sample, in grid order."""
from __future__ import annotations

import itertools
import random
from collections.abc import Callable, Iterable, Mapping, Sequence
from typing import Any

Params = dict[str, Any]


def _value_list(name: str, values: Any) -> list[Any]:
    if isinstance(values, (str, bytes)) or not isinstance(values, Iterable):
        raise TypeError(f"grid[{name!r}] must be a list of values to try, got {values!r}")
    listed: list[Any] = list(values)
    if not listed:
        raise ValueError(f"grid[{name!r}] is an empty list: give at least one value")
    return listed


def _check_name(name: Any, where: str) -> None:
    if not isinstance(name, str):
        raise TypeError(f"parameter names must be strings, got {name!r} in {where}")


def expand(grid: Mapping[str, Any] | Sequence[Mapping[str, Any]],
           base_params: Mapping[str, Any] | None = None,
           constraint: Callable[[Params], Any] | None = None,
           sample: int | None = None, seed: int = 0) -> tuple[list[str], list[Params]]:
    """Returns (swept parameter names, full parameter sets). A dict grid gives the cartesian product of its
    value lists (the last name varying fastest); a list grid gives its dicts in order. Every set is
    base_params updated with the swept values; `constraint(params)` false drops a set; `sample=N` keeps a
    random N of the rest (seeded by `seed`) in their grid order."""
    if base_params is None:
        base_params = {}
    if not isinstance(base_params, Mapping):
        raise TypeError(f"base_params must be a dict of parameters, got {base_params!r}")
    for name in base_params:
        _check_name(name, "base_params")

    if isinstance(grid, Mapping):
        names = list(grid)
        for name in names:
            _check_name(name, "the grid")
        lists = [_value_list(name, grid[name]) for name in names]
        swept: list[Params] = [dict(zip(names, combo)) for combo in itertools.product(*lists)]
    elif isinstance(grid, Sequence) and not isinstance(grid, (str, bytes)):
        swept, names = [], []
        seen: set[str] = set()
        for position, entry in enumerate(grid):
            if not isinstance(entry, Mapping):
                raise TypeError(f"grid[{position}] must be a dict of parameters, got {entry!r}")
            for name in entry:
                _check_name(name, f"grid[{position}]")
                if name not in seen:
                    seen.add(name)
                    names.append(name)
            swept.append(dict(entry))
    else:
        raise TypeError(f"grid must be a dict of parameter -> list of values, or a list of parameter dicts, "
                        f"got {grid!r}")

    sets = [{**base_params, **values} for values in swept]
    if constraint is not None:
        if not callable(constraint):
            raise TypeError(f"constraint must be a function of the parameters, got {constraint!r}")
        sets = [params for params in sets if constraint(dict(params))]

    if sample is not None:
        if isinstance(sample, bool) or not isinstance(sample, int) or sample < 1:
            raise ValueError(f"sample must be a positive number of runs, got {sample!r}")
        if sample < len(sets):
            keep = sorted(random.Random(seed).sample(range(len(sets)), sample))
            sets = [sets[index] for index in keep]

    if not sets:
        raise ValueError("the grid gives no parameter set to run"
                         + (" once the constraint has dropped its rejects" if constraint is not None else ""))
    return names, sets
