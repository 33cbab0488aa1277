"""The docstrings of kavo/__core.pyi, read by tools/gen_stubs.py.

The compiled classes keep ``__doc__`` None, so the stubs are where IDEs, ``help()`` in a typed
editor and the API reference find their documentation. Keys: a class name ("Order"), a class
member ("Order.price", "Side.Buy"), or "_Strategy.<hook>" for the strategy protocol. The generator
fails when a class, method or property of the stub has no entry here, or an entry names nothing.
ENUM_PROTOCOL is shared by the ten enumerations ({name} is the class name).
"""

# Facts shared by many entries, written once.
_LIVE = ("\n\nA live handle: it reads the engine's current values at each access, also after the\n"
         "run has ended (then it shows the final values).")
_DEC = "Exact `decimal.Decimal`, carrying the scale the arithmetic produced (never rounded)."
_ENUM = ("\n\nCompare members with `==` (never `is`: each access makes a new instance). Members\n"
         "also compare equal to their int value, but hash differently from it.")

CLASS_DOCS = {
    "LogLevel": f"""Severity of a log line, ascending: `Trace` < `Debug` < `Info` < `Warn` < `Error`.

Taken by `Context.show_log` and, as an (engine, strategy) pair of thresholds, by the
`log_level` argument of `Backtest`. {_ENUM}""",
    "Mode": f"""The mode a strategy runs in. A backtest always reports `Mode.Backtest`;
`Sandbox` and `Mainnet` are vocabulary only. {_ENUM}""",
    "Market": f"""The market of an instrument, as returned by `Codes.market()`. {_ENUM}""",
    "Direction": f"""The position leg an order works on, and the direction of a `DirectionPosition`.

With `Side`: `Long`+`Buy` and `Short`+`Sell` open (add to the leg); `Long`+`Sell` and `Short`+`Buy`
close (reduce it). Spot instruments trade `Long` only. {_ENUM}""",
    "Side": f"""The side of an order: `Buy` or `Sell` (see `Direction` for opening and closing).
{_ENUM}""",
    "OrderStatus": f"""Status of an order. `New` and `Pending` are open (the order is in its
instrument's `Position.orders`); `Complete` (filled) and `Cancel` are final.

`New` -> `Pending` when a matching pass first finds the order not fillable; a fill from `New` pays
the taker rate, from `Pending` the maker rate. {_ENUM}""",
    "Interval": f"""Length of a candle period. Vocabulary for strategies: no engine operation takes
or returns it, and no duration is attached to its members. {_ENUM}""",
    "Timer": f"""Period of a timer event, passed to `__on_timer__`.

Every step calls `__on_timer__(Timer.Minutely)`; then `Timer.Hourly` when the step's minute is 0,
then `Timer.Daily` when its hour is also 0, both read on the UTC+8 wall clock (Daily fires at
16:00 UTC). {_ENUM}""",
    "Coins": f"""The 376 assets of the catalog; `USDC` (value 0) is the quote and settlement asset
of every instrument. Each spot pair's base coin has the pair's name, but the values differ
(`int(Codes.HYPE)` is 105, `int(Coins.HYPE)` is 150). Cash and margin are plain USDC amounts,
not tagged with a coin. {_ENUM}""",
    "Codes": f"""The 395 tradable instruments, all in USDC: values 0-213 are spot pairs (named by
their base coin, `PURR`, `HYPE`), 214-394 perpetual swaps (`BTC_SWAP`; a stem starting with a
digit gets a leading underscore, `_0G_SWAP`). An instrument is a swap exactly when its value is
214 or more.

Messages name an instrument by its member name (`str(code)`, "BTC_SWAP"); candle files are found
from `code()`. The spot members `SPOT93`, `SPOT99` and `SPOT109` (and their coins) carry
stand-in names. {_ENUM}""",
    "Volume": f"""A balance triple: the cash account (`Context.cash`), the margin account
(`Context.margin`) or a leg's size (`DirectionPosition.size`).

| role | `total` | `frozen` | `avail` |
|---|---|---|---|
| cash | spot cash in USDC | held by open spot buys | `total` - `frozen` |
| margin | swap margin in USDC | held by open opening orders and by the legs | `total` - `frozen` + unrealised swap pnl |
| leg size | quantity held | reserved by open closing orders | `total` - `frozen` |

The relations hold after every account refresh, which runs after every placement,
cancellation and fill and at every step. {_LIVE}""",
    "Order": f"""A limit order, as returned by `Context.place_order` and passed to `__on_order__`.

Orders fill whole or not at all, at the last price (the minute's open) of a later step.
{_LIVE} Two handles on the same order are different objects with the same values.""",
    "DirectionPosition": f"""One leg (long or short) of a `Position`. Spot instruments use
only the long leg (the coins held); swaps use both. {_LIVE}""",
    "Position": f"""The holding of one instrument: two legs, its open orders and the amounts
the account refresh computes for it. One per instrument for the whole run. {_LIVE}""",
    "Candle": """One bar of market data (floats). No operation of the engine produces one: candle
data reaches the strategy as a `pyarrow.RecordBatch` in `__on_history_candle__`.""",
    "FundingRate": """A funding-rate record of a perpetual swap (floats). No operation of the
engine produces one; the class exists as vocabulary.""",
    "Symbol": f"""An instrument taking part in the run: fee rates, last price and position.
Obtained from `Context.symbols`. {_LIVE}""",
    "OrderMap": """The open orders of one instrument (`Position.orders`), keyed by order id.

Iterates in insertion order, except that removing an order moves the last one into its place.
`m[id]` returns None (never raises KeyError) for an id that is not open. Iterators walk the live
map: orders placed during a walk are visited.""",
    "OrderMapKeysIterable": "Iterator over the ids of an `OrderMap` (walks the live map).",
    "OrderMapValuesIterable": "Iterator over the `Order` objects of an `OrderMap` (walks the live map).",
    "OrderMapItemsIterable": "Iterator over (id, `Order`) pairs of an `OrderMap` (walks the live map).",
    "SymbolMap": """The instruments of the run (`Context.symbols`), keyed by `Codes`, in the order
given to `Backtest`. `m[code]` returns None (never raises KeyError) for an instrument that is not
in the run; a key that is not a `Codes` raises TypeError.""",
    "SymbolMapKeysIterable": "Iterator over the `Codes` of a `SymbolMap`.",
    "SymbolMapValuesIterable": "Iterator over the `Symbol` objects of a `SymbolMap`.",
    "SymbolMapItemsIterable": "Iterator over (`Codes`, `Symbol`) pairs of a `SymbolMap`.",
    "Context": """The strategy's view of the run and its means of acting, received once by
`__on_inject_context__`: the simulated clock, the cash and margin accounts, unrealised profit,
the instruments with their prices and positions, order entry and logging.

Every amount is exact `decimal.Decimal`; every time is an aware `datetime` on the UTC+8 wall
clock. The static time helpers can also be called on the class (`Context.str_to_time(...)`).""",
    "Backtest": """One backtest run: construction validates the arguments, builds the account and
calls `__on_inject_context__`, `__on_inject_backtest__` and `__on_init__`; `launche()` loads the
candles and runs the steps. The only class that Python can construct.""",
    "_Strategy": """The twelve hooks a strategy class must define; construction looks every one up
and fails with AttributeError on the first that is missing. Return values are ignored; an
exception raised by a hook ends the operation that called it and reaches the caller unchanged.""",
}

ENUM_PROTOCOL = {
    "members": "All members of `{name}`, in ascending value order, as a new list of new instances.",
    "__int__": "The member's value.",
    "__hash__": ("SipHash-1-3 of the value: equal for equal values across classes, and different "
                 "from `hash(int(x))`, so a member and its int are different dict keys."),
    "__eq__": "Equal to a `{name}` of the same value or to an int of that value; False for anything else.",
    "__ne__": "The negation of `==`.",
    "__lt__": "Compares values; the other operand is a `{name}` or an int (TypeError for anything else).",
    "__le__": "Compares values; the other operand is a `{name}` or an int (TypeError for anything else).",
    "__gt__": "Compares values; the other operand is a `{name}` or an int (TypeError for anything else).",
    "__ge__": "Compares values; the other operand is a `{name}` or an int (TypeError for anything else).",
}

MEMBER_DOCS = {
    # ---- Small enumerations: members ----
    "LogLevel.Trace": "Most detailed; below every default threshold.",
    "LogLevel.Debug": "Diagnostics, e.g. the engine's candle-loading lines.",
    "LogLevel.Info": "Default threshold for both the engine and the strategy.",
    "LogLevel.Warn": "Something the strategy should look at.",
    "LogLevel.Error": "Highest severity.",
    "Mode.Backtest": "The mode of every run of this engine (`Context.mode`).",
    "Mode.Sandbox": "Vocabulary only: never reported by a backtest.",
    "Mode.Mainnet": "Vocabulary only: never reported by a backtest.",
    "Market.Spot": "Spot pair: traded long only, paid from the cash account.",
    "Market.Swap": "USDC-margined perpetual swap: long and short, paid from the margin account.",
    "Direction.Long": "The long leg (spot holdings, or a long swap position).",
    "Direction.Short": "The short leg (swaps only).",
    "Side.Buy": "Opens a long leg, or closes (reduces) a short one.",
    "Side.Sell": "Opens a short leg, or closes (reduces) a long one.",
    "OrderStatus.New": "Accepted, not yet seen by a matching pass; fills at the taker rate.",
    "OrderStatus.Pending": "Resting: a matching pass found it not fillable; fills at the maker rate.",
    "OrderStatus.Complete": "Filled whole; out of the order map.",
    "OrderStatus.Cancel": "Cancelled, or replaced by a new order placed under the same id.",
    "Timer.Daily": "At the steps of minute 0 of hour 0 on the UTC+8 wall clock (16:00 UTC).",
    "Timer.Hourly": "At every step whose minute is 0.",
    "Timer.Minutely": "At every step.",

    # ---- Catalog methods ----
    "Coins.id": "The exchange's key for the coin: its member name (\"USDC\", \"HYPE\").",
    "Coins.decimals": "The coin's number of decimals on the exchange (0 to 8). Informative only.",
    "Codes.id": """The exchange's key: "PURR/USDC" for `PURR`, "@<n>" for other spot pairs (`HFUN` ->
"@1"), the stem for swaps ("BTC"; "kPEPE", "kSHIB", "kBONK", "kLUNC", "kFLOKI", "kNEIRO" for
the K... swaps). Informative: no engine operation reads it.""",
    "Codes.decimals": """The exchange's number of size decimals (0 to 5). Informative: the engine
never rounds to it.""",
    "Codes.market": "`Market.Spot` for values 0-213, `Market.Swap` for 214 and up.",
    "Codes.is_spot": "True for a spot pair (value 213 or less).",
    "Codes.is_swap": "True for a perpetual swap (value 214 or more).",
    "Codes.base": """The base coin of a spot pair (`Codes.HYPE.base() == Coins.HYPE`); None for every
swap, even where a coin of that name exists.""",
    "Codes.quote": "`Coins.USDC` for every instrument.",
    "Codes.code": """The exchange symbol: "PURR/USDC" for spot, "BTC/USDC:USDC" for swaps. The candle
file is `data/spot|swap/<code() with "/" and ":" replaced by "_">.feather`.""",
    "Codes.max_lever": """The exchange's maximum leverage as an integral Decimal (1 for spot; 3 to 40
for swaps). Informative: `Backtest` does not check leverages against it.""",

    # ---- Volume ----
    "Volume.total": f"The balance (cash, margin) or the quantity held (leg). Changed only by fills. {_DEC}",
    "Volume.avail": ("What can be committed now: `total` - `frozen`, plus the unrealised swap pnl for "
                     f"the margin account. Placement compares against this value. {_DEC}"),
    "Volume.frozen": ("What open orders hold back (and, for margin, what the legs hold). "
                      f"Recomputed by every account refresh. {_DEC}"),

    # ---- Order ----
    "Order.id": "The order id: the one given to `place_order`, or a generated UUIDv7 (32 lowercase hex digits).",
    "Order.remark": "The remark given at placement (an empty string stays empty); None when none was given.",
    "Order.code": "The instrument.",
    "Order.direction": "The leg the order works on.",
    "Order.side": "Buy or sell.",
    "Order.status": "`New` or `Pending` while open; `Complete` or `Cancel` once final.",
    "Order.size": f"Ordered quantity (coins for spot, contracts in the base unit for swaps). {_DEC}",
    "Order.price": f"Limit price in USDC: a buy fills when `price` >= the last price, a sell when `price` <= it. {_DEC}",
    "Order.deal_size": f"Filled quantity: 0 until the fill, then `size` (fills are whole). {_DEC}",
    "Order.deal_price": f"The fill price, the last price (the minute's open) of the filling step; 0 until then. {_DEC}",
    "Order.deal_fee": ("Fee charged at the fill: in the coin for a spot buy (`size` x rate), in USDC "
                       f"otherwise (value x rate); 0 until the fill. {_DEC}"),
    "Order.frozen_cash": ("Cash this open spot buy holds (`price` x remaining size); 0 after the fill; "
                          f"a cancelled order keeps its last value. {_DEC}"),
    "Order.frozen_margin": ("Margin this open opening swap order holds (`price` x remaining size / lever); "
                            f"0 after the fill; a cancelled order keeps its last value. {_DEC}"),
    "Order.create_time": "The simulated time of the step in which the order was accepted (UTC+8).",
    "Order.update_time": "Set with `create_time` at acceptance; fills and cancellations do not change it.",

    # ---- Map views ----
    "OrderMap.__len__": "Number of open orders of the instrument.",
    "OrderMap.__getitem__": "The open order with this id, or None. A key that is not a `str` raises TypeError.",
    "OrderMap.__contains__": "True when an open order has this id. A key that is not a `str` raises TypeError.",
    "OrderMap.__iter__": "A new iterator over the ids.",
    "OrderMap.keys": "A new iterator over the ids.",
    "OrderMap.values": "A new iterator over the orders.",
    "OrderMap.items": "A new iterator over (id, order) pairs.",
    "OrderMapKeysIterable.__iter__": "The iterator itself.",
    "OrderMapKeysIterable.__next__": "The next id, or StopIteration.",
    "OrderMapValuesIterable.__iter__": "The iterator itself.",
    "OrderMapValuesIterable.__next__": "The next order, or StopIteration.",
    "OrderMapItemsIterable.__iter__": "The iterator itself.",
    "OrderMapItemsIterable.__next__": "The next (id, order) pair, or StopIteration.",
    "SymbolMap.__len__": "Number of instruments in the run.",
    "SymbolMap.__getitem__": "The instrument's `Symbol`, or None when it is not in the run.",
    "SymbolMap.__contains__": "True when the instrument is in the run.",
    "SymbolMap.__iter__": "A new iterator over the codes, in the order given to `Backtest`.",
    "SymbolMap.keys": "A new iterator over the codes.",
    "SymbolMap.values": "A new iterator over the symbols.",
    "SymbolMap.items": "A new iterator over (code, symbol) pairs.",
    "SymbolMapKeysIterable.__iter__": "The iterator itself.",
    "SymbolMapKeysIterable.__next__": "The next code, or StopIteration.",
    "SymbolMapValuesIterable.__iter__": "The iterator itself.",
    "SymbolMapValuesIterable.__next__": "The next symbol, or StopIteration.",
    "SymbolMapItemsIterable.__iter__": "The iterator itself.",
    "SymbolMapItemsIterable.__next__": "The next (code, symbol) pair, or StopIteration.",

    # ---- Positions ----
    "DirectionPosition.code": "The instrument.",
    "DirectionPosition.direction": "`Direction.Long` or `Direction.Short`, fixed.",
    "DirectionPosition.size": ("The leg's quantity: `total` held, `frozen` reserved by open closing "
                               "orders, `avail` = `total` - `frozen` (what a new closing order may use)."),
    "DirectionPosition.price": f"Size-weighted average entry price in USDC; 0 when nothing is held. {_DEC}",
    "DirectionPosition.frozen_margin": ("Margin the leg holds: `price` x `size.total` / lever for a swap "
                                        f"leg that holds something, else 0. {_DEC}"),
    "DirectionPosition.pnl": ("Unrealised profit at the last price: (last - `price`) x `size.total`, "
                              f"negated for the short leg; 0 when empty. Unchanged while the last price is 0. {_DEC}"),
    "Position.code": "The instrument.",
    "Position.long": "The long leg (a new handle on each access).",
    "Position.short": "The short leg (always empty for spot instruments).",
    "Position.orders": "The instrument's open orders.",
    "Position.frozen_cash": f"Cash held by the instrument's open spot buys; 0 for swaps. {_DEC}",
    "Position.frozen_margin": f"Margin held by the open opening orders plus both legs; 0 for spot. {_DEC}",
    "Position.pnl": f"Unrealised profit of both legs at the last price; 0 while the last price is 0. {_DEC}",
    "Position.lever": "The instrument's leverage as given to `Backtest` (a whole number; 1 for spot).",

    # ---- Market records ----
    "Candle.time": "The bar's time (aware datetime).",
    "Candle.open": "Opening price.",
    "Candle.high": "Highest price.",
    "Candle.low": "Lowest price.",
    "Candle.close": "Closing price.",
    "Candle.volume": "Traded quantity.",
    "Candle.finish": "True when the bar is complete.",
    "FundingRate.code": "The swap.",
    "FundingRate.rate": "The funding rate.",
    "FundingRate.min": "Lower bound of the rate.",
    "FundingRate.max": "Upper bound of the rate.",
    "FundingRate.time": "The funding time.",
    "FundingRate.next_time": "The next funding time.",
    "FundingRate.update_time": "When the record was last updated.",
    "Symbol.code": "The instrument.",
    "Symbol.maker": f"Maker fee rate, a fraction (0.0002 = 0.02 %): charged on fills of `Pending` orders. {_DEC}",
    "Symbol.taker": f"Taker fee rate, a fraction: charged on fills of orders still `New`. {_DEC}",
    "Symbol.last_price": ("The opening price of the current step's minute: the stored float as a decimal "
                          "of at most 16 significant digits (0.1 stays 0.1); 0 before the first step. The "
                          "only price the engine trades and values positions at."),
    "Symbol.position": "The instrument's position (the same record for the whole run).",

    # ---- Context ----
    "Context.time": ("The simulated clock: the current step's minute as an aware datetime at UTC+8 "
                     "(`begin` during construction). Each step adds one minute."),
    "Context.cash": "The spot cash account in USDC (a live `Volume`).",
    "Context.margin": "The swap margin account in USDC (a live `Volume`); `avail` includes unrealised swap pnl.",
    "Context.pnl": f"Unrealised profit of all positions, spot and swap, at the last prices. {_DEC}",
    "Context.symbols": "The run's instruments, in the order given to `Backtest`.",
    "Context.history_size": "Minutes of candle history loaded before `begin` at the first launch (default 5000).",
    "Context.mode": "Always `Mode.Backtest`.",
    "Context.show_log": """Write a strategy log line to standard output, tagged with the simulated time.

Args:
    level: The line's level; nothing is written (and `args` are not even converted) when it is
        below the strategy threshold (`log_level[1]` of `Backtest`, Info by default).
    *args: Joined with single spaces after `str()`; an argument whose `str()` raises shows as
        "<unprintable T object>".

Lines written before the first `launche()` of the process are lost (the console logger starts
there).

Raises:
    TypeError: `level` is not a `LogLevel`.""",
    "Context.place_order": """Place a limit order. It never fills in this call: a matching pass of a
later step fills it whole at that minute's open when the price reaches it.

Args:
    code: An instrument of this run.
    direction: `Long` or `Short` (spot: `Long` only).
    side: `Buy` or `Sell`; `Long`+`Buy` and `Short`+`Sell` open, the others close.
    size: Quantity, > 0. An int is exact; anything else goes through `str()` (pass `Decimal`
        or `str`; a float arrives as its shortest text, 0.1 as 0.1).
    price: Limit price in USDC, > 0; converted like `size`.
    id: Order id; None generates a UUIDv7. An id of an open order of the same instrument
        replaces that order (which becomes `Cancel`).
    remark: Free text kept on the order.

Returns:
    `(True, order, None)` when accepted; `(False, None, message)` when refused for want of cash
    ("资金不足..."), margin ("保证金不足...") or held size ("持仓不足..."). A refusal changes
    nothing. On acceptance the account is refreshed and `__on_order__` has been called.

Raises:
    RuntimeError: "交易对不存在: {code}" (not in this run), "现货不支持做空. 交易对: {code}"
        (spot with `Short`), "参数错误. 交易对: {code}, 数量: {size}, 价格: {price}" (size or
        price <= 0).
    ValueError: `size` or `price` does not parse as a decimal ("Failed to parse").
    TypeError: an argument of the wrong type.
    Exception: whatever `__on_order__` raised; the order is placed all the same.""",
    "Context.cancel_order": """Cancel an open order.

Args:
    code: An instrument of this run.
    id: The order's id.

Returns:
    `(True, None)` when cancelled (status `Cancel`, account refreshed, `__on_order__` called);
    `(False, "订单不存在. 交易对: {code}, 订单id: {id}")` when no open order has that id (never
    placed, already filled or cancelled).

Raises:
    RuntimeError: "交易对不存在: {code}" (not in this run).
    TypeError: an argument of the wrong type.
    Exception: whatever `__on_order__` raised; the cancellation stands.""",
    "Context.str_to_time": """Parse a UTC+8 wall-clock time, as `Backtest` reads `begin` and `end`.

Accepts "2024", "2024-03", "2024-03-05", "2024-03-05 14", "2024-03-05 14:30", "2024-03-05 14:30:15",
"2024-03-05 14:30:15.250" and the compact forms "2024", "202403", "20240305", "2024030514",
"202403051430", "20240305143015", "20240305143015250"; missing parts are the start of the period.
To pass a UTC time, add eight hours first (see `time_to_str`).

Returns:
    An aware datetime at +08:00.

Raises:
    RuntimeError: "无效时间字符串: {s}" (a length not listed above, e.g. "2024-3-5"), or
        "input contains invalid characters", "premature end of input", "trailing input",
        "input is out of range" (30 February, hour 24).
    TypeError: `s` is not a `str`.""",
    "Context.time_to_str": """Format an aware datetime with a strftime-style pattern, at its own
offset (a UTC datetime is not moved to UTC+8).

Supports the POSIX specifiers plus `%Z` and `%:z` (+08:00), `%z` (+0800), `%f` / `%3f` / `%.3f`
(fractions), `%s` (Unix seconds), `%+` (RFC 3339) and the `-`, `_`, `0` padding flags.

Raises:
    ValueError: "invalid format string: unsupported or incomplete specifier in '<fmt>'", or
        "fixed offset out of bounds" (an offset of a day or more).
    TypeError: `t` is not a datetime, is naive ("expected a datetime with non-None tzinfo") or
        has a zone with rules ("... is not a fixed offset timezone"); `fmt` is not a `str`.""",
    "Context.millis_to_time": """Unix milliseconds (since 1970-01-01 UTC) as an aware datetime at +08:00.

Raises:
    RuntimeError: "无效的时间戳: {millis}" beyond the calendar.
    ValueError: a year outside 1..9999 at UTC+8.
    OverflowError: outside the signed 64-bit range.
    TypeError: not an integer.""",
    "Context.nanos_to_time": """Unix nanoseconds as an aware datetime at +08:00 (microseconds
truncated).

Raises:
    OverflowError: outside the signed 64-bit range.
    TypeError: not an integer.""",
    "Context.new_id": """A new order id: a UUID version 7 as 32 lowercase hex digits, from the
machine's real clock (not the simulated one). Ids of one process are unique and sort in the
order they were made.""",

    # ---- Backtest ----
    "Backtest.__new__": """Build a run and introduce it to the strategy.

Args:
    strategy: A class (any callable) called with no arguments; the instance must define all
        twelve hooks.
    params: Any object, handed as is to `__on_init__`.
    begin: First step, a UTC+8 wall-clock time string ("2024-01-01", "2024-01-01 09:30").
    end: Last step, the same form; must be later than `begin`. Steps run at `begin`,
        `begin` + 1 min, ... up to and including `end`.
    symbols: (code, taker, maker, lever) per instrument: fee rates as fractions (0.0005 =
        0.05 %); lever a whole number > 0, exactly 1 for spot.
    cash: Starting spot cash in USDC (default 1000); must not be negative.
    margin: Starting swap margin in USDC (default 1000); must not be negative, and cash and
        margin may not both be 0.
    history_size: Minutes of candles loaded before `begin` (default 5000).
    log_level: (engine threshold, strategy threshold), default (Info, Info).

Raises:
    RuntimeError: "开始时间不能大于结束时间: {begin} - {end}", "重复交易对: {code}",
        "杠杆倍数不能有小数. 交易对: {code}, 杠杆倍数: {lever}",
        "现货杠杆倍数只能为1. 交易对: {code}, 杠杆倍数: {lever}",
        "杠杆倍数必须大于0. 交易对: {code}, 杠杆倍数: {lever}",
        "现货资金与合约保证金不能同时为空", "现货资金不能小于0", "合约保证金不能小于0", and the
        time-string errors of `Context.str_to_time`.
    AttributeError: the strategy lacks a hook (checked before `begin` is parsed).
    TypeError: an argument of the wrong type, e.g. "argument 'symbols': Can't extract `str` to `Vec`".
    Exception: whatever the strategy's constructor or a construction hook raised.""",
    "Backtest.begin": "The first step's time (aware datetime at +08:00).",
    "Backtest.end": "The last step's time (aware datetime at +08:00).",
    "Backtest.offset": """Row of the current step in every candle window: `history_size` at the first
step, +1 per step, never reset (after a launch it is one past the last step's row).""",
    "Backtest.launche": """Run the backtest (spelled so): load every instrument's candles, call
`__on_history_candle__`, step minute by minute from `begin` to `end` inclusive, call
`__on_stop__`, log "回测完成. 耗时: ..." and wait until every log line is written.

Calling it again runs the period again with the account, positions and open orders of the first
run and a history longer by the steps already run.

Raises:
    RuntimeError: a candle file missing ("No such file or directory (os error 2)"), damaged or of
        the wrong schema (Arrow's message), not covering the period ("数据不完整. 交易对:
        {code}..."), with a gap ("数据不连续. 交易对: {code}, 时间: {t}"), or an unusable open
        price ("开盘价转换失败. 交易对: {code}, 开盘价: {price}").
    Exception: whatever a hook raised; the run stops there, `__on_stop__` is not called, and
        everything stays as it was at that moment.""",

    # ---- Strategy hooks: documented once, on the base class kavo.Strategy ----
    "_Strategy.__on_inject_context__": "See `kavo.Strategy.__on_inject_context__`.",
    "_Strategy.__on_inject_backtest__": "See `kavo.Strategy.__on_inject_backtest__`.",
    "_Strategy.__on_init__": "See `kavo.Strategy.__on_init__`.",
    "_Strategy.__on_stop__": "See `kavo.Strategy.__on_stop__`.",
    "_Strategy.__on_history_candle__": "See `kavo.Strategy.__on_history_candle__`.",
    "_Strategy.__on_candle__": "See `kavo.Strategy.__on_candle__`.",
    "_Strategy.__on_backtest_tick__": "See `kavo.Strategy.__on_backtest_tick__`.",
    "_Strategy.__on_timer__": "See `kavo.Strategy.__on_timer__`.",
    "_Strategy.__on_position__": "See `kavo.Strategy.__on_position__`.",
    "_Strategy.__on_order__": "See `kavo.Strategy.__on_order__`.",
    "_Strategy.__on_cash__": "See `kavo.Strategy.__on_cash__`.",
    "_Strategy.__on_margin__": "See `kavo.Strategy.__on_margin__`.",
}
