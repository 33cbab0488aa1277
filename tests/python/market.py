"""Tiny markets for tests: candle files whose opening prices are given minute by minute."""
import datetime as dt
import os

import pyarrow as pa
import pyarrow.feather as feather

SHANGHAI = dt.timezone(dt.timedelta(hours=8))
SCHEMA = pa.schema(
    [
        pa.field("time", pa.timestamp("ns", tz="Asia/Shanghai"), nullable=False),
        pa.field("open", pa.float64(), nullable=False),
        pa.field("high", pa.float64(), nullable=False),
        pa.field("low", pa.float64(), nullable=False),
        pa.field("close", pa.float64(), nullable=False),
        pa.field("volume", pa.float64(), nullable=False),
        pa.field("finish", pa.bool_(), nullable=False),
    ]
)


def file_name(code):
    return code.code().replace("/", "_").replace(":", "_") + ".feather"


def write_opens(root, code, first_minute, opens):
    """Writes one file whose rows start at `first_minute` (aware datetime) with these opening prices."""
    start = int(first_minute.timestamp()) * 1_000_000_000
    times = [start + i * 60_000_000_000 for i in range(len(opens))]
    table = pa.table(
        [
            pa.array(times, pa.timestamp("ns", tz="Asia/Shanghai")),
            pa.array(opens, pa.float64()),
            pa.array(opens, pa.float64()),
            pa.array(opens, pa.float64()),
            pa.array(opens, pa.float64()),
            pa.array([1.0] * len(opens), pa.float64()),
            pa.array([True] * len(opens), pa.bool_()),
        ],
        schema=SCHEMA,
    )
    directory = os.path.join(root, "data", "swap" if code.is_swap() else "spot")
    os.makedirs(directory, exist_ok=True)
    feather.write_feather(table, os.path.join(directory, file_name(code)), compression="uncompressed")
