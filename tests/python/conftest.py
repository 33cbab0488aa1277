import importlib
import os
import sys

import pytest
from hypothesis import settings

# Timing is measured by the benchmarks, never by the tests: a loaded CI machine must not fail an example
# for being slow.
settings.register_profile("kavo", deadline=None)
settings.load_profile("kavo")


def _probe_dir():
    path = os.environ.get("KAVO_PROBE_DIR")
    if not path:
        path = os.path.join(os.path.dirname(__file__), "..", "..", "build", "probes")
    return os.path.abspath(path)


@pytest.fixture(scope="session")
def probe():
    """Import a test-only native module `_<name>_probe` exposing engine internals."""
    directory = _probe_dir()
    if directory not in sys.path:
        sys.path.insert(0, directory)

    def load(name):
        return importlib.import_module(f"_{name}_probe")

    return load
