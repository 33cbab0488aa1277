"""The module surface: registration, the conventions every class follows, and the published signatures."""
import ast
import importlib
import inspect
import json
import os
import subprocess
import sys
import textwrap

import pytest

import kavo
import kavo.__core as core
from kavo.__core import Backtest, Codes, Context, Direction, Side

from hooks_base import BTC, run_strategy

PUBLIC = [
    "LogLevel", "Mode", "Market", "Direction", "Side", "OrderStatus", "Interval", "Timer", "Coins", "Codes",
    "Volume", "Order", "DirectionPosition", "Position", "Candle", "FundingRate", "Symbol", "Context",
    "Backtest",
]
HIDDEN = [
    "OrderMap", "OrderMapKeysIterable", "OrderMapValuesIterable", "OrderMapItemsIterable",
    "SymbolMap", "SymbolMapKeysIterable", "SymbolMapValuesIterable", "SymbolMapItemsIterable",
]
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(kavo.__file__)))


def run_python(code, timeout=60):
    path = os.pathsep.join(filter(None, [PACKAGE_ROOT, os.environ.get("PYTHONPATH")]))
    env = dict(os.environ, PYTHONPATH=path)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, timeout=timeout,
                         env=env)
    assert out.returncode == 0, out.stderr.decode()
    return json.loads(out.stdout)


@pytest.fixture(scope="module")
def run():
    """A backtest with one order on BTC_SWAP, so that every hidden class can be reached."""
    bt, strategy = run_strategy(symbols=[BTC])
    strategy.ctx.place_order(Codes.BTC_SWAP, Direction.Long, Side.Buy, 1, 100, id="a")
    return bt, strategy.ctx


@pytest.fixture(scope="module")
def hidden(run):
    """The classes that Python meets only as values, by name."""
    _, ctx = run
    orders = ctx.symbols[Codes.BTC_SWAP].position.orders
    found = {}
    for view in (orders, ctx.symbols):
        found[type(view).__name__] = type(view)
        for iterator in (view.keys(), view.values(), view.items()):
            found[type(iterator).__name__] = type(iterator)
    assert sorted(found) == sorted(HIDDEN)
    return found


@pytest.fixture(scope="module")
def classes(hidden):
    return {**{name: getattr(core, name) for name in PUBLIC}, **hidden}


# ---- Registration ----


def test_importing_again_gives_the_same_module():
    assert importlib.import_module("kavo.__core") is core
    import kavo.__core as again  # noqa: PLC0415
    assert again is core and sys.modules["kavo.__core"] is core


def test_a_second_initialisation_returns_the_first_module():
    same = run_python("""
        import importlib, json, sys
        import kavo.__core as first
        del sys.modules["kavo.__core"]
        second = importlib.import_module("kavo.__core")
        print(json.dumps([second is first, second.Side is first.Side]))
    """)
    assert same == [True, True]


def test_exactly_the_public_classes_and_all():
    assert core.__all__ == PUBLIC
    names = {name for name in vars(core) if not (name.startswith("__") and name.endswith("__"))}
    assert names == set(PUBLIC)
    assert all(isinstance(getattr(core, name), type) for name in PUBLIC)
    assert core.__doc__ == "" and core.__name__ == "kavo.__core"
    for name in HIDDEN:
        assert not hasattr(core, name)


def test_star_import_takes_the_public_classes():
    namespace = {}
    exec("from kavo.__core import *", namespace)
    namespace.pop("__builtins__")
    assert list(namespace) == PUBLIC
    assert all(namespace[name] is getattr(core, name) for name in PUBLIC)


def test_package_reexports_the_classes_and_the_fault():
    assert kavo.__all__ == [*PUBLIC, "InternalFault", "Strategy", "run", "Result", "sweep"]
    assert all(getattr(kavo, name) is getattr(core, name) for name in PUBLIC)
    assert issubclass(kavo.InternalFault, BaseException)
    assert not issubclass(kavo.InternalFault, Exception)


def test_an_internal_fault_is_not_caught_by_except_exception(run):
    _, ctx = run
    caught = None
    try:
        try:
            # The margin this order needs overflows the decimal range.
            ctx.place_order(Codes.BTC_SWAP, Direction.Long, Side.Buy, 79228162514264337593543950335, 2)
        except Exception as exc:  # noqa: BLE001
            caught = exc
    except kavo.InternalFault as fault:
        assert str(fault) == "Multiplication overflowed"
    else:
        pytest.fail(f"no internal fault, caught {caught!r}")
    assert caught is None


def test_a_sub_interpreter_cannot_import_the_module():
    pytest.importorskip("_xxsubinterpreters")
    result = run_python("""
        import json
        import _xxsubinterpreters as interpreters
        import kavo.__core as core
        sub = interpreters.create()
        try:
            interpreters.run_string(sub, "import kavo.__core")
            error = None
        except interpreters.RunFailedError as exc:
            error = str(exc)
        finally:
            interpreters.destroy(sub)
        print(json.dumps([error, str(core.Side.Buy), core.__all__[0]]))
    """)
    error, buy, first = result
    assert error is not None and error.startswith("<class 'ImportError'>")
    assert (buy, first) == ("Buy", "LogLevel")  # the first interpreter's module is unaffected


# ---- Class conventions ----


@pytest.mark.parametrize("name", PUBLIC + HIDDEN)
def test_class_names_module_and_docs(classes, name):
    cls = classes[name]
    assert (cls.__name__, cls.__module__, cls.__qualname__, cls.__doc__) == (name, "builtins", name, None)


@pytest.mark.parametrize("name", [n for n in PUBLIC + HIDDEN if n != "Backtest"])
def test_only_backtest_is_constructible(classes, name):
    cls = classes[name]
    for make in (lambda: cls(), lambda: cls(0), lambda: cls("x"), lambda: cls(value=1),
                 lambda: cls.__new__(cls)):
        with pytest.raises(TypeError) as exc:
            make()
        assert str(exc.value) == f"No constructor defined for {name}"


@pytest.mark.parametrize("name", PUBLIC + HIDDEN)
def test_classes_are_final_and_immutable(classes, name):
    cls = classes[name]
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    with pytest.raises(TypeError):
        cls.extra = 1
    assert not hasattr(cls, "extra")


def test_instances_have_no_attributes_of_their_own(run):
    bt, ctx = run
    position = ctx.symbols[Codes.BTC_SWAP].position
    instances = [
        Side.Buy, Codes.BTC_SWAP, ctx.cash, position.orders["a"], position.long, position,
        ctx.symbols[Codes.BTC_SWAP], ctx, bt, position.orders, ctx.symbols, iter(position.orders),
        ctx.symbols.items(),
    ]
    for obj in instances:
        assert not hasattr(obj, "__dict__"), type(obj)
        with pytest.raises(AttributeError):
            obj.note = 1


def test_no_class_can_be_pickled(run):
    import pickle  # noqa: PLC0415
    bt, ctx = run
    for obj in (Side.Buy, Codes.BTC_SWAP, ctx.cash, ctx, bt, ctx.symbols):
        with pytest.raises(TypeError):
            pickle.dumps(obj)


def test_records_keep_identity_semantics(run):
    _, ctx = run
    a, b = ctx.cash, ctx.cash
    assert a != b and a == a and hash(a) != hash(b)
    assert repr(a).startswith("<builtins.Volume object at ")


# ---- Signatures ----

CONTEXT_SIGNATURES = {
    "show_log": "($self, level, *args)",
    "place_order": "($self, code, direction, side, size, price, id=None, remark=None)",
    "cancel_order": "($self, code, id)",
    "str_to_time": "(s)",
    "time_to_str": "(t, fmt)",
    "millis_to_time": "(millis)",
    "nanos_to_time": "(nanos)",
    "new_id": "()",
}


def signature_cases(hidden):
    cases = [(getattr(core, name).members, "()") for name in PUBLIC[:10]]
    for method in ("id", "decimals", "market", "is_spot", "is_swap", "base", "quote", "code", "max_lever"):
        cases.append((getattr(Codes, method), "($self)"))
    cases += [(core.Coins.id, "($self)"), (core.Coins.decimals, "($self)")]
    for view in ("OrderMap", "SymbolMap"):
        cases += [(getattr(hidden[view], m), "($self)") for m in ("keys", "values", "items")]
    cases += [(getattr(Context, name), text) for name, text in CONTEXT_SIGNATURES.items()]
    cases.append((Backtest.launche, "($self)"))
    return cases


def test_methods_carry_only_their_signature(hidden):
    for method, text in signature_cases(hidden):
        assert (method.__text_signature__, method.__doc__) == (text, None), method.__qualname__


def test_backtest_constructor_signature():
    assert Backtest.__text_signature__ == (
        "(strategy, params, begin, end, symbols, cash=..., margin=..., history_size=5000, log_level=...)")
    signature = inspect.signature(Backtest)
    assert list(signature.parameters) == [
        "strategy", "params", "begin", "end", "symbols", "cash", "margin", "history_size", "log_level"]
    assert [p.default for p in signature.parameters.values()][4:] == [
        inspect.Parameter.empty, Ellipsis, Ellipsis, 5000, Ellipsis]
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in signature.parameters.values())


def test_context_methods_bind_as_published():
    signature = inspect.signature(Context.place_order)
    assert str(signature) == "(self, /, code, direction, side, size, price, id=None, remark=None)"
    assert str(inspect.signature(Context.show_log)) == "(self, /, level, *args)"
    assert str(inspect.signature(Context.new_id)) == "()"


def test_static_helpers_work_on_the_class_and_the_instance(run):
    _, ctx = run
    assert Context.str_to_time("2024-01-02") == ctx.str_to_time("2024-01-02")
    assert len(Context.new_id()) == 32


# ---- Methods and properties on the wrong object ----


def test_descriptors_refuse_another_class(run, hidden):
    bt, ctx = run
    orders = ctx.symbols[Codes.BTC_SWAP].position.orders
    cases = [
        (lambda: Context.place_order(ctx.cash, Codes.BTC_SWAP, Direction.Long, Side.Buy, 1, 1)),
        (lambda: Context.show_log(bt, core.LogLevel.Info)),
        (lambda: Backtest.launche(ctx)),
        (lambda: Backtest.offset.__get__(ctx)),
        (lambda: Context.time.__get__(bt)),
        (lambda: hidden["SymbolMap"].keys(orders)),
        (lambda: hidden["OrderMap"].__getitem__(ctx.symbols, "a")),
        (lambda: hidden["OrderMap"].__len__(ctx.symbols)),
        (lambda: hidden["SymbolMapKeysIterable"].__next__(orders.keys())),
        (lambda: core.Volume.total.__get__(Side.Buy)),
    ]
    for case in cases:
        with pytest.raises(TypeError):
            case()


# ---- Type stubs ----


def test_stubs_are_in_step_with_the_module():
    sys.path.insert(0, os.path.join(REPO, "tools"))
    try:
        gen_stubs = importlib.import_module("gen_stubs")
    finally:
        sys.path.pop(0)
    with open(os.path.join(REPO, "kavo", "__core.pyi"), encoding="utf-8") as f:
        assert f.read() == gen_stubs.render(), "run tools/gen_stubs.py"
    assert os.path.isfile(os.path.join(REPO, "kavo", "py.typed"))


def test_every_stub_class_and_function_has_a_docstring():
    # The classes carry no __doc__ (checked above), so the stub is where help and the reference come from.
    with open(os.path.join(REPO, "kavo", "__core.pyi"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    undocumented = [node.name for node in ast.walk(tree)
                    if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and not ast.get_docstring(node)]
    assert undocumented == []
    assert ast.get_docstring(tree)


def test_the_engine_imports_and_runs_without_the_layers_around_it(tmp_path):
    """numpy, tqdm and plotly serve the results, report and sweeps; the engine needs none of them."""
    script = textwrap.dedent("""
        import sys
        for name in ("numpy", "tqdm", "plotly"):
            sys.modules[name] = None  # as if not installed
        from kavo import *
        import kavo
        assert "run" not in kavo.__all__ and isinstance(Backtest, type) and Strategy
        try:
            kavo.run
        except ImportError as err:
            print(err)
        """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == ("kavo.run needs the package 'numpy', which is not installed: "
                                  "pip install numpy tqdm plotly (or reinstall kavo, which depends on them)")


BLOCKED_LAYER = """
    import runpy, sys
    for name in ("numpy", "tqdm", "plotly"):
        sys.modules[name] = None  # as if not installed
    sys.argv = ["kavo", *sys.argv[1:]]
    runpy.run_module("kavo", run_name="__main__")
    """


@pytest.mark.parametrize("args, status, text", [
    (["--help"], 0, "COMMAND"),
    (["sweep", "--help"], 0, "--grid"),
    (["data", "synth", "BTC_SWAP", "--begin", "2024-01-01", "--end", "2024-01-01 01:00", "--history", "5"], 0,
     "data/swap/BTC_USDC_USDC.feather: 66 rows"),
    (["run", "s.py:S", "--begin", "2024-01-01", "--end", "2024-01-02", "--symbol", "BTC_SWAP:0:0:1"], 1,
     "kavo: kavo run needs the package 'numpy', which is not installed: pip install numpy tqdm plotly"),
])
def test_the_command_line_starts_without_the_results_layer(tmp_path, args, status, text):
    (tmp_path / "s.py").write_text("class S: pass\n")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(BLOCKED_LAYER), *args], capture_output=True,
                         text=True, cwd=tmp_path, timeout=60)
    assert (out.returncode, "Traceback" in out.stderr) == (status, False), out.stderr
    assert text in out.stdout + out.stderr


def test_the_data_commands_parser_mirrors_the_data_package():
    import kavo.commands.data as command
    import kavo.data

    assert (command.COMPRESSIONS, command.DEFAULT_HISTORY) == (kavo.data.store.COMPRESSIONS,
                                                               kavo.data.DEFAULT_HISTORY)
