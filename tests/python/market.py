"""Tiny markets for tests: candle files whose opening prices are given minute by minute."""
import datetime as dt

from strategies import candles, write_candles

SHANGHAI = dt.timezone(dt.timedelta(hours=8))


def write_opens(root, code, first_minute, opens):
    """Writes one file whose rows start at `first_minute` (aware datetime) with these opening prices."""
    start = int(first_minute.timestamp()) * 1_000_000_000
    write_candles(root, code, candles(start, rows=len(opens), opens=[float(price) for price in opens]))
