"""The protocol shared by the ten enumeration classes, and the catalog methods of Codes and Coins."""
import json
import os
import subprocess
import sys
from decimal import Decimal

import pytest

import kavo
from kavo.__core import (Codes, Coins, Direction, Interval, LogLevel, Market, Mode, OrderStatus, Side,
                         Timer)

from hooks_base import BTC, run_strategy

SMALL = {
    LogLevel: ["Trace", "Debug", "Info", "Warn", "Error"],
    Mode: ["Backtest", "Sandbox", "Mainnet"],
    Market: ["Spot", "Swap"],
    Direction: ["Long", "Short"],
    Side: ["Buy", "Sell"],
    OrderStatus: ["New", "Pending", "Complete", "Cancel"],
    Interval: ["Min", "Min3", "Min5", "Min15", "Min30", "Hour", "Hour2", "Hour4", "Hour8", "Hour12",
               "Day", "Day3", "Week", "Month"],
    Timer: ["Daily", "Hourly", "Minutely"],
}
ENUMS = [*SMALL, Coins, Codes]
SIZES = {**{cls: len(names) for cls, names in SMALL.items()}, Coins: 376, Codes: 395}


def ids(cls):
    return cls.__name__


def member_attributes(cls):
    """The class attributes holding members, in class-dictionary order."""
    return [(name, value) for name, value in vars(cls).items() if isinstance(value, cls)]


# ---- Members, texts and values ----


@pytest.mark.parametrize("cls", SMALL, ids=ids)
def test_small_enumerations_have_their_members_in_order(cls):
    names = SMALL[cls]
    assert [str(m) for m in cls.members()] == names
    assert [repr(m) for m in cls.members()] == [f"{cls.__name__}.{n}" for n in names]
    assert [int(m) for m in cls.members()] == list(range(len(names)))
    assert [name for name, _ in member_attributes(cls)] == names


@pytest.mark.parametrize("cls", ENUMS, ids=ids)
def test_class_attributes_are_the_members_in_ascending_order(cls):
    attributes = member_attributes(cls)
    assert len(attributes) == SIZES[cls]
    for value, (name, member) in enumerate(attributes):
        assert type(member) is cls
        assert (int(member), str(member), repr(member)) == (value, name, f"{cls.__name__}.{name}")
    assert [int(m) for m in cls.members()] == list(range(SIZES[cls]))
    assert [str(m) for m in cls.members()] == [name for name, _ in attributes]


@pytest.mark.parametrize("member, text, value", [
    (Codes.PURR, "PURR", 0), (Codes.UPHL, "UPHL", 213), (Codes.BTC_SWAP, "BTC_SWAP", 214),
    (Codes._0G_SWAP, "_0G_SWAP", 389), (Codes.MON_SWAP, "MON_SWAP", 394),
    (Coins.USDC, "USDC", 0), (Coins.HYPE, "HYPE", 150), (Coins.WUSDN, "WUSDN", 375),
    (Mode.Mainnet, "Mainnet", 2), (Interval.Month, "Month", 13),
])
def test_edge_members(member, text, value):
    assert (str(member), int(member)) == (text, value)
    assert repr(member) == f"{type(member).__name__}.{text}"


@pytest.mark.parametrize("cls", ENUMS, ids=ids)
def test_members_makes_a_fresh_list_of_fresh_instances(cls):
    first, second = cls.members(), cls.members()
    assert first is not second and first == second
    first.clear()
    assert len(cls.members()) == SIZES[cls]
    one = cls.members()[0]
    attribute = member_attributes(cls)[0][1]
    assert one is not cls.members()[0] and one is not attribute
    assert one == attribute and hash(one) == hash(attribute)
    assert attribute.members() == cls.members()  # static: reachable through an instance too


def test_instances_are_immutable():
    with pytest.raises(AttributeError):
        Side.Buy.value = 1
    assert not hasattr(Side.Buy, "__dict__")
    with pytest.raises(TypeError):
        Side.Buy = Side.Sell
    with pytest.raises(TypeError):
        del Codes.BTC_SWAP
    assert int(Side.Buy) == 0 and int(Codes.BTC_SWAP) == 214


# ---- Hash ----

HASH_ORACLE = """
import json, struct, sys
import kavo.__core as core
out = {}
for name in sys.argv[1:]:
    cls = getattr(core, name)
    out[name] = [[hash(m), hash(struct.pack('<Q', int(m)))] for m in cls.members()]
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def seed_zero_hashes():
    # With PYTHONHASHSEED=0 CPython hashes bytes with SipHash-1-3 under the all-zero key: the bytes
    # hash of the little-endian value is the published hash of every member.
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(kavo.__file__)))
    env = dict(os.environ, PYTHONHASHSEED="0",
               PYTHONPATH=os.pathsep.join(filter(None, [package_root, os.environ.get("PYTHONPATH")])))
    out = subprocess.run([sys.executable, "-c", HASH_ORACLE, *(c.__name__ for c in ENUMS)], env=env,
                         capture_output=True, check=True, timeout=120).stdout
    return json.loads(out)


@pytest.mark.parametrize("cls", ENUMS, ids=ids)
def test_hash_is_siphash13_of_the_value_under_a_zero_key(cls, seed_zero_hashes):
    pairs = seed_zero_hashes[cls.__name__]
    assert [mine for mine, _ in pairs] == [oracle for _, oracle in pairs]
    # The key is fixed, not the interpreter's per-process secret.
    assert [hash(m) for m in cls.members()] == [mine for mine, _ in pairs]


@pytest.mark.parametrize("cls", ENUMS, ids=ids)
def test_hash_is_not_the_hash_of_the_int(cls):
    assert all(hash(m) != hash(int(m)) for m in cls.members())


def test_equal_values_hash_alike_across_classes():
    assert hash(Side.Buy) == hash(Codes.PURR) == hash(Coins.USDC) == hash(LogLevel.Trace)
    assert hash(Side.Sell) == hash(Direction.Short)
    by_value = {}
    for cls in ENUMS:
        for m in cls.members():
            by_value.setdefault(int(m), set()).add(hash(m))
    assert all(len(hashes) == 1 for hashes in by_value.values())
    assert len({next(iter(h)) for h in by_value.values()}) == len(by_value)


def test_dictionary_keys():
    table = {Side.Buy: "buy", Side.Sell: "sell"}
    assert table[Side.members()[0]] == "buy"
    with pytest.raises(KeyError):
        table[0]
    assert table.get(Direction.Long) is None  # same hash, not equal
    assert len({Side.Buy, Side.members()[0], Direction.Long}) == 2


# ---- Comparison ----


class Indexable:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class BrokenIndex:
    def __index__(self):
        raise ValueError("no index")


OPS = {
    "==": lambda a, b: a == b, "!=": lambda a, b: a != b, "<": lambda a, b: a < b,
    "<=": lambda a, b: a <= b, ">": lambda a, b: a > b, ">=": lambda a, b: a >= b,
}


@pytest.mark.parametrize("a, b", [
    (Side.Buy, Side.Sell), (Side.Sell, Side.Sell), (Codes.UPHL, Codes.BTC_SWAP),
    (Codes.BTC_SWAP, Codes.members()[214]), (LogLevel.Error, LogLevel.Warn), (Coins.WUSDN, Coins.USDC),
])
@pytest.mark.parametrize("op", OPS)
def test_same_class_compares_values(a, b, op):
    assert OPS[op](a, b) is OPS[op](int(a), int(b))


@pytest.mark.parametrize("other", [
    0, 1, 2, -1, 394, True, False, 2**63 - 1, -2**63, Indexable(1), Indexable(-5),
])
@pytest.mark.parametrize("op", OPS)
def test_integers_compare_by_value_both_ways(other, op):
    for member in (Side.Sell, Codes.BTC_SWAP):
        value = int(other.__index__()) if isinstance(other, Indexable) else int(other)
        assert OPS[op](member, other) is OPS[op](int(member), value)
        assert OPS[op](other, member) is OPS[op](value, int(member))


@pytest.mark.parametrize("other", [
    2**63, -2**63 - 1, 2**100, 0.0, 1.0, "Buy", "a", None, Direction.Long, Codes.PURR, Coins.USDC,
    Decimal(0), BrokenIndex(), object(),
], ids=["2**63", "-2**63-1", "2**100", "0.0", "1.0", "Buy", "a", "None", "Direction.Long", "Codes.PURR",
        "Coins.USDC", "Decimal", "broken_index", "object"])
def test_foreign_operands_are_unequal_and_unordered(other):
    member = Side.Buy
    assert (member == other, other == member) == (False, False)
    assert (member != other, other != member) == (True, True)
    for op in ("<", "<=", ">", ">="):
        with pytest.raises(TypeError):
            OPS[op](member, other)


def test_published_comparisons():
    assert Side.Buy == 0 and 0 == Side.Buy and Side.Sell > 0
    assert LogLevel.Trace < LogLevel.Debug < LogLevel.Info < LogLevel.Warn < LogLevel.Error
    assert LogLevel.Warn >= 3 and not LogLevel.Warn >= LogLevel.Error
    assert OrderStatus.Complete < OrderStatus.Cancel
    assert Codes.BTC_SWAP > Codes.UPHL and Codes.BTC_SWAP == 214
    assert Coins.USDC == 0 and Coins.USDC != Codes.PURR
    assert Market.Spot in Market.members()
    assert Side.Buy.__eq__(0.5) is NotImplemented
    assert Side.Buy.__lt__("a") is NotImplemented


# ---- No integer protocol beyond int() ----


@pytest.mark.parametrize("use", [
    lambda m: [10, 20][m],
    lambda m: range(m),
    lambda m: "ab"[m:],
    lambda m: hex(m),
    lambda m: m + 1,
    lambda m: -m,
    lambda m: m | 1,
    lambda m: float(m),
    lambda m: (1).to_bytes(m, "little"),
], ids=["index", "range", "slice", "hex", "add", "neg", "or", "float", "to_bytes"])
def test_not_an_integer(use):
    with pytest.raises(TypeError):
        use(Side.Sell)


def test_no_construction_from_values_or_names():
    for call in (lambda: Side(), lambda: Side(0), lambda: Side("Buy"), lambda: Codes("BTC_SWAP"),
                 lambda: Codes(214), lambda: Coins(value=0)):
        with pytest.raises(TypeError) as exc:
            call()
        assert str(exc.value).startswith("No constructor defined for ")


# ---- Enumeration arguments ----


@pytest.fixture(scope="module")
def ctx():
    _, strategy = run_strategy(symbols=[BTC])
    return strategy.ctx


@pytest.mark.parametrize("args, message", [
    ((0, Direction.Long, Side.Buy, 1, 1), "argument 'code': 'int' object cannot be converted to 'Codes'"),
    ((Coins.USDC, Direction.Long, Side.Buy, 1, 1),
     "argument 'code': 'Coins' object cannot be converted to 'Codes'"),
    ((Codes.BTC_SWAP, 0, Side.Buy, 1, 1),
     "argument 'direction': 'int' object cannot be converted to 'Direction'"),
    ((Codes.BTC_SWAP, Direction.Long, 0, 1, 1),
     "argument 'side': 'int' object cannot be converted to 'Side'"),
    ((Codes.BTC_SWAP, Direction.Long, Direction.Long, 1, 1),
     "argument 'side': 'Direction' object cannot be converted to 'Side'"),
    ((Codes.BTC_SWAP, Direction.Long, True, 1, 1),
     "argument 'side': 'bool' object cannot be converted to 'Side'"),
    ((Codes.BTC_SWAP, Side.Buy, Side.Buy, 1, 1),
     "argument 'direction': 'Side' object cannot be converted to 'Direction'"),
])
def test_an_enumeration_parameter_takes_only_its_own_class(ctx, args, message):
    with pytest.raises(TypeError) as exc:
        ctx.place_order(*args)
    assert str(exc.value) == message
    assert len(ctx.symbols[Codes.BTC_SWAP].position.orders) == 0


@pytest.mark.parametrize("level, message", [
    (2, "argument 'level': 'int' object cannot be converted to 'LogLevel'"),
    ("Info", "argument 'level': 'str' object cannot be converted to 'LogLevel'"),
    (Mode.Backtest, "argument 'level': 'Mode' object cannot be converted to 'LogLevel'"),
])
def test_log_level_argument(ctx, level, message):
    with pytest.raises(TypeError) as exc:
        ctx.show_log(level, "x")
    assert str(exc.value) == message


# ---- Catalog methods ----

USDC = Coins.USDC


@pytest.mark.parametrize("code, symbol, key, market, base, lever, decimals", [
    (Codes.PURR, "PURR/USDC", "PURR/USDC", Market.Spot, Coins.PURR, "1", 0),
    (Codes.HFUN, "HFUN/USDC", "@1", Market.Spot, Coins.HFUN, "1", 2),
    (Codes.FRIED, "FRIED/USDC", "@70", Market.Spot, Coins.FRIED, "1", 2),
    (Codes.NOCEX, "NOCEX/USDC", "@72", Market.Spot, Coins.NOCEX, "1", 2),
    (Codes.HYPE, "HYPE/USDC", "@107", Market.Spot, Coins.HYPE, "1", 2),
    (Codes.UBTC, "UBTC/USDC", "@142", Market.Spot, Coins.UBTC, "1", 5),
    (Codes.USOL, "USOL/USDC", "@156", Market.Spot, Coins.USOL, "1", 3),
    (Codes.UPHL, "UPHL/USDC", "@231", Market.Spot, Coins.UPHL, "1", 2),
    (Codes.BTC_SWAP, "BTC/USDC:USDC", "BTC", Market.Swap, None, "40", 5),
    (Codes.ETH_SWAP, "ETH/USDC:USDC", "ETH", Market.Swap, None, "25", 4),
    (Codes.DOGE_SWAP, "DOGE/USDC:USDC", "DOGE", Market.Swap, None, "10", 0),
    (Codes.KPEPE_SWAP, "KPEPE/USDC:USDC", "kPEPE", Market.Swap, None, "10", 0),
    (Codes.KNEIRO_SWAP, "KNEIRO/USDC:USDC", "kNEIRO", Market.Swap, None, "5", 1),
    (Codes.KAS_SWAP, "KAS/USDC:USDC", "KAS", Market.Swap, None, "3", 0),
    (Codes.HYPE_SWAP, "HYPE/USDC:USDC", "HYPE", Market.Swap, None, "10", 2),
    (Codes.PURR_SWAP, "PURR/USDC:USDC", "PURR", Market.Swap, None, "3", 0),
    (Codes._0G_SWAP, "0G/USDC:USDC", "0G", Market.Swap, None, "3", 0),
    (Codes._2Z_SWAP, "2Z/USDC:USDC", "2Z", Market.Swap, None, "3", 0),
    (Codes.MON_SWAP, "MON/USDC:USDC", "MON", Market.Swap, None, "3", 0),
], ids=str)
def test_codes_methods(code, symbol, key, market, base, lever, decimals):
    assert (code.code(), code.id()) == (symbol, key)
    assert type(code.market()) is Market and code.market() == market
    assert (code.is_spot(), code.is_swap()) == (market == Market.Spot, market == Market.Swap)
    if base is None:
        assert code.base() is None
    else:
        assert type(code.base()) is Coins and code.base() == base
    assert type(code.quote()) is Coins and code.quote() == USDC
    max_lever = code.max_lever()
    assert type(max_lever) is Decimal and str(max_lever) == lever
    assert max_lever.as_tuple().exponent == 0
    assert code.decimals() == decimals and type(code.decimals()) is int


def test_codes_methods_follow_the_market_rule_for_every_member():
    for code in Codes.members():
        swap = int(code) >= 214
        assert code.is_swap() is swap and code.is_spot() is (not swap)
        assert code.market() == (Market.Swap if swap else Market.Spot)
        assert code.quote() == USDC
        if swap:
            stem = str(code).removesuffix("_SWAP").lstrip("_")
            assert code.base() is None and code.code() == stem + "/USDC:USDC"
            assert code.id() in (stem, "k" + stem[1:])
            assert code.max_lever() in (3, 5, 10, 20, 25, 40)
        else:
            assert str(code.base()) == str(code) and code.code() == str(code) + "/USDC"
            assert code.decimals() == code.base().decimals()
            assert code.max_lever() == 1


def test_catalog_methods_return_fresh_objects():
    code = Codes.BTC_SWAP
    assert code.max_lever() is not code.max_lever()
    assert code.market() is not code.market() and code.quote() is not code.quote()
    assert Codes.PURR.base() is not Codes.PURR.base()
    assert Codes.PURR.base() is not Coins.PURR


@pytest.mark.parametrize("coin, decimals", [
    (Coins.USDC, 8), (Coins.PURR, 0), (Coins.FUN, 1), (Coins.HYPE, 2), (Coins.USOL, 3), (Coins.UETH, 4),
    (Coins.PKMN, 5), (Coins.WUSDN, 2),
], ids=str)
def test_coins_methods(coin, decimals):
    assert coin.id() == str(coin)
    assert coin.decimals() == decimals


def test_coin_ids_are_their_names():
    assert all(c.id() == str(c) for c in Coins.members())


def test_only_the_catalogs_have_methods():
    methods = {"code", "id", "market", "is_spot", "is_swap", "base", "quote", "max_lever", "decimals"}
    assert methods <= set(dir(Codes))
    assert {"id", "decimals"} <= set(dir(Coins)) and not (methods - {"id", "decimals"}) & set(dir(Coins))
    public = {name for name in dir(Side) if not name.startswith("_")}
    assert public == {"members", "Buy", "Sell"}


@pytest.mark.parametrize("method, wrong", [
    (Codes.code, Coins.USDC), (Codes.id, Coins.HYPE), (Codes.decimals, Coins.USDC), (Codes.base, Side.Buy),
    (Coins.id, Codes.PURR), (Coins.decimals, Codes.MON_SWAP), (Codes.max_lever, 214),
], ids=["code", "Codes.id", "Codes.decimals", "base", "Coins.id", "Coins.decimals", "max_lever"])
def test_catalog_methods_refuse_another_class(method, wrong):
    with pytest.raises(TypeError):
        method(wrong)
