"""Context's static time and id helpers as Python sees them."""
import datetime as dt
import warnings
import zoneinfo

import pytest

from kavo import Context

UTC8 = dt.timezone(dt.timedelta(hours=8))


@pytest.mark.parametrize("text", ["2024", "2024-01", "20240101", "2024-01-01 00:00:00.000"])
def test_completed_inputs_mean_new_year_in_utc8(text):
    t = Context.str_to_time(text)
    assert t == dt.datetime(2024, 1, 1, tzinfo=UTC8)
    assert t.utcoffset() == dt.timedelta(hours=8)
    assert t.astimezone(dt.timezone.utc) == dt.datetime(2023, 12, 31, 16, tzinfo=dt.timezone.utc)


def test_milliseconds_and_compact_form_agree():
    dash = Context.str_to_time("2024-03-05 14:30:15.250")
    assert dash.microsecond == 250000
    assert Context.str_to_time("20240305143015250") == dash


@pytest.mark.parametrize(
    "text, message",
    [
        ("2024-3-5", "无效时间字符串: 2024-3-5"),
        ("2024/03/05", "input contains invalid characters"),
        ("2024-02-30", "input is out of range"),
        ("2024-01-01 24:00", "input is out of range"),
        ("2024-01-01 00:00:00,000", "trailing input"),
        ("", "无效时间字符串: "),
    ],
)
def test_str_to_time_errors(text, message):
    with pytest.raises(RuntimeError) as exc:
        Context.str_to_time(text)
    assert str(exc.value) == message


def test_year_zero_cannot_become_a_datetime():
    with pytest.raises(ValueError):
        Context.str_to_time("0000-06-01")


def test_leap_second_warns_and_shows_second_59():
    with pytest.warns(UserWarning, match="ignored leap-second"):
        t = Context.str_to_time("2016-12-31 23:59:60")
    assert (t.second, t.microsecond) == (59, 0)


def test_leap_second_warning_as_error_is_unraisable():
    seen = []
    import sys

    old = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            t = Context.str_to_time("2016-12-31 23:59:60")
    finally:
        sys.unraisablehook = old
    assert t.second == 59
    assert len(seen) == 1 and issubclass(seen[0].exc_type, UserWarning)


@pytest.mark.parametrize(
    "millis, expected",
    [
        (0, dt.datetime(1970, 1, 1, 8, tzinfo=UTC8)),
        (-1, dt.datetime(1970, 1, 1, 7, 59, 59, 999000, tzinfo=UTC8)),
        (1704038400123, dt.datetime(2024, 1, 1, 0, 0, 0, 123000, tzinfo=UTC8)),
    ],
)
def test_millis_to_time(millis, expected):
    t = Context.millis_to_time(millis)
    assert t == expected and t.utcoffset() == dt.timedelta(hours=8)


def test_nanos_are_truncated_on_the_way_to_python():
    assert Context.nanos_to_time(1) == dt.datetime(1970, 1, 1, 8, tzinfo=UTC8)
    assert Context.nanos_to_time(1999).microsecond == 1
    assert Context.nanos_to_time(-(2**63)).year == 1677


def test_timestamp_conversion_errors():
    with pytest.raises(RuntimeError) as exc:
        Context.millis_to_time(2**63 - 1)
    assert str(exc.value) == f"无效的时间戳: {2**63 - 1}"
    with pytest.raises(ValueError):  # year 20983 is within the calendar but beyond datetime
        Context.millis_to_time(600_000_000_000_000)
    with pytest.raises(OverflowError):
        Context.nanos_to_time(2**63)
    with pytest.raises(TypeError) as exc:
        Context.millis_to_time(1.5)
    assert str(exc.value).startswith("argument 'millis': ")
    with pytest.raises(TypeError) as exc:
        Context.str_to_time(5)
    assert str(exc.value) == "argument 's': 'int' object cannot be converted to 'PyString'"


def test_time_to_str_formats_at_the_datetimes_own_offset():
    t = dt.datetime(2024, 1, 2, 3, 4, 5, tzinfo=dt.timezone.utc)
    assert Context.time_to_str(t, "%Y-%m-%d %H:%M:%S %Z") == "2024-01-02 03:04:05 +00:00"
    parsed = Context.str_to_time("2024-01-02")
    assert Context.time_to_str(parsed, "%Y%m%d") == "20240102"
    assert Context.time_to_str(parsed, "%z") == "+0800"
    assert Context.time_to_str(parsed, "%+") == "2024-01-02T00:00:00+08:00"


class NoOffset(dt.tzinfo):
    def utcoffset(self, d):
        return None


class Raises(dt.tzinfo):
    def utcoffset(self, d):
        raise TypeError("broken zone")


class NotADelta(dt.tzinfo):
    def utcoffset(self, d):
        return 5


@pytest.mark.parametrize(
    "t, kind, message",
    [
        ("2024", TypeError, "argument 't': 'str' object cannot be converted to 'PyDateTime'"),
        (dt.datetime(2024, 1, 1), TypeError, "argument 't': expected a datetime with non-None tzinfo"),
        (dt.datetime(2024, 1, 1, tzinfo=Raises()), TypeError, "argument 't': broken zone"),
        (dt.datetime(2024, 1, 1, tzinfo=NotADelta()), TypeError,
         "argument 't': 'int' object cannot be converted to 'PyDelta'"),
    ],
)
def test_time_to_str_argument_checks(t, kind, message):
    with pytest.raises(kind) as exc:
        Context.time_to_str(t, 5)  # t is converted before fmt
    assert str(exc.value) == message


def test_time_to_str_zone_with_rules_and_bad_fmt():
    zone = NoOffset()
    with pytest.raises(TypeError) as exc:
        Context.time_to_str(dt.datetime(2024, 1, 1, tzinfo=zone), "%Y")
    assert str(exc.value) == f"argument 't': {zone!r} is not a fixed offset timezone"
    t = Context.str_to_time("2024")
    with pytest.raises(TypeError) as exc:
        Context.time_to_str(t, 5)
    assert str(exc.value) == "argument 'fmt': 'int' object cannot be converted to 'PyString'"


def test_unsupported_specifier_is_a_catchable_value_error():
    with pytest.raises(ValueError) as exc:
        Context.time_to_str(Context.str_to_time("2024"), "%Y %Q")
    assert "%Y %Q" in str(exc.value)


def test_new_id_is_uuid7_and_increasing():
    a, b = Context.new_id(), Context.new_id()
    assert len(a) == 32 and int(a, 16) >= 0 and a == a.lower()
    assert a[12] == "7" and b[12] == "7"
    assert a < b
