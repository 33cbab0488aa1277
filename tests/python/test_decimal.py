"""The decimal kernels, and the checked-once block (DecimalOps) of the account refresh, against Python's
decimal module.

The oracle computes every result exactly (a wide local context for +, -, *; fractions for /, whose
quotients may not terminate) and then applies the fit rule: keep the exact result when its mantissa
fits 96 bits at a scale of at most 28, else round half to even at the largest scale <= 28 that fits,
else overflow. Results are compared through Decimal.as_tuple(), so sign, digits and scale all count.
"""

import decimal
import math
import os
import struct
import sys
from decimal import ROUND_HALF_EVEN, Decimal
from fractions import Fraction

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

MAX = 2**96 - 1
MAX_TEXT = "79228162514264337593543950335"
EXACT = decimal.Context(prec=200, rounding=ROUND_HALF_EVEN, Emax=10**6, Emin=-(10**6), traps=[])

OVERFLOW = {
    "add": "Addition overflowed",
    "sub": "Subtraction overflowed",
    "mul": "Multiplication overflowed",
    "div": "Division overflowed",
}


@pytest.fixture(scope="module")
def dec(probe):
    return probe("decimal")


# ---- Oracle ----


def parts(d):
    sign, digits, exponent = d.as_tuple()
    return sign, int("".join(map(str, digits))), -exponent


def make(sign, mantissa, scale):
    return Decimal((sign, tuple(int(c) for c in str(mantissa)), -scale))


def text(d):
    return format(d, "f")  # plain notation with every digit of the scale


def fit(exact, scale):
    """`exact` at `scale` places, cut to the largest scale <= 28 that fits; None on overflow."""
    for places in range(min(scale, 28), -1, -1):
        unit = Decimal(1).scaleb(-places)
        rounded = exact.quantize(unit, rounding=ROUND_HALF_EVEN, context=EXACT)
        if parts(rounded)[1] <= MAX:
            return rounded
    return None


def expected_arith(op, a, b):
    with decimal.localcontext(EXACT) as ctx:
        ctx.clear_flags()
        exact = {"add": a + b, "sub": a - b, "mul": a * b}[op]
        assert not ctx.flags[decimal.Inexact]
    return fit(exact, parts(exact)[2])


def expected_div(a, b):
    sign_a, ma, sa = parts(a)
    sign_b, mb, sb = parts(b)
    sign = sign_a ^ sign_b
    quotient = Fraction(ma * 10**sb, mb * 10**sa)
    # The exact quotient at the smallest scale >= max(0, sa - sb) that holds it, if it fits.
    for places in range(max(0, sa - sb), 29):
        scaled = quotient * 10**places
        if scaled.denominator == 1:
            if scaled.numerator <= MAX:
                return make(sign, scaled.numerator, places)
            break
    for places in range(28, -1, -1):
        mantissa = round(quotient * 10**places)  # Fraction rounds half to even
        if mantissa <= MAX:
            return make(sign, mantissa, places)
    return None


# The kernels themselves, and the operation block whose inline paths for short operands must give the
# kernels' results.
PATHS = ["kernel", "ops"]


def operation(dec, op, path="kernel"):
    return getattr(dec, op if path == "kernel" else f"ops_{op}")


def run(dec, op, a, b, path="kernel"):
    """The probe's result as a Decimal, or the error text."""
    try:
        return Decimal(operation(dec, op, path)(text(a), text(b)))
    except ValueError as exc:
        return str(exc)


def check(dec, op, a, b, path="kernel"):
    want = expected_div(a, b) if op == "div" else expected_arith(op, a, b)
    got = run(dec, op, a, b, path)
    if want is None:
        assert got == OVERFLOW[op]
    else:
        assert isinstance(got, Decimal), got
        assert got.as_tuple() == want.as_tuple()


# ---- Operands ----

BOUNDARY_MANTISSAS = [
    0, 1, 5, 9, 10, MAX, MAX - 1, MAX // 10, MAX // 2, 2**64 - 1, 2**64, 2**95,
    10**28, 10**28 - 1, 5 * 10**27, 2**52, 10**19,
]
mantissas = st.one_of(
    st.integers(0, MAX), st.sampled_from(BOUNDARY_MANTISSAS), st.integers(0, 10**9)
)
scales = st.one_of(st.integers(0, 28), st.sampled_from([0, 1, 2, 8, 27, 28]))
decimals = st.builds(make, st.integers(0, 1), mantissas, scales)
# Small divisors make quotients that end in a 5 just past the last place that fits: ties.
tie_divisors = st.builds(
    make, st.integers(0, 1), st.sampled_from([2, 4, 8, 16, 25, 125, 1024]), st.integers(0, 3)
)


# ---- Arithmetic ----


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("op", ["add", "sub", "mul", "div"])
@settings(max_examples=400, deadline=None)
@given(a=decimals, b=decimals)
@example(a=make(0, MAX, 0), b=make(0, 1, 0))
@example(a=make(1, 0, 0), b=make(1, 0, 3))
@example(a=make(0, MAX, 28), b=make(1, MAX, 28))
# Scales 9 and 10 apart: the last gap the inline sum aligns, and the first it leaves to the kernel.
@example(a=make(0, 2**64 - 1, 9), b=make(1, MAX, 0))
@example(a=make(1, 10**19, 10), b=make(0, 7, 0))
# Products of 64-bit mantissas just inside and just past 96 bits, and past scale 28.
@example(a=make(0, 2**48 - 1, 14), b=make(1, 2**48 + 1, 14))
@example(a=make(0, 2**50, 3), b=make(0, 2**50, 3))
@example(a=make(1, 3, 20), b=make(1, 7, 9))
def test_arithmetic_matches_oracle(dec, path, op, a, b):
    if op == "div" and parts(b)[1] == 0:
        assert run(dec, op, a, b, path) == "Division by zero"
    else:
        check(dec, op, a, b, path)


@settings(max_examples=400, deadline=None)
@given(a=decimals, b=tie_divisors)
def test_division_ties_round_half_even(dec, a, b):
    check(dec, "div", a, b)


@pytest.mark.parametrize(
    "op, a, b, result",
    [
        # Exact results keep the scale the arithmetic gives.
        ("add", "1.25", "2.50", "3.75"),
        ("add", "0.1", "0.2", "0.3"),
        ("add", "1.0", "-1.00", "0.00"),
        ("sub", "5", "5", "0"),
        ("sub", "-0", "0", "-0"),
        ("add", "-0", "-0", "-0"),
        ("add", "-0", "0", "0"),
        ("mul", "-0", "5", "-0"),
        ("mul", "65432.1", "0.015", "981.4815"),
        ("mul", "0.5", "0.2", "0.10"),
        # Just fits, then just does not.
        ("add", MAX_TEXT, "0", MAX_TEXT),
        ("add", MAX_TEXT, "1", "Addition overflowed"),
        ("add", MAX_TEXT, "0.4", MAX_TEXT),
        ("add", MAX_TEXT, "0.5", "Addition overflowed"),  # tie on an odd mantissa rounds up
        ("add", "79228162514264337593543950334", "0.5", "79228162514264337593543950334"),
        ("sub", "-" + MAX_TEXT, "1", "Subtraction overflowed"),
        # Scale 1 would round to 2^96: one place fewer.
        ("add", "7922816251426433759354395033.5", "0.05", "7922816251426433759354395034"),
        ("add", "7922816251426433759354395033.4", "0.05", "7922816251426433759354395033.4"),
        ("add", "7922816251426433759354395033.5", "0.01", "7922816251426433759354395033.5"),
        # Full mantissas whose scales differ by 9, 10 and 19: aligned, they pass 128 bits.
        ("sub", MAX_TEXT, "79228162514264337593.543950335", "79228162435036175079279612741"),
        ("add", "-" + MAX_TEXT, "79228162514264337593.543950335", "-79228162435036175079279612741"),
        ("sub", MAX_TEXT, "7922816251426433759.3543950335", "79228162506341521342117516576"),
        ("add", MAX_TEXT, "7922816251426433759.3543950335", "Addition overflowed"),
        ("add", MAX_TEXT, "0.0000000001", MAX_TEXT),
        ("sub", MAX_TEXT, "7922816251.4264337593543950335", "79228162514264337585621134084"),
        ("mul", MAX_TEXT, "1.0", MAX_TEXT),
        ("mul", MAX_TEXT, "1.5", "Multiplication overflowed"),
        ("mul", "0.0000000000000000000000000001", "0.0000000000000000000000000001",
         "0.0000000000000000000000000000"),
        ("mul", "-0.00000000000001", "0.000000000000015", "-0.0000000000000000000000000002"),
        ("mul", "-0.00000000000001", "0.000000000000025", "-0.0000000000000000000000000002"),
        # Division: the smallest exact scale from max(0, sa - sb), else rounded at the last place.
        ("div", "6.00", "2", "3.00"),
        ("div", "1", "4", "0.25"),
        ("div", "6", "2.0", "3"),
        ("div", "60", "2.0", "30"),
        ("div", "1.0", "8", "0.125"),
        ("div", "105", "10", "10.5"),
        ("div", "1", "3", "0.3333333333333333333333333333"),
        ("div", "2", "3", "0.6666666666666666666666666667"),
        ("div", "-0", "5", "-0"),
        ("div", "0.00", "-1.0", "-0.0"),
        ("div", "0.0000000000000000000000000001", "2", "0.0000000000000000000000000000"),
        ("div", "0.0000000000000000000000000003", "2", "0.0000000000000000000000000002"),
        ("div", MAX_TEXT, "2", "39614081257132168796771975168"),
        ("div", MAX_TEXT, "0.5", "Division overflowed"),
        ("div", MAX_TEXT, "1.0000000000000000000000000001", "79228162514264337593543950327"),
        ("div", "1", "0", "Division by zero"),
        ("div", "0", "-0.00", "Division by zero"),
    ],
)
@pytest.mark.parametrize("path", PATHS)
def test_arithmetic_table(dec, path, op, a, b, result):
    try:
        got = operation(dec, op, path)(a, b)
    except ValueError as exc:
        got = str(exc)
    assert got == result


@pytest.mark.parametrize(
    "steps, results, failure",
    [
        ([("add", "1.5", "2"), ("mul", "3.5", "2")], ["3.5", "7.0"], ""),
        # Every operation runs, also after a failure; the first failure is the one reported.
        (
            [("mul", MAX_TEXT, "10"), ("sub", "1", "0.25"), ("div", "1", "0"), ("add", MAX_TEXT, "1")],
            ["0", "0.75", "0", "0"],
            "Multiplication overflowed",
        ),
        ([("div", "1", "0"), ("add", MAX_TEXT, "1")], ["0", "0"], "Division by zero"),
    ],
)
def test_operation_block_keeps_first_failure(dec, steps, results, failure):
    assert dec.ops_chain(steps) == (results, failure)


@settings(max_examples=300, deadline=None)
@given(a=decimals, b=decimals)
def test_compare_by_value(dec, a, b):
    assert dec.compare(text(a), text(b)) == (a > b) - (a < b)


@pytest.mark.parametrize(
    "a, b, order",
    [("1.0", "1", 0), ("-0", "0", 0), ("-0.000", "0", 0), ("-1", "-0.5", -1),
     ("0.0000000000000000000000000001", "-" + MAX_TEXT, 1),
     (MAX_TEXT, "7922816251426433759354395033.5", 1),
     ("7922816251426433759.3543950335", MAX_TEXT, -1),
     (str(-(-(2**128) // 10**10)), "1.0000000000", 1),  # times 10^10 it passes 2^128 by little
     ("-79228162514264337593.543950335", "-" + MAX_TEXT, 1)],
)
def test_compare_table(dec, a, b, order):
    assert dec.compare(a, b) == order
    assert dec.compare(b, a) == -order


def limbs(value, count):
    return tuple((value >> (64 * i)) & (2**64 - 1) for i in range(count))


@settings(max_examples=500, deadline=None)
@given(
    d=st.one_of(
        st.integers(1, 2**128 - 1),
        st.sampled_from(
            [2**64, 2**64 + 1, 2**127, 2**127 + 1, 2**128 - 1, 2**96 - 1, 10**28, 3 << 64]
        ),
    ),
    q=st.one_of(st.integers(0, 2**128 - 1), st.sampled_from([0, 1, 2**64 - 1, 2**64, 2**128 - 1])),
    r_part=st.integers(0, 2**128),
)
def test_wide_division_matches_integers(dec, d, q, r_part):
    # x = q * d + r covers quotients at every size, including the top remainder digit equal to the
    # divisor's top digit (the estimate that starts at the largest digit).
    x = min(q * d + r_part % d, 2**192 - 1)
    (q0, q1, q2), (r0, r1) = dec.wide_divmod(limbs(x, 3), limbs(d, 2))
    assert (q0 + (q1 << 64) + (q2 << 128), r0 + (r1 << 64)) == divmod(x, d)


# ---- Text ----


@pytest.mark.parametrize(
    "source, canonical",
    [
        ("2.50", "2.50"), ("0.000", "0.000"), ("-1.5", "-1.5"), ("-0", "-0"), ("-0.00", "-0.00"),
        ("+7", "7"), (".5", "0.5"), ("5.", "5"), ("-.5", "-0.5"), ("007.10", "7.10"),
        ("0.0000000000000000000000000001", "0.0000000000000000000000000001"),
        ("1E+2", "100"), ("1e-8", "0.00000001"), ("1.50e1", "15.0"), ("-2.5E0", "-2.5"),
        ("0e99", "0"), ("1e28", "10000000000000000000000000000"),
        ("1.2e-27", "0.0000000000000000000000000012"),
        # Too many fractional digits, or too many digits for 96 bits: half to even at what fits.
        ("0.00000000000000000000000000015", "0.0000000000000000000000000002"),
        ("0.00000000000000000000000000025", "0.0000000000000000000000000002"),
        ("0.000000000000000000000000000250001", "0.0000000000000000000000000003"),
        ("1.00000000000000000000000000000000", "1.0000000000000000000000000000"),
        ("-0.00000000000000000000000000001", "-0.0000000000000000000000000000"),
        ("79228162514264337593543950334.5", "79228162514264337593543950334"),
        ("7922816251426433759354395033.55", "7922816251426433759354395034"),
        ("7922816251426433759354395033.6", "7922816251426433759354395034"),
        ("79228162514264337593543950.3359", "79228162514264337593543950.34"),
        ("79228162514264337593543950.3349", "79228162514264337593543950.335"),
    ],
)
def test_parse_canonical_text(dec, source, canonical):
    assert dec.parse(source) == canonical
    if "e" not in source.lower():
        assert Decimal(canonical) == fit(Decimal(source), 99)


@pytest.mark.parametrize(
    "source, message",
    [
        ("", "Failed to parse"),  # the plain error is replaced: no 'e' to try scientific with
        ("-", "Failed to parse"),
        ("abc", "Failed to parse"),
        ("1.2.3", "Failed to parse"),
        ("NaN", "Failed to parse"),
        ("Infinity", "Failed to parse"),
        ("-Infinity", "Failed to parse"),
        ("1 000", "Failed to parse"),
        (MAX_TEXT[:-1] + "6", "Failed to parse"),
        ("None", "Invalid decimal: unknown character"),  # "Non" before the 'e'
        ("e5", "Invalid decimal: empty"),
        ("-e5", "Invalid decimal: no digits"),
        (".E1", "Invalid decimal: no digits"),
        ("1.2.3e4", "Invalid decimal: two decimal points"),
        ("x1e5", "Invalid decimal: unknown character"),
        ("1e", "Failed to parse"),
        ("1e+", "Failed to parse"),
        ("1e1.5", "Failed to parse"),
        ("1e5x", "Failed to parse"),
        ("1ee5", "Failed to parse"),
        ("1e99999999999", "Failed to parse"),
        ("1.5e-28", "Scale exceeds the maximum precision allowed: 29 > 28"),
        ("0e-29", "Scale exceeds the maximum precision allowed: 29 > 28"),
        ("1e29", "Invalid decimal: overflow from too many digits"),
        ("8e28", "Invalid decimal: overflow from too many digits"),
        (MAX_TEXT[:-1] + "6e0", "Invalid decimal: overflow from too many digits"),
        (MAX_TEXT + ".5e0", "Invalid decimal: overflow from too many digits"),
    ],
)
def test_parse_errors(dec, source, message):
    with pytest.raises(ValueError) as exc:
        dec.parse(source)
    assert str(exc.value) == message


@settings(max_examples=300, deadline=None)
@given(d=decimals)
def test_text_round_trips(dec, d):
    assert Decimal(dec.parse(text(d))).as_tuple() == d.as_tuple()
    assert dec.parse(text(d)) == text(d)


@settings(max_examples=300, deadline=None)
@given(d=decimals, exponent=st.integers(-40, 40), letter=st.sampled_from("eE"))
def test_scientific_matches_oracle(dec, d, exponent, letter):
    sign, mantissa, scale = parts(d)
    source = f"{text(d)}{letter}{exponent:+d}"
    value = EXACT.scaleb(d, exponent)
    want_scale = max(0, scale - exponent)
    try:
        got = dec.parse(source)
    except ValueError as exc:
        got = str(exc)
    if want_scale > 28:
        assert got == f"Scale exceeds the maximum precision allowed: {want_scale} > 28"
    elif mantissa * 10 ** max(0, exponent - scale) > MAX:
        assert got == "Invalid decimal: overflow from too many digits"
    else:
        assert Decimal(got) == value
        lifted = mantissa * 10 ** max(0, exponent - scale)
        assert Decimal(got).as_tuple() == make(sign, lifted, want_scale).as_tuple()


@pytest.mark.parametrize(
    "value, fraction", [("1.0", False), ("2.5", True), ("0", False), ("-0.000", False),
                        ("-3.0000000000000000000000000001", True), (MAX_TEXT, False)]
)
def test_has_fraction(dec, value, fraction):
    assert dec.has_fraction(value) is fraction


@pytest.mark.parametrize("value", [0, 1, -1, 2**63 - 1, -(2**63)])
def test_from_int_is_exact(dec, value):
    assert dec.from_int(value) == str(value)


# ---- Float prices ----


@pytest.mark.parametrize(
    "price, result",
    [
        (0.1, "0.1"),
        (65432.1, "65432.1"),
        (123.456, "123.456"),
        (12345.678901234567, "12345.67890123457"),
        (2.5e-8, "0.000000025"),
        (100.0, "100"),
        (1e-30, "0"),
        (8e28, None),
        (0.1 + 0.2, "0.3"),
        (1 / 3, "0.3333333333333333"),
        (2 / 3, "0.666666666666667"),
        (-65432.1, "-65432.1"),
        # A dropped 5 rounds up, whatever the parity of the kept digit.
        (562949953421312.5, "562949953421313"),
        (56294995342131.25, "56294995342131.3"),
        # Rounding up reaches exactly 2^52, which is not below it: one more place goes.
        (450359962737049.56, "450359962737050"),
        (4.5035996273704955, "4.5035996273705"),
        (0.0, "0"),
        (-0.0, "-0"),
        (2.0**95, str(2**95)),
        (2.0**96, None),
        (1e22, "10000000000000000000000"),
        (5e-324, "0"),
        (float("nan"), None),
        (float("inf"), None),
        (float("-inf"), None),
    ],
)
def test_from_price_examples(dec, price, result):
    assert dec.from_price(price) == result


def reference_from_price(value):
    """The conversion of an opening price, step by step on Python integers."""
    if not math.isfinite(value):
        return None
    sign = int(math.copysign(1, value) < 0)
    if value == 0:
        return make(sign, 0, 0)
    bits = struct.unpack("<Q", struct.pack("<d", value))[0]
    biased, fraction = (bits >> 52) & 0x7FF, bits & (2**52 - 1)
    m, exponent = (fraction, -1074) if biased == 0 else (fraction | 2**52, biased - 1075)
    if exponent >= 0:
        return make(sign, m << exponent, 0) if (m << exponent) <= MAX else None
    scale = 0
    for _ in range(-exponent):  # halve once per binary place
        if m % 2 == 0:
            m //= 2
        elif m * 5 <= MAX:
            m, scale = m * 5, scale + 1
        else:
            m //= 2  # the lowest binary digit is dropped
    half_up = lambda v: v // 10 + (v % 10 >= 5)  # noqa: E731
    while scale > 28:
        m, scale = half_up(m), scale - 1
        if m == 0:
            return make(sign, 0, 0)
    while scale > 0 and m >= 2**52:
        m, scale = half_up(m), scale - 1
    while scale > 0 and m % 10 == 0:
        m, scale = m // 10, scale - 1
    return make(sign, m, scale)


@settings(max_examples=500, deadline=None)
@given(price=st.one_of(st.floats(allow_nan=False), st.floats(1e-9, 1e7), st.floats(1e-31, 1e-26)))
@example(price=7e-29)
@example(price=2.0**96)
@example(price=math.nextafter(2.0**96, 0))
@example(price=-math.nextafter(2.0**96, 0))
@example(price=-(2.0**96))
def test_from_price_matches_reference(dec, price):
    want = reference_from_price(price)
    got = dec.from_price(price)
    if want is None:
        assert got is None
    else:
        assert Decimal(got).as_tuple() == want.as_tuple()


def test_from_price_short_cut_matches_expansion(dec):
    """Floats converted by the short cut and by the full expansion: wherever the short cut answers, the
    two agree. `make test` checks a sample; `make slow-test` sets KAVO_PRICE_SWEEP to billions."""
    count = int(os.environ.get("KAVO_PRICE_SWEEP", "1000000"))
    sweep = dec.price_sweep(int(os.environ.get("KAVO_PRICE_SWEEP_SEED", "1")), count, os.cpu_count() or 1)
    print(
        f"price sweep: {sweep['checked']} floats, {sweep['answered']} answered by the short cut; "
        "fell back by significant digits (0 = other floats): "
        + ", ".join(f"{d}: {f}/{t}" for d, (f, t) in enumerate(zip(sweep["fell_back"], sweep["tried"]))),
        file=sys.stderr,
    )
    assert sweep["checked"] == count
    assert sweep["mismatches"] == []
    # A short cut that never answers would pass the comparison trivially.
    assert sweep["answered"] > count // 2


@pytest.mark.parametrize(
    "price, result",
    [
        (1e-7, "0.0000001"), (1e22, "10000000000000000000000"), (1e23, "100000000000000000000000"),
        (0.1, "0.1"), (100.0, "100"), (-2.5, "-2.5"), (123456789.125, "123456789.125"),
        (float("nan"), "NaN"), (float("inf"), "inf"), (float("-inf"), "-inf"),
        (5e-324, "0." + "0" * 323 + "5"),
    ],
)
def test_format_price_float(dec, price, result):
    assert dec.format_price(price) == result


@settings(max_examples=500, deadline=None)
@given(price=st.floats(allow_nan=False, allow_infinity=False))
def test_format_price_float_is_shortest_plain(dec, price):
    got = dec.format_price(price)
    assert "e" not in got and float(got) == price
    # Python's repr is the shortest round-trip text too; laid out plainly, both must agree.
    assert got == format(Decimal(repr(price)).normalize(), "f")


# ---- Into Python objects ----

# A user's context must not matter: a precision far below 29 digits, and every condition trapped.
NARROW = decimal.Context(prec=5, Emax=10, Emin=-10, traps=list(decimal.getcontext().flags))
ROUTES = ["new", "cached", "text"]


def to_python(dec, d, how):
    sign, mantissa, scale = parts(d)
    return dec.to_python(bool(sign), mantissa & (2**64 - 1), mantissa >> 64, scale, how)


def test_decimals_are_written_directly_into_objects(dec):
    # The text route is the fallback for another decimal module; on this interpreter the direct
    # route must have passed its layout check (so "new" below is the direct route), or every getter
    # would be several times slower.
    assert dec.written_directly()


@settings(max_examples=400, deadline=None)
@given(d=decimals)
@example(d=make(1, 0, 0)).via("negative zero")
@example(d=make(0, 0, 28)).via("zero at scale 28")
@example(d=make(0, 10**19, 0)).via("two words")
@example(d=make(0, 10**19 - 1, 19)).via("one full word")
@example(d=make(1, MAX, 28)).via("largest")
def test_objects_carry_sign_digits_and_exponent(dec, d):
    with decimal.localcontext(NARROW):
        for how in ROUTES:
            made = to_python(dec, d, how)
            assert type(made) is Decimal
            assert made.as_tuple() == d.as_tuple() and str(made) == str(d)
            # The object computes like one the decimal module made (hash, arithmetic, comparison).
            assert hash(made) == hash(d)
            assert made.compare_total(d) == 0 and made.fma(1, 0, context=EXACT) == d
            assert made.copy_negate().as_tuple() == d.copy_negate().as_tuple()


def test_cached_objects_are_never_shared_with_a_holder(dec):
    values = [make(0, 25, 1), make(0, 250, 2), make(1, 0, 0), make(0, 0, 0), make(0, 0, 1), make(0, 25, 1)]
    held = []
    for d in values * 3:
        made = to_python(dec, d, "cached")
        # Equal values of another scale or sign are other decimals: 2.5 is not 2.50, -0 is not 0.
        assert made.as_tuple() == d.as_tuple()
        assert all(made is not other for other in held)
        if len(held) < len(values):
            held.append(made)  # kept: the next read of the same decimal must give a new object
    assert [x.as_tuple() for x in held] == [d.as_tuple() for d in values]
