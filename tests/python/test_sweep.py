"""kavo.sweep: grids, one row per parameter set whatever happens to the run or its worker, identical
results on every backend, strategies the workers can or cannot find, Ctrl-C."""
import importlib.util
import math
import os
import subprocess
import sys
import textwrap
from decimal import Decimal

import pyarrow as pa
import pytest

import kavo
from kavo import Codes, _grid
from kavo._strategy_ref import StrategyError, StrategyRef

import sweep_strategies
from sweep_strategies import BEGIN, BTC, END, HISTORY, Alone, Trader, Whereabouts, make_market, serial_stats

KILLED = "WorkerDied: the worker process was killed by SIGKILL (the out-of-memory killer sends it) during this run"


@pytest.fixture(scope="module")
def market(tmp_path_factory):
    return make_market(tmp_path_factory.mktemp("market"))


@pytest.fixture(scope="module")
def local_ray():
    import ray  # pinned in requirements.txt: a missing Ray fails these tests rather than skipping them

    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
    yield ray
    ray.shutdown()


def sweep(market, grid, **kwargs):
    kwargs.setdefault("workers", 2)
    kwargs.setdefault("progress", False)
    return kavo.sweep(kwargs.pop("strategy", Trader), grid, BEGIN, END, [BTC], Decimal(0), Decimal(1000),
                      HISTORY, data_root=market, **kwargs)


def same(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b))


# ---- Parameter sets ----

@pytest.mark.parametrize("grid, base, constraint, sample, names, sets", [
    ({"fast": [1, 2], "slow": [10, 20, 30]}, None, None, None, ["fast", "slow"],
     [{"fast": 1, "slow": 10}, {"fast": 1, "slow": 20}, {"fast": 1, "slow": 30},
      {"fast": 2, "slow": 10}, {"fast": 2, "slow": 20}, {"fast": 2, "slow": 30}]),
    ({"fast": [1, 2]}, {"fast": 0, "size": "0.1"}, None, None, ["fast"],
     [{"fast": 1, "size": "0.1"}, {"fast": 2, "size": "0.1"}]),
    ({"fast": [5, 10, 20], "slow": [10, 20]}, None, lambda p: p["fast"] < p["slow"], None, ["fast", "slow"],
     [{"fast": 5, "slow": 10}, {"fast": 5, "slow": 20}, {"fast": 10, "slow": 20}]),
    ([{"a": 1}, {"b": 2, "a": 3}, {}], {"c": 0}, None, None, ["a", "b"],
     [{"c": 0, "a": 1}, {"c": 0, "b": 2, "a": 3}, {"c": 0}]),
    ({"x": range(3)}, None, None, 5, ["x"], [{"x": 0}, {"x": 1}, {"x": 2}]),
])
def test_grid_gives_parameter_sets_in_grid_order(grid, base, constraint, sample, names, sets):
    assert _grid.expand(grid, base, constraint, sample) == (names, sets)


def test_sample_is_seeded_and_keeps_grid_order():
    grid = {"x": list(range(100))}
    picked = [_grid.expand(grid, sample=10, seed=seed)[1] for seed in (1, 1, 2)]
    assert picked[0] == picked[1] != picked[2]
    xs = [params["x"] for params in picked[0]]
    assert len(set(xs)) == 10 and xs == sorted(xs)


@pytest.mark.parametrize("grid, kwargs, error, text", [
    ({"fast": 10}, {}, TypeError, "grid['fast'] must be a list of values to try, got 10"),
    ({"fast": "10,20"}, {}, TypeError, "grid['fast'] must be a list of values to try, got '10,20'"),
    ({"fast": []}, {}, ValueError, "grid['fast'] is an empty list: give at least one value"),
    ({1: [1]}, {}, TypeError, "parameter names must be strings, got 1 in the grid"),
    ([{"a": 1}, 5], {}, TypeError, "grid[1] must be a dict of parameters, got 5"),
    ("fast=1", {}, TypeError,
     "grid must be a dict of parameter -> list of values, or a list of parameter dicts, got 'fast=1'"),
    ({"a": [1]}, {"base_params": [1]}, TypeError, "base_params must be a dict of parameters, got [1]"),
    ({"a": [1]}, {"sample": 0}, ValueError, "sample must be a positive number of runs, got 0"),
    ({"a": [1, 2]}, {"constraint": lambda p: False}, ValueError,
     "the grid gives no parameter set to run once the constraint has dropped its rejects"),
    ([], {}, ValueError, "the grid gives no parameter set to run"),
])
def test_bad_grids_are_refused_before_any_run(market, grid, kwargs, error, text):
    with pytest.raises(error) as exc:
        sweep(market, grid, **kwargs)
    assert str(exc.value) == text


@pytest.mark.parametrize("kwargs, error, text", [
    ({"backend": "dask"}, ValueError, "backend must be one of process, ray, got 'dask'"),
    ({"workers": 0}, ValueError, "workers must be a positive number of processes, got 0"),
    ({"progress": "yes"}, TypeError, "progress must be True, False or None, got 'yes'"),
    ({"base_params": {"f": lambda: 1}}, ValueError, "cannot be sent to worker processes"),
    ({"strategy": "nowhere.py:Trader"}, StrategyError, "nowhere.py does not exist"),
    ({"strategy": f"{sweep_strategies.PATH}:Missing"}, StrategyError, f"{sweep_strategies.PATH} defines no 'Missing'"),
    ({"strategy": sweep_strategies.PATH}, StrategyError, "must read path/to/file.py:ClassName"),
])
def test_bad_arguments_are_refused_before_any_run(market, kwargs, error, text):
    progress = kwargs.pop("progress", False)
    with pytest.raises(error) as exc:
        kavo.sweep(kwargs.pop("strategy", Trader), {"every": [5]}, BEGIN, END, [BTC], data_root=market,
                   progress=progress, **kwargs)
    assert text in str(exc.value)


def test_a_class_defined_in_a_function_cannot_reach_the_workers(market):
    class Local(Trader):
        pass

    with pytest.raises(StrategyError) as exc:
        sweep(market, {"every": [5]}, strategy=Local)
    assert str(exc.value).startswith("strategy test_a_class_defined_in_a_function_cannot_reach_the_workers."
                                     "<locals>.Local cannot be sent to worker processes (")
    assert str(exc.value).endswith("define it at the top level of a module or script, or pass "
                                   "'path/to/file.py:ClassName'")


def test_an_interactive_class_gets_a_clear_error():
    code = textwrap.dedent("""
        import kavo
        class Mine:
            pass
        try:
            kavo.sweep(Mine, {"a": [1]}, "2024-01-01", "2024-01-02", [], progress=False)
        except ValueError as exc:
            print(exc)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.stdout.strip() == (
        "strategy Mine is defined in an interactive session, where worker processes cannot import it: move "
        "it into a file and pass the class imported from there, or 'path/to/file.py:Mine'")


def test_a_scripts_own_class_runs_in_the_workers(tmp_path, market):
    script = tmp_path / "tune.py"
    script.write_text(textwrap.dedent(f"""
        from decimal import Decimal
        import sys
        sys.path.insert(0, {os.path.dirname(sweep_strategies.PATH)!r})
        import kavo
        from sweep_strategies import Trader

        class Mine(Trader):
            pass

        if __name__ == "__main__":
            table = kavo.sweep(Mine, {{"every": [5, 7]}}, {BEGIN!r}, {END!r},
                               [(kavo.Codes.BTC_SWAP, Decimal("0.00045"), Decimal("0.00015"), Decimal(10))],
                               Decimal(0), Decimal(1000), {HISTORY}, workers=2, data_root={market!r},
                               progress=False)
            print(table.column("error").to_pylist(), *table.column("final_equity").to_pylist())
    """))
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    expected = [serial_stats(market, {"every": every})["final_equity"] for every in (5, 7)]
    errors, *equities = out.stdout.rsplit(" ", 2)
    assert errors == "[None, None]" and [Decimal(text) for text in equities] == expected


# ---- Rows ----

def test_rows_hold_parameters_then_stats_then_error_and_seconds(market):
    table = sweep(market, {"every": [5, 15], "direction": ["long", "short"]}, base_params={"hold": 4})
    stats = serial_stats(market, {"every": 5, "direction": "long", "hold": 4})
    assert table.column_names == ["every", "direction", *stats, "error", "seconds"]
    assert table.column("every").to_pylist() == [5, 5, 15, 15]
    assert table.column("direction").to_pylist() == ["long", "short", "long", "short"]
    assert table.column("error").null_count == 4
    assert all(seconds > 0 for seconds in table.column("seconds").to_pylist())
    row = table.slice(0, 1).to_pylist()[0]
    assert all(same(row[key], value) for key, value in stats.items()), (row, stats)
    assert pa.types.is_decimal(table.schema.field("final_equity").type)


def test_engine_enumerations_cross_to_the_workers(market):
    # The engine's enumeration members do not pickle by themselves; parameters are full of them.
    sizes = [{Codes.BTC_SWAP: Decimal("0.02")}, {Codes.BTC_SWAP: Decimal("0.03")}]
    table = sweep(market, {"sizes": sizes})
    assert table.column("sizes").to_pylist() == [str(size) for size in sizes]  # shown as text
    assert table.column("final_equity").to_pylist() == [
        serial_stats(market, {"sizes": size})["final_equity"] for size in sizes]


@pytest.mark.parametrize("backend", ["process", "ray"])
def test_a_failed_run_or_a_dead_worker_costs_one_row(market, backend, request):
    if backend == "ray":
        request.getfixturevalue("local_ray")
    grid = [{"every": 5}, {"fail": True, "at": 2}, {"exit": 3, "at": 1}, {"every": 6},
            {"kill": True, "at": 3}, {"every": 7}]
    table = sweep(market, grid, strategy=StrategyRef(sweep_strategies.PATH, "Trader"), backend=backend)
    errors = table.column("error").to_pylist()
    assert errors[1] == "ValueError: failing at minute 2"
    if backend == "process":
        assert errors[2] == "WorkerDied: the worker process exited with status 3 during this run"
        assert errors[4] == KILLED
    else:
        assert errors[2] and errors[4]  # Ray's own account of the lost worker
    assert [errors[i] for i in (0, 3, 5)] == [None] * 3
    for i, every in ((0, 5), (3, 6), (5, 7)):
        assert table.column("final_equity")[i].as_py() == serial_stats(market, {"every": every})["final_equity"]


@pytest.mark.parametrize("backend, workers", [("process", 2), ("process", 1), ("ray", None)])
def test_every_backend_gives_the_serial_runs_stats(market, backend, workers, request):
    if backend == "ray":
        request.getfixturevalue("local_ray")
    grid = {"every": [4, 9, 25], "direction": ["long", "short"]}
    table = sweep(market, grid, strategy=StrategyRef(sweep_strategies.PATH, "Trader"), backend=backend,
                  workers=workers)
    rows = table.to_pylist()
    for row, params in zip(rows, _grid.expand(grid)[1]):
        stats = serial_stats(market, params)
        assert row["error"] is None
        assert {k: row[k] for k in stats if not same(row[k], stats[k])} == {}


def whereabouts(table):
    return [error.removeprefix("RuntimeError: ").split() for error in table.column("error").to_pylist()]


def test_workers_fork_from_a_single_threaded_server_that_holds_the_imports(market, monkeypatch):
    # A fork copies one thread: a server with another (a BLAS or allocator helper, a logger) could hand its
    # workers a lock held by a thread that no longer exists.
    before = dict(os.environ)
    sweep(market, {"every": [5]}, strategy=Whereabouts)  # the server runs from here on, with its environment
    assert dict(os.environ) == before  # what keeps the server single-threaded is given to it alone
    monkeypatch.setenv("KAVO_SWEEP_MARK", "later")
    pandas = importlib.util.find_spec("pandas") is not None
    rows = whereabouts(sweep(market, {"every": [5, 6, 7]}, strategy=Whereabouts))
    assert [(parent != str(os.getpid()), *rest) for parent, *rest in rows] == [(True, "1", str(pandas), "later")] * 3


def test_a_server_with_a_thread_is_refused_and_workers_start_fresh(market):
    script = textwrap.dedent(f"""
        import os, sys
        sys.path.insert(0, {os.path.dirname(sweep_strategies.PATH)!r})
        import kavo, sweep_strategies as s
        if __name__ == "__main__":
            table = kavo.sweep(s.Whereabouts, {{"every": [5, 6, 7]}}, s.BEGIN, s.END, [s.BTC], history_size=s.HISTORY,
                               workers=2, data_root={market!r}, progress=False)
            print(os.getpid(), *(error.split()[1] for error in table.column("error").to_pylist()))
        """)
    env = dict(os.environ, JE_ARROW_MALLOC_CONF="background_thread:true")  # the allocator's helper thread
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stderr
    me, *parents = out.stdout.split()
    assert parents == [me] * 3
    assert out.stderr == "sweep workers start as fresh interpreters from now on: the fork server has 2 threads\n"


def test_workers_free_each_run_before_the_next(market):
    # One worker runs every set; Alone fails a run whose predecessor's strategy is still alive.
    table = sweep(market, {"every": [5, 6, 7, 8]}, strategy=Alone, workers=1)
    assert table.column("error").to_pylist() == [None] * 4


def test_progress_goes_to_standard_error(market, capfd):
    sweep(market, {"every": [5, 6, 7]}, progress=True)
    out, err = capfd.readouterr()
    assert out == ""
    assert "3/3" in err


def test_missing_ray_is_named(market, monkeypatch):
    monkeypatch.setitem(sys.modules, "ray", None)
    with pytest.raises(ImportError) as exc:
        sweep(market, {"every": [5]}, backend="ray")
    assert str(exc.value) == "the Ray backend needs the optional dependency ray: pip install 'kavo[ray]'"
