"""Checks that the engine's folders include each other one way only, bottom to top.

Every folder under src/ has a place in LAYERS; a file may include headers from its own folder and from
folders listed before its own. An include that reaches a later folder, two folders that include each
other, or a folder missing from the list fails the check (exit 1) with the offending file and line.

    .venv/bin/python tools/check_layers.py          # check; silent when the shape holds
    .venv/bin/python tools/check_layers.py --graph  # also print folder -> folders it includes
"""
import argparse
import os
import re
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(REPO, "src")

# Bottom to top.
LAYERS = [
    "util",  # status and results, locked blocks, ordered map, hashing, integer helpers: no Python
    "types/base",  # decimal, enumerations, catalogs: pure C++ values
    "helpers/time",  # instants, durations, order ids, time parsing and formatting
    "helpers/log",  # the console logger
    "py",  # the binding layer: references, errors, classes, argument and value conversion
    "types/base/py",  # Python classes of the enumerations and of Volume
    "types/order",
    "types/position",
    "types/market",
    "runtime",
    "strategy",
    "context",
    "backtest",
    "lib",  # module definition and class registration
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"src/(.+)/[^/]+"')


def scan(src: str) -> dict[str, dict[str, list[str]]]:
    """folder -> included folder -> 'file:line' of each include that crosses to it."""
    graph: dict[str, dict[str, list[str]]] = {}
    for root, _dirs, files in os.walk(src):
        folder = os.path.relpath(root, src).replace(os.sep, "/")
        for name in sorted(files):
            if not name.endswith((".hpp", ".cpp", ".h")):
                continue
            edges = graph.setdefault(folder, {})
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1) != folder:
                        where = f"src/{folder}/{name}:{number}"
                        edges.setdefault(m.group(1), []).append(where)
    return graph


def problems(graph: dict[str, dict[str, list[str]]], layers: list[str]) -> list[str]:
    rank = {folder: i for i, folder in enumerate(layers)}
    found = []
    for folder in sorted(set(graph) | {t for edges in graph.values() for t in edges}):
        if folder not in rank:
            found.append(f"src/{folder} has no place in the layer list of tools/check_layers.py")
    for folder, edges in sorted(graph.items()):
        for target, places in sorted(edges.items()):
            if folder in graph.get(target, {}) and folder < target:
                found.append(f"src/{folder} and src/{target} include each other "
                             f"({places[0]}; {graph[target][folder][0]})")
            if folder in rank and target in rank and rank[target] > rank[folder]:
                for where in places:
                    found.append(f"{where}: src/{folder} includes src/{target}, which sits above it")
    return found


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--graph", action="store_true", help="print folder -> folders it includes")
    args = parser.parse_args()
    graph = scan(SRC)
    if args.graph:
        order = {folder: i for i, folder in enumerate(LAYERS)}
        for folder in sorted(graph, key=lambda f: (order.get(f, len(order)), f)):
            targets = sorted(graph[folder], key=lambda f: (order.get(f, len(order)), f))
            print(f"{folder} -> {', '.join(targets) if targets else '(nothing)'}")
    found = problems(graph, LAYERS)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
