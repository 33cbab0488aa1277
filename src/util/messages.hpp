/*
 * Builds every message by joining its pieces with detail::concat in a single allocation, with
 * count_of adding English plurals. Messages that take values are inline functions whose parameters
 * are views of preformatted text, or integers turned into decimal text with std::to_string.
 * Messages with no values are constexpr C strings, so they can be passed straight to C APIs.
 * Sections follow where the text is raised, from log lines through refusals, run building, times,
 * candle loading and argument errors to internal faults and the refresh self-check.
 */
#pragma once
// Every text the engine shows a user, in one place: log lines, refusals, errors, argument errors and
// internal faults. Raise sites name the message and pass its values; nothing else spells a text, so
// two sites that report the same thing cannot drift apart.
//
// The engine's own messages are Chinese and read "statement. label: value, ...". Values arrive as
// text, already written the way messages show them: an instrument by its member name ("BTC_SWAP"),
// a decimal with all the digits of its scale, an instant as "2024-01-02 00:00:00 +08:00". The English
// texts follow the libraries whose errors users already know (Python's argument errors, Arrow's
// categories, the operating system's wording) and must stay exactly as they are.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavo::msg {
namespace detail {

// Every part must convert to std::string_view, so literals, std::string and views can be mixed;
// numbers must go through std::to_string first, as the callers below do.
template <class... Parts>
std::string concat(const Parts&... parts) {
  std::string out;
  // Summing all part sizes up front lets the appends that follow run without any reallocation.
  out.reserve((std::string_view(parts).size() + ...));
  (out.append(std::string_view(parts)), ...);
  return out;
}

// count_of(1, "row") gives "1 row"; any other count, zero included, adds an s: count_of(3, "row")
// gives "3 rows".
inline std::string count_of(std::size_t n, std::string_view word) {
  return concat(std::to_string(n), " ", word, n == 1 ? "" : "s");
}

}  // namespace detail

// ---- Log lines ----

inline std::string candles_loaded(std::string_view code, std::string_view elapsed, std::string_view window) {
  // elapsed and window arrive already formatted; window comes from window_rows or window_span
  // below.
  return detail::concat("加载数据完成. 交易对: ", code, ", 耗时: ", elapsed, ", 数据: ", window);
}
// The window part of candles_loaded: its row count, then its first and last times when it has rows.
inline std::string window_rows(std::int64_t rows) { return detail::concat(std::to_string(rows), " rows"); }
// window_span(3, "a", "b") gives "3 rows, a - b".
inline std::string window_span(std::int64_t rows, std::string_view first, std::string_view last) {
  return detail::concat(window_rows(rows), ", ", first, " - ", last);
}
// elapsed is inserted exactly as given; no unit is added here.
inline std::string backtest_done(std::string_view elapsed) { return detail::concat("回测完成. 耗时: ", elapsed); }

// Stand-ins for a strategy's log argument whose str() raised.
inline constexpr const char* kUnprintableObject = "<unprintable object>";
// unprintable("Foo") gives "<unprintable Foo object>", the form used when the argument's type name
// is known.
inline std::string unprintable(std::string_view type_name) {
  return detail::concat("<unprintable ", type_name, " object>");
}

// ---- Refusals of order entry ----

inline std::string insufficient_cash(std::string_view code, std::string_view size, std::string_view avail,
                                     std::string_view need) {
  // Arguments are placed in the order code, size, available cash, needed cash.
  return detail::concat("资金不足. 交易对: ", code, ", 数量: ", size, ", 可用资金: ", avail, ", 所需资金: ", need);
}
inline std::string insufficient_margin(std::string_view code, std::string_view size, std::string_view avail,
                                       std::string_view need) {
  // Same layout as insufficient_cash, with margin in place of cash.
  return detail::concat("保证金不足. 交易对: ", code, ", 数量: ", size, ", 可用保证金: ", avail,
                        ", 所需保证金: ", need);
}
inline std::string insufficient_holdings(std::string_view code, std::string_view size,
                                         std::string_view avail) {
  // Carries no needed amount, only the requested size and what the leg has available.
  return detail::concat("持仓不足. 交易对: ", code, ", 数量: ", size, ", 可用持仓: ", avail);
}
inline std::string order_not_found(std::string_view code, std::string_view id) {
  // Both values arrive as text, the id exactly as the order stores it.
  return detail::concat("订单不存在. 交易对: ", code, ", 订单id: ", id);
}

// ---- Building a run ----

inline std::string begin_after_end(std::string_view begin, std::string_view end) {
  // The two times are joined with " - " in the order given.
  return detail::concat("开始时间不能大于结束时间: ", begin, " - ", end);
}
inline std::string duplicate_symbol(std::string_view code) { return detail::concat("重复交易对: ", code); }
inline std::string fractional_lever(std::string_view code, std::string_view lever) {
  // Both lever checks receive the lever already formatted as decimal text.
  return detail::concat("杠杆倍数不能有小数. 交易对: ", code, ", 杠杆倍数: ", lever);
}
inline std::string spot_lever_not_one(std::string_view code, std::string_view lever) {
  return detail::concat("现货杠杆倍数只能为1. 交易对: ", code, ", 杠杆倍数: ", lever);
}
inline std::string lever_not_positive(std::string_view code, std::string_view lever) {
  return detail::concat("杠杆倍数必须大于0. 交易对: ", code, ", 杠杆倍数: ", lever);
}
// Fixed texts for the checks on the starting funds; they name no instrument.
inline constexpr const char* kNoFunds = "现货资金与合约保证金不能同时为空";
inline constexpr const char* kNegativeCash = "现货资金不能小于0";
inline constexpr const char* kNegativeMargin = "合约保证金不能小于0";

// ---- Launching ----

inline constexpr const char* kNestedLaunch =
    "launche() was called while this backtest is running; call it again after it returns";

// ---- Order entry ----

inline std::string unknown_symbol(std::string_view code) { return detail::concat("交易对不存在: ", code); }
// Raised for a short order on a spot instrument.
inline std::string spot_short(std::string_view code) { return detail::concat("现货不支持做空. 交易对: ", code); }
inline std::string invalid_order(std::string_view code, std::string_view size, std::string_view price) {
  // Reports the requested size and price exactly as the caller formatted them.
  return detail::concat("参数错误. 交易对: ", code, ", 数量: ", size, ", 价格: ", price);
}

// ---- Times ----

inline std::string invalid_time_string(std::string_view text) { return detail::concat("无效时间字符串: ", text); }
// Why a time string of an accepted length still fails to parse.
inline constexpr const char* kTimeInvalidCharacters = "input contains invalid characters";
// These reasons carry no values, so callers can pass them on directly.
inline constexpr const char* kTimePrematureEnd = "premature end of input";
inline constexpr const char* kTimeTrailingInput = "trailing input";
inline constexpr const char* kTimeOutOfRange = "input is out of range";
// millis is a signed count, so a negative timestamp prints with a leading minus sign.
inline std::string invalid_timestamp(std::int64_t millis) {
  return detail::concat("无效的时间戳: ", std::to_string(millis));
}
inline std::string invalid_format_string(std::string_view fmt) {
  // The whole format string is quoted back inside single quotes.
  return detail::concat("invalid format string: unsupported or incomplete specifier in '", fmt, "'");
}
inline constexpr const char* kLeapSecondIgnored =
    "ignored leap-second, `datetime` does not support leap-seconds";
// year is signed, so years before zero print with a minus sign.
inline std::string year_out_of_range(std::int64_t year) {
  return detail::concat("year ", std::to_string(year), " is out of range");
}
inline constexpr const char* kDatetimeOutOfRange = "datetime out of range";
inline constexpr const char* kNaiveDatetime = "expected a datetime with non-None tzinfo";
inline std::string not_fixed_offset(std::string_view tzinfo_repr) {
  // The tzinfo's repr leads the text exactly as given.
  return detail::concat(tzinfo_repr, " is not a fixed offset timezone");
}
inline constexpr const char* kOffsetOutOfBounds = "fixed offset out of bounds";

// ---- Candle loading ----

// The operating system's own wording, never the path: "No such file or directory (os error 2)".
inline std::string os_error(std::string_view text, int error) {
  // error is printed in decimal after text, inside parentheses.
  return detail::concat(text, " (os error ", std::to_string(error), ")");
}
// Categories that lead the Arrow reader's own texts.
inline constexpr const char* kParserError = "Parser error: ";
// Each category ends with ": ", so the reader's own text is appended directly after it.
inline constexpr const char* kInvalidArgumentError = "Invalid argument error: ";
inline constexpr const char* kIoError = "Io error: ";
inline constexpr const char* kMemoryError = "Memory error: ";
inline constexpr const char* kSchemaError = "Schema error: ";
inline constexpr const char* kNotYetImplementedError = "Not yet implemented: ";
inline constexpr const char* kIpcError = "Ipc error: ";
inline constexpr const char* kExternalError = "External error: ";
// Behind kParserError: the batches of a damaged file disagree with its own count of rows.
inline constexpr const char* kMoreRowsThanCounted =
    "record batches hold more rows than the file's metadata counts";
// The counterpart of kMoreRowsThanCounted, used when a file's batches fall short of its row count.
inline constexpr const char* kFewerRowsThanCounted =
    "record batches hold fewer rows than the file's metadata counts";
inline std::string too_few_columns(int needed, int found) {
  // too_few_columns(6, 4) gives "Invalid argument error: candle files need at least 6 columns,
  // found 4".
  return detail::concat("Invalid argument error: candle files need at least ", std::to_string(needed),
                        " columns, found ", std::to_string(found));
}
inline std::string column_type_mismatch(std::string_view expected, std::string_view found, int index) {
  // The two type names are inserted as given; index is printed in decimal.
  return detail::concat("Invalid argument error: column types must match schema types, expected ", expected,
                        " but found ", found, " at column index ", std::to_string(index));
}
// The column name is quoted in single quotes.
inline std::string null_in_column(std::string_view name) {
  return detail::concat("Invalid argument error: Column '", name,
                        "' is declared as non-nullable but contains null values");
}
inline constexpr const char* kStartTimeUnavailable = "开始时间获取失败";
inline constexpr const char* kEndTimeUnavailable = "结束时间获取失败";
// Names the instrument whose time column could not be obtained.
inline std::string time_column_unavailable(std::string_view code) {
  return detail::concat("时间列获取失败. 交易对: ", code);
}
inline std::string incomplete_data(std::string_view code) { return detail::concat("数据不完整. 交易对: ", code); }
// The second overload adds the file's row count and the number of rows the backtest needs; rows is
// unsigned and needed signed, and both print in decimal.
inline std::string incomplete_data(std::string_view code, std::uint64_t rows, std::int64_t needed) {
  return detail::concat("数据不完整. 交易对: ", code, ", 数据大小: ", std::to_string(rows), ", 回测大小: ",
                        std::to_string(needed));
}
// time is the formatted instant at which the gap was found.
inline std::string discontinuous_data(std::string_view code, std::string_view time) {
  return detail::concat("数据不连续. 交易对: ", code, ", 时间: ", time);
}
inline std::string handover_failed(std::string_view reason) {
  // reason is appended after a fixed English prefix.
  return detail::concat("C Data interface error: ", reason);
}
inline std::string logger_thread_failed(std::string_view reason) {
  return detail::concat("failed to start the logger thread: ", reason);
}

// ---- Step pricing ----

inline std::string open_price_unavailable(std::string_view code) {
  // The two open-price messages separate a price that could not be read from one that was read but
  // could not be converted.
  return detail::concat("开盘价获取失败. 交易对: ", code);
}
inline std::string open_price_unconvertible(std::string_view code, std::string_view price) {
  // price is the raw value as text, since it did not convert.
  return detail::concat("开盘价转换失败. 交易对: ", code, ", 开盘价: ", price);
}

// ---- Argument errors ----

// The conversion texts of Python's own argument parsing, word for word.
inline std::string cannot_convert(std::string_view quoted_type, std::string_view target) {
  // quoted_type arrives already quoted and target is quoted here: cannot_convert("'str'", "int")
  // gives "'str' object cannot be converted to 'int'".
  return detail::concat(quoted_type, " object cannot be converted to '", target, "'");
}
inline std::string for_argument(std::string_view name, std::string_view message) {
  // for_argument("x", m) gives "argument 'x': " followed by m.
  return detail::concat("argument '", name, "': ", message);
}
inline std::string too_many_positional(std::string_view function, std::size_t required, std::size_t count,
                                       std::size_t given) {
  // With required 2, count 2 and given 3 this reads "f() takes 2 positional arguments but 3 were
  // given"; with required 1 and count 2 it reads "f() takes from 1 to 2 positional arguments but 3
  // were given".
  const std::string takes =
      required == count ? detail::count_of(count, "positional argument")
                        : detail::concat("from ", std::to_string(required), " to ", std::to_string(count),
                                         " positional arguments");
  return detail::concat(function, "() takes ", takes, " but ", std::to_string(given),
                        given == 1 ? " was" : " were", " given");
}
// "f() missing 3 required arguments: 'a', 'b', and 'c'".
inline std::string missing_arguments(std::string_view function, std::span<const std::string_view> names) {
  // One name gives "'a'" and two give "'a' and 'b'"; with no names the list after the colon stays
  // empty.
  std::string listed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name after the first: only the last name gets "and", and it
    // is preceded by a comma only when there are more than two names.
    if (i > 0) listed += i + 1 == names.size() ? (names.size() > 2 ? ", and " : " and ") : ", ";
    listed += detail::concat("'", names[i], "'");
  }
  return detail::concat(function, "() missing ", detail::count_of(names.size(), "required argument"), ": ",
                        listed);
}
inline std::string unexpected_keyword(std::string_view function, std::string_view key) {
  // Both texts quote the keyword name in single quotes.
  return detail::concat(function, "() got an unexpected keyword argument '", key, "'");
}
inline std::string multiple_values(std::string_view function, std::string_view key) {
  return detail::concat(function, "() got multiple values for argument '", key, "'");
}
inline std::string tuple_length(std::size_t expected, std::size_t actual) {
  // tuple_length(2, 3) gives "expected tuple of length 2, but got tuple of length 3".
  return detail::concat("expected tuple of length ", std::to_string(expected), ", but got tuple of length ",
                        std::to_string(actual));
}
inline constexpr const char* kSymbolsIsString = "Can't extract `str` to `Vec`";
inline constexpr const char* kConversionFailed = "conversion failed";
// A format for PyErr_Format, %U the class name.
inline constexpr const char* kNoConstructorFormat = "No constructor defined for %U";
inline constexpr const char* kOtherInterpreter =
    "kavo.__core serves one interpreter per process and is already loaded in another";

// Decimal text that parses neither in plain nor in scientific notation.
inline constexpr const char* kFailedToParse = "Failed to parse";
// Decimal parse failures each name a single reason, with no offending text attached.
inline constexpr const char* kDecimalEmpty = "Invalid decimal: empty";
inline constexpr const char* kDecimalTwoPoints = "Invalid decimal: two decimal points";
inline constexpr const char* kDecimalUnknownCharacter = "Invalid decimal: unknown character";
inline constexpr const char* kDecimalNoDigits = "Invalid decimal: no digits";
inline constexpr const char* kDecimalTooManyDigits = "Invalid decimal: overflow from too many digits";
inline std::string scale_too_large(std::uint64_t scale, std::uint64_t max_scale) {
  // Both scales print in decimal, the offending one first.
  return detail::concat("Scale exceeds the maximum precision allowed: ", std::to_string(scale), " > ",
                        std::to_string(max_scale));
}

// ---- Internal faults ----

inline constexpr const char* kAdditionOverflowed = "Addition overflowed";
// Fixed texts for arithmetic that overflowed or divided by zero.
inline constexpr const char* kSubtractionOverflowed = "Subtraction overflowed";
inline constexpr const char* kMultiplicationOverflowed = "Multiplication overflowed";
inline constexpr const char* kDivisionByZero = "Division by zero";
inline constexpr const char* kDivisionOverflowed = "Division overflowed";

inline constexpr const char* kNotImplemented = "not yet implemented";
// reason is appended after a fixed prefix.
inline std::string random_bytes_failed(std::string_view reason) {
  return detail::concat("cannot read random bytes: ", reason);
}
// The two clock texts separate a clock reading before 1970 from one that cannot be placed on the
// calendar.
inline constexpr const char* kClockBefore1970 = "the system clock reads before 1970";
inline constexpr const char* kClockLeftCalendar = "clock left the calendar";
inline std::string candle_row_outside(std::uint64_t row, std::uint64_t rows) {
  // candle_row_outside(5, 3) gives "candle row 5 is outside the window of 3 rows".
  return detail::concat("candle row ", std::to_string(row), " is outside the window of ",
                        std::to_string(rows), " rows");
}
inline std::string no_candle_window(std::string_view code) {
  // code is appended as given.
  return detail::concat("no candle window for ", code);
}
inline constexpr const char* kSymbolMissing = "symbol missing from the symbol map";
inline constexpr const char* kInstrumentNotInRun = "instrument is not part of the backtest";
// Same text as kInstrumentNotInRun, with the instrument's name added after a colon.
inline std::string instrument_not_in_run(std::string_view code) {
  return detail::concat("instrument is not part of the backtest: ", code);
}
// Fixed texts for internal faults that carry no values.
inline constexpr const char* kContextWithoutEngine = "context without an engine";
inline constexpr const char* kStrategyReleased = "the strategy of this backtest has been released";
inline constexpr const char* kEnumBeforeRegistration = "enumeration class used before registration";
inline constexpr const char* kNoErrorIndicator = "error indicator not set";
inline constexpr const char* kErrorFromSuccess = "error raised from a successful status";
inline constexpr const char* kUnexpectedException = "unexpected C++ exception";

// The refresh's self-check: the account kept up to date step by step against a full recomputation.
// `what` names the first part that differs.
inline std::string refresh_differs(std::string_view what) {
  // Combined with a label below, refresh_differs(position_amounts_of("BTC_SWAP")) gives "refresh
  // check: position amounts of BTC_SWAP differ".
  return detail::concat("refresh check: ", what, " differ");
}
// Each of these labels names one part of an instrument and is meant to be passed as
// refresh_differs's what.
inline std::string position_amounts_of(std::string_view code) {
  return detail::concat("position amounts of ", code);
}
inline std::string leg_sizes_of(std::string_view code) { return detail::concat("leg sizes of ", code); }
inline std::string leg_amounts_of(std::string_view code) { return detail::concat("leg amounts of ", code); }
inline std::string kept_amounts_of(std::string_view code) { return detail::concat("kept amounts of ", code); }
inline std::string settled_mark_of(std::string_view code) { return detail::concat("settled mark of ", code); }
inline std::string order_mark_of(std::string_view code) { return detail::concat("order mark of ", code); }
inline constexpr const char* kOrderFrozenAmount = "an order's frozen amount";
inline std::string refresh_pnl_differs(std::string_view kept, std::string_view recomputed) {
  // kept is the amount tracked step by step and recomputed the fresh total; both arrive as
  // formatted text.
  return detail::concat("refresh check: context pnl ", kept, " against ", recomputed);
}
// Frozen and available amounts of an account, kept against recomputed.
inline std::string refresh_cash_differs(std::string_view frozen, std::string_view avail,
                                        std::string_view fresh_frozen, std::string_view fresh_avail) {
  // Each pair is printed as frozen/available, the kept pair first and the recomputed pair after
  // "against".
  return detail::concat("refresh check: cash ", frozen, "/", avail, " against ", fresh_frozen, "/",
                        fresh_avail);
}
inline std::string refresh_margin_differs(std::string_view frozen, std::string_view avail,
                                          std::string_view fresh_frozen, std::string_view fresh_avail) {
  // Same layout as refresh_cash_differs, for the margin account.
  return detail::concat("refresh check: margin ", frozen, "/", avail, " against ", fresh_frozen, "/",
                        fresh_avail);
}

}  // namespace kavo::msg
