"""Instants, the time-string parser, strftime-style formatting, durations and order ids.

An instant crosses the probe as (utc_seconds, nanos, offset_seconds). Python's datetime is the
oracle for calendar arithmetic, and glibc's strftime (through time.strftime in the C locale) for
the POSIX specifiers.
"""
import datetime as dt
import re
import time

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

EPOCH = dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)
UTC8 = 28800
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1


def _days_from_civil(year, month, day):
    """Day count of any proleptic Gregorian date: shift the year into Python's range by whole
    400-year cycles."""
    cycles = (year - 2000) // 400
    return (dt.date(year - 400 * cycles, month, day) - dt.date(1970, 1, 1)).days + 146097 * cycles


# First and last UTC second of the calendar (years -262144 to 262143).
MIN_SECONDS = _days_from_civil(-262144, 1, 1) * 86400
MAX_SECONDS = _days_from_civil(262143, 12, 31) * 86400 + 86399


@pytest.fixture(scope="module")
def tp(probe):
    return probe("time")


def utc_seconds(when):
    return (when - EPOCH) // dt.timedelta(seconds=1)


def at(year, month, day, hour=0, minute=0, second=0, micro=0, offset=UTC8):
    """Oracle instant of a wall-clock time at a fixed offset, via Python's datetime."""
    when = dt.datetime(year, month, day, hour, minute, second, micro,
                       tzinfo=dt.timezone(dt.timedelta(seconds=offset)))
    return (utc_seconds(when), micro * 1000, offset)


# ---- Parser ----

COMPLETIONS = [
    # dash kind
    ("2024-03", at(2024, 3, 1)),
    ("2024-03-05", at(2024, 3, 5)),
    ("2024-03-05 14", at(2024, 3, 5, 14)),
    ("2024-03-05 14:30", at(2024, 3, 5, 14, 30)),
    ("2024-03-05 14:30:15", at(2024, 3, 5, 14, 30, 15)),
    ("2024-03-05 14:30:15.250", at(2024, 3, 5, 14, 30, 15, 250000)),
    # compact kind
    ("2024", at(2024, 1, 1)),
    ("202403", at(2024, 3, 1)),
    ("20240305", at(2024, 3, 5)),
    ("2024030514", at(2024, 3, 5, 14)),
    ("202403051430", at(2024, 3, 5, 14, 30)),
    ("20240305143015", at(2024, 3, 5, 14, 30, 15)),
    ("20240305143015250", at(2024, 3, 5, 14, 30, 15, 250000)),
]


@pytest.mark.parametrize("text, expected", COMPLETIONS)
def test_completion_table(tp, text, expected):
    assert tp.parse(text) == expected


def test_parsed_times_are_utc8_wall_clock(tp):
    t = tp.parse("2024-01-01 00:00:00.000")
    assert t == tp.parse("2024") == tp.parse("2024-01") == tp.parse("20240101")
    assert tp.text(t[0], t[1], 0) == "2023-12-31 16:00:00 +00:00"


@pytest.mark.parametrize("text", [
    "", "2", "202", "20245", "2024030", "202403051", "20240305143", "2024030514301",
    "202403051430155", "2024030514301525", "202403051430152500",
    "-", "2024-3", "2024-3-5", "2024-03-5", "2024-03-05 1", "2024-03-05 14:3",
    "2024-03-05 14:30:1", "2024-03-05 14:30:15.2", "2024-03-05 14:30:15.2500",
    # the length is counted in bytes: 7 characters but 9 and 8 bytes
    "2024年03", "2024-é1",
])
def test_lengths_outside_the_table_are_refused_whole(tp, text):
    with pytest.raises(RuntimeError) as exc:
        tp.parse(text)
    assert str(exc.value) == f"无效时间字符串: {text}"


@pytest.mark.parametrize("text, message", [
    ("2024/03/05", "input contains invalid characters"),          # completed with "0000000"
    ("2024-03-05T14", "input contains invalid characters"),
    ("2024a305", "input contains invalid characters"),
    ("2024-03-05 14:30:15.2x5", "input contains invalid characters"),
    ("+300000-01-01 0:0:0", "input is out of range"),              # year beyond the calendar
    ("+20240305143", "input is out of range"),                     # a signed year eats every digit
    ("2024 1 1", "premature end of input"),                        # the day takes two digits
    ("2024-03-05  14:30:15.25", "premature end of input"),         # only two fraction digits
    ("2024-03-05 14:30:15,250", "trailing input"),
    ("2024-3-05 14:30:15.2500", "trailing input"),                 # a fraction is three digits
    ("2024-02-30", "input is out of range"),
    ("2023-02-29", "input is out of range"),
    ("20230431", "input is out of range"),
    ("2024-13", "input is out of range"),
    ("202400", "input is out of range"),
    ("2024-03-05 24:00", "input is out of range"),
    ("2024-03-05 14:60", "input is out of range"),
    ("2024-03-05 14:30:61", "input is out of range"),
])
def test_parse_errors(tp, text, message):
    with pytest.raises(RuntimeError) as exc:
        tp.parse(text)
    assert str(exc.value) == message


@pytest.mark.parametrize("text, expected", [
    ("2024-02-29", at(2024, 2, 29)),
    ("2000-02-29", at(2000, 2, 29)),
    ("2024-03-05\t14:30:15", at(2024, 3, 5, 14, 30, 15)),          # any white space separates
    (" 2024-03-0514:30:15.250", at(2024, 3, 5, 14, 30, 15, 250000)),  # ... even none
    ("2024- 3- 5 14: 0: 0", at(2024, 3, 5, 14)),                    # fields may be preceded by it
    ("2024-03-05\u30004:3", at(2024, 3, 5, 4, 3)),                  # Unicode white space too
    ("0999-01", at(999, 1, 1)),
    ("9999-12-31 23:59:59.999", at(9999, 12, 31, 23, 59, 59, 999000)),
])
def test_accepted_variants(tp, text, expected):
    assert tp.parse(text) == expected


@pytest.mark.parametrize("text, shown", [
    ("2024-12-31 23:59:60", "2024-12-31 23:59:60 +08:00"),
    ("2024-06-30 12:34:60.500", "2024-06-30 12:34:60.500 +08:00"),
    ("20241231235960999", "2024-12-31 23:59:60.999 +08:00"),
])
def test_leap_second_is_kept_as_second_59_plus_a_second(tp, text, shown):
    seconds, nanos, offset = tp.parse(text)
    assert nanos >= 1_000_000_000
    assert tp.wall(seconds, nanos, offset)[5] == 59
    assert tp.text(seconds, nanos, offset) == shown


def test_calendar_edges_of_the_parser(tp):
    # 08:00 at +08:00 on the first day is the calendar's first UTC second; an hour earlier is not.
    assert tp.parse("-262144-01-01 8:0:0") == (MIN_SECONDS, 0, UTC8)
    with pytest.raises(RuntimeError) as exc:
        tp.parse("-262144-01-01 7:0:0")
    assert str(exc.value) == "无效时间字符串: -262144-01-01 7:0:0"
    assert tp.text(*tp.parse("+262143-12-31 9:0:0")) == "+262143-12-31 09:00:00 +08:00"


# ---- Conversions ----

def test_millis_split_by_floor_division(tp):
    assert tp.from_millis(0) == (0, 0, UTC8)
    assert tp.text(*tp.from_millis(0)) == "1970-01-01 08:00:00 +08:00"
    assert tp.from_millis(-1) == (-1, 999_000_000, UTC8)
    assert tp.text(*tp.from_millis(-1)) == "1970-01-01 07:59:59.999 +08:00"
    assert tp.from_millis(-1001) == (-2, 999_000_000, UTC8)


@given(st.integers(min_value=MIN_SECONDS * 1000, max_value=MAX_SECONDS * 1000 + 999))
def test_millis_within_the_calendar(tp, millis):
    seconds, rest = divmod(millis, 1000)
    assert tp.from_millis(millis) == (seconds, rest * 1_000_000, UTC8)


@pytest.mark.parametrize("millis", [
    MIN_SECONDS * 1000 - 1, MAX_SECONDS * 1000 + 1000, INT64_MIN, INT64_MAX,
])
def test_millis_beyond_the_calendar(tp, millis):
    assert tp.from_millis(millis) is None


@pytest.mark.parametrize("nanos, shown", [
    (0, "1970-01-01 08:00:00 +08:00"),
    (1, "1970-01-01 08:00:00.000000001 +08:00"),
    (-1, "1970-01-01 07:59:59.999999999 +08:00"),
    (INT64_MIN, "1677-09-21 08:12:43.145224192 +08:00"),
    (INT64_MAX, "2262-04-12 07:47:16.854775807 +08:00"),
])
def test_nanos_edges(tp, nanos, shown):
    t = tp.from_nanos(nanos)
    assert tp.text(*t) == shown
    assert tp.to_nanos(*t) == nanos


@given(st.integers(min_value=INT64_MIN, max_value=INT64_MAX))
def test_nanos_round_trip(tp, nanos):
    seconds, rest = divmod(nanos, 10**9)
    assert tp.from_nanos(nanos) == (seconds, rest, UTC8)
    assert tp.to_nanos(seconds, rest, 0) == nanos


def test_unix_nanos_beyond_int64(tp):
    low, high = tp.from_nanos(INT64_MIN), tp.from_nanos(INT64_MAX)
    assert tp.to_nanos(low[0], low[1] - 1, 0) is None
    assert tp.to_nanos(high[0] + 1, 0, 0) is None
    assert tp.to_nanos(MIN_SECONDS, 0, 0) is None


@settings(max_examples=300)
@given(st.datetimes(min_value=dt.datetime(1, 1, 2), max_value=dt.datetime(9999, 12, 30)),
       st.integers(min_value=-86399, max_value=86399))
def test_civil_round_trip_against_datetime(tp, when, offset):
    fields = (when.year, when.month, when.day, when.hour, when.minute, when.second,
              when.microsecond * 1000)
    t = tp.from_civil(*fields, offset)
    assert t == at(*fields[:6], when.microsecond, offset)
    assert tp.wall(*t) == fields
    # the same instant read at another offset
    utc = when.replace(tzinfo=dt.timezone(dt.timedelta(seconds=offset))).astimezone(dt.timezone.utc)
    assert tp.wall(t[0], t[1], 0)[:6] == (utc.year, utc.month, utc.day, utc.hour, utc.minute,
                                           utc.second)


@pytest.mark.parametrize("fields, offset", [
    ((2024, 2, 30, 0, 0, 0, 0), 0),
    ((2024, 13, 1, 0, 0, 0, 0), 0),
    ((2024, 0, 1, 0, 0, 0, 0), 0),
    ((2024, 1, 0, 0, 0, 0, 0), 0),
    ((2024, 1, 1, 24, 0, 0, 0), 0),
    ((2024, 1, 1, 0, 60, 0, 0), 0),
    ((2024, 1, 1, 0, 0, 61, 0), 0),
    ((2024, 1, 1, 0, 0, 58, 1_000_000_000), 0),   # a leap second is second 59 or 60
    ((2024, 1, 1, 0, 0, 60, 1_000_000_000), 0),
    ((2024, 1, 1, 0, 0, 59, 2_000_000_000), 0),
    ((2024, 1, 1, 0, 0, 0, 0), 86400),
    ((2024, 1, 1, 0, 0, 0, 0), -86400),
    ((-262144, 1, 1, 0, 0, 0, 0), 1),
    ((262143, 12, 31, 23, 59, 59, 0), -1),
    ((10**15, 1, 1, 0, 0, 0, 0), 0),
    ((-(10**15), 1, 1, 0, 0, 0, 0), 0),
])
def test_civil_fields_that_name_no_instant(tp, fields, offset):
    assert tp.from_civil(*fields, offset) is None


def test_civil_leap_second_forms_agree(tp):
    sixty = tp.from_civil(2016, 12, 31, 23, 59, 60, 300_000_000, 0)
    assert sixty == tp.from_civil(2016, 12, 31, 23, 59, 59, 1_300_000_000, 0)
    assert tp.text(*sixty) == "2016-12-31 23:59:60.300 +00:00"


# ---- Arithmetic and ordering ----

@pytest.mark.parametrize("start, delta, expected", [
    ((0, 5, 0), 60, (60, 5, 0)),
    ((86399, 0, UTC8), 1, (86400, 0, UTC8)),
    ((-1, 999, 0), -60, (-61, 999, 0)),
    # leaving a leap second: forward from second 59, backward from the next second
    ((59, 1_500_000_000, 0), 60, (119, 500_000_000, 0)),
    ((59, 1_500_000_000, 0), -60, (0, 500_000_000, 0)),
    ((59, 1_500_000_000, 0), 0, (59, 1_500_000_000, 0)),
    ((MAX_SECONDS, 0, 0), 1, None),
    ((MIN_SECONDS, 0, 0), -1, None),
    ((0, 0, 0), INT64_MAX, None),
    ((-1, 0, 0), INT64_MIN, None),
])
def test_add_seconds(tp, start, delta, expected):
    assert tp.add_seconds(*start, delta) == expected


@pytest.mark.parametrize("a, b, minutes", [
    ((0, 0, 0), (60, 0, UTC8), 1),
    ((0, 0, 0), (119, 999_999_999, 0), 1),
    ((0, 0, 0), (59, 999_999_999, 0), 0),
    ((0, 0, 0), (-59, 999_999_999, 0), 0),        # -59.000000001 s: toward zero
    ((0, 0, 0), (-60, 0, 0), -1),
    ((0, 0, 0), (-61, 500, 0), -1),
    ((0, 1, 0), (-60, 0, 0), -1),
    ((0, 0, 0), (-120, 1, 0), -1),
    ((MIN_SECONDS, 0, 0), (MAX_SECONDS, 999_999_999, 0), (MAX_SECONDS - MIN_SECONDS) // 60),
    ((MAX_SECONDS, 999_999_999, 0), (MIN_SECONDS, 0, 0), -((MAX_SECONDS - MIN_SECONDS) // 60)),
])
def test_minutes_between_truncates_toward_zero(tp, a, b, minutes):
    assert tp.minutes_between(a, b) == minutes


@pytest.mark.parametrize("a, b, order", [
    ((0, 0, UTC8), (0, 0, -3600), 0),             # the offset plays no part
    ((0, 1, 0), (0, 0, 0), 1),
    ((-1, 999_999_999, 0), (0, 0, 0), -1),
    ((59, 1_999_999_999, 0), (60, 0, 0), -1),     # a leap second precedes the next second
])
def test_compare(tp, a, b, order):
    assert tp.compare(a, b) == order
    assert tp.compare(b, a) == -order


# ---- Text form of an instant ----

@pytest.mark.parametrize("instant, shown", [
    (at(2024, 1, 2), "2024-01-02 00:00:00 +08:00"),
    (at(2024, 1, 2, micro=500000), "2024-01-02 00:00:00.500 +08:00"),
    (at(2024, 1, 2, micro=1500), "2024-01-02 00:00:00.001500 +08:00"),
    ((0, 7, 0), "1970-01-01 00:00:00.000000007 +00:00"),
    ((0, 120_000_000, -19800), "1969-12-31 18:30:00.120 -05:30"),
    ((0, 0, 19815), "1970-01-01 05:30:15 +05:30:15"),
    ((0, 0, -1), "1969-12-31 23:59:59 -00:00:01"),
    ((0, 0, 86399), "1970-01-01 23:59:59 +23:59:59"),
    (at(1, 1, 1, offset=0), "0001-01-01 00:00:00 +00:00"),
    ((_days_from_civil(0, 3, 1) * 86400, 0, 0), "0000-03-01 00:00:00 +00:00"),
    ((_days_from_civil(-1, 12, 31) * 86400, 0, 0), "-0001-12-31 00:00:00 +00:00"),
    ((_days_from_civil(10000, 1, 1) * 86400, 0, 0), "+10000-01-01 00:00:00 +00:00"),
    ((MIN_SECONDS, 0, 0), "-262144-01-01 00:00:00 +00:00"),
    ((MAX_SECONDS, 999_999_999, 0), "+262143-12-31 23:59:59.999999999 +00:00"),
    ((MAX_SECONDS, 0, 3600), "+262144-01-01 00:59:59 +01:00"),  # wall clock may leave the range
    ((59, 1_000_000_000, 0), "1970-01-01 00:00:60 +00:00"),
])
def test_instant_text(tp, instant, shown):
    assert tp.text(*instant) == shown


# ---- Formatting ----

# Tuesday 2024-01-02 03:04:05.006007008 at +08:00, and friends.
T = (at(2024, 1, 2, 3, 4, 5)[0], 6_007_008, UTC8)
PM = at(2024, 12, 29, 15, 0, 0, offset=-19800)   # a Sunday afternoon, ISO week 52
LEAP = (at(2016, 12, 31, 23, 59, 59, offset=0)[0], 1_250_000_000, 0)
SEC_OFFSET = (0, 0, 19845)                          # +05:30:45
NEG_SEC_OFFSET = (0, 0, -19815)                     # -05:30:15
Y10K = (_days_from_civil(10000, 3, 4) * 86400, 0, 0)
Y_MINUS_1 = (_days_from_civil(-1, 7, 4) * 86400, 0, 0)
Y5 = (_days_from_civil(5, 7, 4) * 86400, 0, 0)


@pytest.mark.parametrize("instant, fmt, expected", [
    (T, "%Y-%m-%d %H:%M:%S", "2024-01-02 03:04:05"),
    (T, "%Y%m%d", "20240102"),
    (T, "%z|%:z|%::z|%:::z|%Z", "+0800|+08:00|+08:00:00|+08|+08:00"),
    (PM, "%z|%:z|%::z|%:::z|%Z", "-0530|-05:30|-05:30:00|-05|-05:30"),
    (SEC_OFFSET, "%z|%:z|%::z|%:::z|%Z", "+0531|+05:31|+05:30:45|+05|+05:30:45"),
    (NEG_SEC_OFFSET, "%z|%:z|%::z|%Z", "-0530|-05:30|-05:30:15|-05:30:15"),
    ((0, 0, 0), "%z %Z %+", "+0000 +00:00 1970-01-01T00:00:00+00:00"),
    (T, "%k|%l|%P|%p|%q|%s", " 3| 3|am|AM|1|1704135845"),
    (PM, "%k|%l|%P|%p|%I|%q|%u|%w|%V|%G", "15| 3|pm|PM|03|4|7|0|52|2024"),
    (at(2024, 1, 1, 0, offset=0), "%I %l %p", "12 12 AM"),
    (at(2024, 1, 1, 12, offset=0), "%I %l %p", "12 12 PM"),
    (T, "%v|%c|%D|%x|%F|%T|%X|%R|%r", " 2-Jan-2024|Tue Jan  2 03:04:05 2024|01/02/24|01/02/24|"
                                      "2024-01-02|03:04:05|03:04:05|03:04|03:04:05 AM"),
    (T, "%a %A %b %B %h", "Tue Tuesday Jan January Jan"),
    (T, "%f|%3f|%6f|%9f", "006007008|006|006007|006007008"),
    (T, "%.3f|%.6f|%.9f|%.f", ".006|.006007|.006007008|.006007008"),
    ((0, 5_000_000, 0), "%.f|%.3f|%f", ".005|.005|005000000"),
    ((0, 5_000, 0), "%.f", ".000005"),
    ((0, 0, 0), "[%.f]", "[]"),
    (T, "%+", "2024-01-02T03:04:05.006007008+08:00"),
    (SEC_OFFSET, "%+", "1970-01-01T05:30:45+05:31"),
    (T, "%-d|%_d|%0e|%-e|%_H|%-j|%_j|%0k|%-M", "2| 2|02|2| 3|2|  2|03|4"),
    (T, "%-Y|%_Y|%-f|%_s|%0q|%-m", "2024|2024|6007008|1704135845|1|1"),
    (T, "100%%\t%n", "100%\t\n"),
    (T, "日期 %Y年", "日期 2024年"),
    (LEAP, "%S|%T|%.f|%f|%+|%s", "60|23:59:60|.250|250000000|2016-12-31T23:59:60.250+00:00|"
                                 "1483228799"),
    (Y10K, "%Y|%C|%y|%F|%+|%_Y|%-Y", "+10000|100|00|+10000-03-04|+10000-03-04T00:00:00+00:00|"
                                     "+10000|+10000"),
    (Y_MINUS_1, "%Y|%C|%y|%G|%g|%_Y|%-Y|%F", "-0001|-1|99|-0001|99|   -1|-1|-0001-07-04"),
    (Y5, "%Y|%C|%y|%-Y|%_Y|%+", "0005|00|05|5|   5|0005-07-04T00:00:00+00:00"),
    ((-1, 0, 0), "%s", "-1"),
    (at(2027, 1, 1, offset=0), "%G-W%V-%u|%U|%W|%j", "2026-W53-5|00|00|001"),
    (at(2024, 12, 30, offset=0), "%G-W%V-%u|%g", "2025-W01-1|25"),
])
def test_format_table(tp, instant, fmt, expected):
    assert tp.format(*instant, fmt) == expected


# Every POSIX specifier that glibc formats from the broken-down time alone (%s needs the local
# zone, %Z prints a zone name), and the padding flags glibc also understands.
POSIX = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYz%"
PADDED = [f"%{flag}{c}" for flag in "-_0" for c in "CdegGHIjklmMSUVWyY"]
ORACLE_PATTERN = "|".join([f"%{c}" for c in POSIX] + ["%k", "%l", "%P"] + PADDED)


@settings(max_examples=400)
@given(st.datetimes(min_value=dt.datetime(1000, 1, 1), max_value=dt.datetime(9999, 12, 31)),
       st.integers(min_value=-1439, max_value=1439))
def test_posix_specifiers_match_the_c_library(tp, when, offset_minutes):
    offset = offset_minutes * 60
    fields = (when.year, when.month, when.day, when.hour, when.minute, when.second)
    instant = tp.from_civil(*fields, when.microsecond * 1000, offset)
    broken_down = time.struct_time(tuple(when.timetuple())[:8] + (0, "ZONE", offset))
    assert tp.format(*instant, ORACLE_PATTERN) == time.strftime(ORACLE_PATTERN, broken_down)


@pytest.mark.parametrize("fmt", [
    "%", "abc%", "%Q", "%E", "%O", "%Ey", "%#z", "%é", "%-", "%_", "%0",
    "%-a", "%_D", "%0c", "%-%", "%-z", "%-.3f", "%-3f",
    "%:", "%:x", "%::", "%:::", "%::::z", "%.", "%.4f", "%.3", "%3", "%3d", "%6", "%9x",
    "%Y-%m-%d %Q",
])
def test_unsupported_or_incomplete_specifiers_fail_the_whole_call(tp, fmt):
    with pytest.raises(ValueError) as exc:
        tp.format(*T, fmt)
    assert str(exc.value) == (
        f"invalid format string: unsupported or incomplete specifier in '{fmt}'")


# ---- Durations ----

@pytest.mark.parametrize("nanos, text", [
    (0, "0s"),
    (1, "1ns"),
    (65 * 10**9 + 120_007_250, "1m 5s 120ms 7us 250ns"),
    (2 * 10**9 + 5 * 10**6, "2s 5ms"),
    (3600 * 10**9, "1h"),
    (86400 * 10**9, "1day"),
    (2 * 86400 * 10**9 + 3 * 3600 * 10**9, "2days 3h"),
    (2_630_016 * 10**9, "1month"),
    (2 * 2_630_016 * 10**9 + 86400 * 10**9 + 1000, "2months 1day 1us"),
    (31_557_600 * 10**9, "1year"),
    (2 * 31_557_600 * 10**9 + 59 * 10**9, "2years 59s"),
    (2**64 - 1, "584years 6months 15days 8h 12m 57s 709ms 551us 615ns"),
])
def test_duration_text(tp, nanos, text):
    assert tp.duration(nanos) == text


# ---- Order ids ----

ID = re.compile(r"[0-9a-f]{12}7[0-9a-f]{3}[89ab][0-9a-f]{15}")


def decode(order_id):
    v = int(order_id, 16)
    return {
        "millis": v >> 80,
        "version": (v >> 76) & 0xF,
        "variant": (v >> 62) & 0b11,
        "counter": (((v >> 64) & 0xFFF) << 30) | ((v >> 32) & (2**30 - 1)),
        "tail": v & 0xFFFFFFFF,
    }


def test_new_ids_are_version_7_and_strictly_increasing(tp):
    before = time.time_ns() // 10**6
    ids = [tp.new_id() for _ in range(20000)]
    after = time.time_ns() // 10**6
    assert all(ID.fullmatch(i) for i in ids)
    assert all(a < b for a, b in zip(ids, ids[1:]))
    fields = [decode(i) for i in ids]
    assert all(f["version"] == 7 and f["variant"] == 0b10 for f in fields)
    # The timestamp may run ahead of the clock only if 2**41 ids were made in one millisecond.
    assert before <= fields[0]["millis"] and fields[-1]["millis"] <= after
    assert len({f["tail"] for f in fields}) > 19000  # the tail is random


def _random(seed, tail=b"\xaa\xbb\xcc\xdd"):
    return seed.to_bytes(6, "big") + tail


def test_id_counter_reseeds_on_a_new_millisecond_and_counts_within_one(tp):
    steps = [
        (1000, _random(0xFFFF_FFFF_FFFF)),  # new millisecond: seed keeps 41 bits, top bit 0
        (1000, _random(0)),                 # same millisecond: +1, the random seed is unused
        (999, _random(0)),                  # clock went back: keep 1000, +1
        (1001, _random(5, b"\x01\x02\x03\x04")),
    ]
    ids, last, counter = tp.id_steps(0, 0, steps)
    fields = [decode(i) for i in ids]
    assert [f["millis"] for f in fields] == [1000, 1000, 1000, 1001]
    assert [f["counter"] for f in fields] == [2**41 - 1, 2**41, 2**41 + 1, 5]
    assert [f["tail"] for f in fields] == [0xAABBCCDD] * 3 + [0x01020304]
    assert (last, counter) == (1001, 5)
    assert ids == sorted(ids) and ids[0].startswith("0000000003e87")


def test_id_counter_overflow_moves_the_timestamp_on(tp):
    ids, last, counter = tp.id_steps(1000, 2**42 - 2, [(1000, _random(9)), (1000, _random(7))])
    first, second = map(decode, ids)
    assert (first["millis"], first["counter"]) == (1000, 2**42 - 1)
    assert (second["millis"], second["counter"]) == (1001, 7)
    assert (last, counter) == (1001, 7)
    assert ids[0] < ids[1]
