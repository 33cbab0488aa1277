"""The include check of tools/check_layers.py: the real tree passes, and each kind of fault is named."""
import importlib.util
import os

import pytest

TOOLS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools")
_spec = importlib.util.spec_from_file_location("check_layers", os.path.join(TOOLS, "check_layers.py"))
check_layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_layers)


def test_source_tree_keeps_its_layers():
    graph = check_layers.scan(check_layers.SRC)
    assert check_layers.problems(graph, check_layers.LAYERS) == []
    assert set(graph) <= set(check_layers.LAYERS)


def _tree(tmp_path, files):
    for rel, includes in files.items():
        path = tmp_path / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("".join(f'#include "src/{inc}"\n' for inc in includes) + "int x;\n")
    return check_layers.scan(str(tmp_path))


@pytest.mark.parametrize("files, expected", [
    ({"low/a.hpp": [], "high/b.cpp": ["low/a.hpp", "high/b.hpp"]}, []),
    ({"low/a.hpp": ["high/b.hpp"], "high/b.hpp": []},
     ["low/a.hpp:1: src/low includes src/high, which sits above it"]),
    ({"low/a.hpp": ["high/b.hpp"], "high/b.hpp": ["low/a.hpp"]},
     ["src/high and src/low include each other", "low/a.hpp:1: src/low includes src/high"]),
    ({"low/a.hpp": [], "odd/c.cpp": ["low/a.hpp"]}, ["src/odd has no place in the layer list"]),
])
def test_faults_are_named(tmp_path, files, expected):
    found = check_layers.problems(_tree(tmp_path, files), ["low", "high"])
    assert len(found) == len(expected)
    for text in expected:
        assert any(text in line for line in found), (text, found)
