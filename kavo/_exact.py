"""Arrow columns that hold the engine's decimals exactly.

A column of decimals becomes ``decimal128(38, S)``, S being the largest number of decimal places among its
values, so every value converts back to a ``decimal.Decimal`` equal to the original (the scale may show
trailing zeros: 0.5 in a column of scale 4 reads back as 0.5000). A column whose values need more than 38
digits at that scale becomes ``decimal256(76, S)``, which holds any pair of engine decimals (at most 29
digits before the point and 28 after). Past that, which no engine value reaches, the column holds the
decimals' text.

Sums over such columns (a trade's profit, size and fees) are taken on the columns' integers and keep the
column's scale, growing to decimal256 when 38 digits no longer hold them.
"""
from __future__ import annotations

import logging
from collections.abc import Sequence
from decimal import Decimal, localcontext
from itertools import accumulate, repeat
from operator import is_not, itemgetter

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

log = logging.getLogger("kavo")


def _scale_type(places: int, whole: int) -> pa.DataType:
    if places + whole <= 38:
        return pa.decimal128(38, places)
    if places + whole <= 76:
        return pa.decimal256(76, places)
    return pa.string()


def _digits(text: pa.Array) -> tuple[pa.Array, pa.Array]:
    """Digits after and before the point of each plain decimal text (a sign counts as a digit before)."""
    dot = pc.find_substring(text, ".")
    length = pc.utf8_length(text)
    has_dot = pc.greater_equal(dot, 0)
    return pc.if_else(has_dot, pc.subtract(pc.subtract(length, dot), 1), 0), pc.if_else(has_dot, dot, length)


def _largest(values: pa.Array) -> int:
    return int(pc.max(values).as_py() or 0)


def decimal_array(values: Sequence[Decimal | None], name: str = "", nullable: bool = False) -> pa.Array:
    """An exact Arrow column of these decimals (None allowed when `nullable`): ``decimal128(38, S)`` with S
    their largest number of decimal places, ``decimal256(76, S)`` when 38 digits are not enough, text past
    that."""
    if nullable:
        present = np.fromiter(map(is_not, values, repeat(None)), bool, len(values))
        if not present.all():
            at = np.flatnonzero(present)
            shown = _column([values[int(i)] for i in at] if len(at) == 1 else list(itemgetter(*at.tolist())(values))
                            if len(at) else [], name)
            positions = np.cumsum(present) - 1
            return shown.take(pa.array(positions, pa.int64(), mask=~present))
    return _column(values, name)  # type: ignore[arg-type]


def _column(values: Sequence[Decimal], name: str) -> pa.Array:
    # Each value's text, measured and parsed by Arrow: no per-value Python work beyond str(). str() writes
    # a value below 1e-6 (or past 28 digits) with an exponent, which Arrow parses too; those few are
    # measured apart: d.dddE-k has 3 + k places.
    text = pa.array(list(map(str, values)), pa.string())
    places, whole = _digits(text)
    exponent = pc.match_substring(text, "E")
    if pc.any(exponent).as_py():
        plain = pc.invert(exponent)
        most, widest = _largest(places.filter(plain)), _largest(whole.filter(plain))
        parts = pc.split_pattern(text.filter(exponent), "E")
        shift = pc.cast(pc.replace_substring(pc.list_element(parts, 1), "+", ""), pa.int64())
        places, whole = _digits(pc.list_element(parts, 0))
        most = max(most, _largest(pc.subtract(places, shift)))
        widest = max(widest, _largest(pc.add(whole, shift)), 1)
    else:
        most, widest = _largest(places), max(_largest(whole), 1)
    kind = _scale_type(max(most, 0), widest)
    if pa.types.is_string(kind):
        log.warning("column %s holds decimals too wide for an Arrow decimal type: stored as text", name)
        return pa.array([format(v, "f") for v in values], pa.string())
    return text.cast(kind)


# Sums over ranges of an exact column, done on the columns' integers. A decimal128/256 value is an integer
# (the unscaled value) stored as 4/8 little-endian 32-bit words; held in int64, running sums of words stay
# exact for up to 2**31 rows, and carrying between words afterwards gives the exact integer again.

_WORD = 32
_MASK = (1 << _WORD) - 1


def _words(column: pa.Array) -> np.ndarray:
    """The unscaled integers of a decimal column as rows of int64 words (the top word signed)."""
    width = column.type.byte_width // 4
    raw = np.frombuffer(column.buffers()[1], np.uint32).reshape(-1, width)
    raw = raw[column.offset:column.offset + len(column)]
    words = raw.astype(np.int64)
    words[:, -1] = raw[:, -1].view(np.int32)
    return words


def _carried(words: np.ndarray) -> np.ndarray:
    """The same integers with every word but the top one in [0, 2**32)."""
    out = words.copy()
    for i in range(out.shape[1] - 1):
        carry = out[:, i] >> _WORD
        out[:, i] &= _MASK
        out[:, i + 1] += carry
    return out


def _narrowed(words: np.ndarray) -> np.ndarray:
    """Carried words whose top word fits in 32 bits with its sign, widened by as many words as that needs
    (so that multiplying by at most 10**9 stays within int64)."""
    words = _carried(words)
    while (np.abs(words[:, -1]) >= 1 << 31).any():
        top = words[:, -1]
        words = np.c_[words, top >> _WORD]
        words[:, -2] = top & _MASK
    return words


def _rescaled(words: np.ndarray, digits: int) -> np.ndarray:
    """The integers times 10**digits."""
    words = _narrowed(words)
    while digits > 0:
        step = min(digits, 9)
        words = _narrowed(words * 10**step)
        digits -= step
    return words


def _added(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """a + b (an integer is the sum of its words times their place, so more words of 0 change nothing)."""
    width = max(a.shape[1], b.shape[1])
    a, b = (np.c_[x, np.zeros((len(x), width - x.shape[1]), np.int64)] for x in (a, b))
    return a + b


def _column_of(words: np.ndarray, scale: int) -> pa.Array | None:
    """A decimal128(38, scale) column of these integers, decimal256(76, scale) past 38 digits, None past 76."""
    words = _carried(words)
    count = len(words)
    # the size of each integer, to a float's precision: summed over words that are all positive (a
    # negative integer's words would cancel), and not as a matrix product (which could wake a BLAS pool)
    size = words.copy()
    negative = size[:, -1] < 0
    size[negative] = _carried(-size[negative])
    magnitude = np.zeros(count)
    for i in range(size.shape[1]):
        magnitude += size[:, i] * 2.0 ** (_WORD * i)
    largest = float(magnitude.max()) if count else 0.0
    if largest < 9.99e37 and scale <= 38:
        width, kind = 4, pa.decimal128(38, scale)
    elif largest < 9.99e75 and scale <= 76:
        width, kind = 8, pa.decimal256(76, scale)
    else:
        return None
    out = np.empty((count, width), np.int64)
    have = min(width, words.shape[1])
    out[:, :have] = words[:, :have]
    top = words[:, have - 1]
    if width > words.shape[1]:  # the top word spreads over the new words, its sign above them
        out[:, have - 1] = top & _MASK
        out[:, have] = top >> _WORD
        out[:, have + 1:] = top[:, None] >> 63
    return pa.Array.from_buffers(kind, count, [None, pa.py_buffer((out & _MASK).astype(np.uint32))])


def range_sums(column: pa.Array, starts: np.ndarray, stops: np.ndarray, rows: np.ndarray | None = None,
               less: np.ndarray | None = None, keep: np.ndarray | None = None,
               extra: pa.Array | None = None, extra_at: np.ndarray | None = None) -> pa.Array:
    """Exact sums over ranges of an exact column: for each range i the sum over j in starts[i]:stops[i]
    of column[rows[j]] - column[less[j]] (`rows`: all rows in order when None; nothing subtracted when
    `less` is None), counting only the j where keep[j] (all when None), plus extra[k] for the
    range extra_at[k] when given (`extra`: an exact column; `extra_at`: all ranges in order when None).
    The sums have the larger scale of the two columns."""
    if pa.types.is_decimal(column.type):
        words = _words(column)
        picked = words if rows is None else words[rows]
        if less is not None:
            picked = picked - words[less]
        if keep is not None:
            picked = picked * keep[:, None]
        running = np.zeros((len(picked) + 1, picked.shape[1]), np.int64)
        np.cumsum(picked, axis=0, out=running[1:])
        sums = running[stops] - running[starts]
        scale = column.type.scale
        if extra is not None and pa.types.is_decimal(extra.type):
            wider = max(scale, extra.type.scale)
            more = _rescaled(_words(extra), wider - extra.type.scale)
            if extra_at is not None:
                more, spread = np.zeros((len(sums), more.shape[1]), np.int64), more
                more[extra_at] = spread
            sums = _added(_rescaled(sums, wider - scale), more)
            scale = wider
        summed = _column_of(sums, scale) if extra is None or pa.types.is_decimal(extra.type) else None
        if summed is not None:
            return summed
    # text, or sums too wide for a decimal type: the same sums over the decimals themselves
    values = [Decimal(v) for v in column.to_pylist()]
    zero = Decimal(0)
    count = len(values) if rows is None else len(rows)
    with localcontext() as c:
        c.prec = 400
        terms = [values[j if rows is None else int(rows[j])] - (zero if less is None else values[int(less[j])])
                 if keep is None or keep[j] else zero for j in range(count)]
        running_sums = list(accumulate(terms, initial=zero))
        more = [zero] * len(starts)
        for i, v in zip(range(len(starts)) if extra_at is None else extra_at.tolist(),
                        [] if extra is None else extra.to_pylist()):
            more[i] = Decimal(v)
        return decimal_array([running_sums[b] - running_sums[a] + e
                              for a, b, e in zip(starts.tolist(), stops.tolist(), more)], "sum")
