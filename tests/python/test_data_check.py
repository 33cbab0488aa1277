"""Generated candles, the checker and the listing of a root (`kavo data synth|check|info`)."""

import os

import pyarrow as pa
import pytest

import kavo.data
from kavo import Codes
from kavo.cli import main as cli_main
from strategies import MINUTE, SCHEMA, Recorder, backtest, candle_file, candles, ns, write_candles

BEGIN, END, HISTORY = "2024-01-01 00:00:00", "2024-01-01 00:03:00", 5
START = ns(BEGIN) - HISTORY * MINUTE
ROWS = HISTORY + 4


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def cli(capsys, *args):
    try:
        code = cli_main(["data", *args])
    except SystemExit as exit_:
        code = exit_.code
    out, err = capsys.readouterr()
    return code, out, err


def test_generated_files_check_clean_and_load(workdir, capsys):
    code, out, _ = cli(capsys, "synth", "--begin", BEGIN, "--end", END, "--history", str(HISTORY),
                       "--compression", "lz4", "--batch-rows", "4", "BTC_SWAP", "PURR")
    assert code == 0
    assert out.splitlines() == ["data/swap/BTC_USDC_USDC.feather: 9 rows", "data/spot/PURR_USDC.feather: 9 rows"]
    code, out, _ = cli(capsys, "check", "--begin", BEGIN, "--end", END, "--history", str(HISTORY))
    assert code == 0 and out.endswith("2 file(s), 0 with problems\n")
    strategy = Recorder()
    backtest(strategy, BEGIN, END, (Codes.BTC_SWAP, Codes.PURR), history_size=HISTORY).launche()
    for code, batch in strategy.of("history_candle"):
        assert pa.Table.from_batches([batch]).equals(kavo.data.candle_table(code.code(), START, ROWS))
        high, low = batch.column("high").to_pylist(), batch.column("low").to_pylist()
        for o, h, l, c in zip(batch.column("open").to_pylist(), high, low, batch.column("close").to_pylist()):
            assert 0 < l <= min(o, c) <= max(o, c) <= h


def test_synth_defaults_cover_a_default_run(workdir, capsys):
    assert cli(capsys, "synth", "ETH_SWAP", "--begin", "2024-01-01", "--end", "2024-01-01 00:10")[0] == 0
    table = pa.ipc.open_file(candle_file(workdir, Codes.ETH_SWAP)).read_all()
    assert table.num_rows == 5011 and table.schema == SCHEMA
    backtest(Recorder(), "2024-01-01", "2024-01-01 00:10", (Codes.ETH_SWAP,)).launche()  # default history
    code, _, err = cli(capsys, "synth", "ETH_SWAP", "NOT_A_CODE", "--begin", "2024-01-02", "--end", "2024-01-03")
    assert code == 2 and "unknown instrument code 'NOT_A_CODE'" in err
    assert pa.ipc.open_file(candle_file(workdir, Codes.ETH_SWAP)).read_all().equals(table)  # nothing written


def times_with(drop=None, repeat=None):
    times = [START + row * MINUTE for row in range(ROWS + 1)]
    if drop is not None:
        del times[drop]
    if repeat is not None:
        times.insert(repeat, times[repeat])
    return candles(None, times=times)


def retyped(index, array):
    table = candles(START, ROWS)
    return table.set_column(index, table.schema.field(index).name, array)


def priced(column, row, value):
    table = candles(START, ROWS)
    values = table.column(column).to_pylist()
    values[row] = value
    return table.set_column(table.schema.get_field_index(column), column, pa.array(values, pa.float64()))


def renamed(names):
    table = candles(START, ROWS)
    return table.rename_columns(names)


PROBLEMS = [
    ("gap", times_with(drop=3), "gap: 1 minute(s) missing from 2023-12-31 23:58:00 +08:00"),
    ("duplicate", times_with(repeat=5), "duplicate: 2024-01-01 00:00:00 +08:00"),
    ("schema", retyped(1, pa.array(range(ROWS), pa.int64())), "schema: column 1 (open) is int64, expected double"),
    ("misplaced", renamed(["time", "volume", "high", "low", "close", "open", "finish"]),
     "names: column 1 is named 'volume' but the engine reads it as open"),
    ("other name", renamed(["ts", "open", "high", "low", "close", "volume", "finish"]),
     "names: column 0 is named 'ts', the engine reads it as time"),
    ("NaN", priced("open", 2, float("nan")),
     "values: open is not a finite positive price in 1 row(s), first at row 2 (2023-12-31 23:57:00 +08:00)"),
    ("zero", priced("close", 4, 0.0), "values: close is not a finite positive price in 1 row(s), first at row 4"),
    ("volume", priced("volume", 1, -1.0), "values: volume is negative or not finite in 1 row(s), first at row 1"),
    ("high", priced("high", 3, 0.5), "values: high is below the open or the close in 1 row(s), first at row 3"),
    ("low", priced("low", 6, 1e9), "values: low is above the open or the close in 1 row(s), first at row 6"),
]


@pytest.mark.parametrize("table, line", [case[1:] for case in PROBLEMS], ids=[case[0] for case in PROBLEMS])
def test_checker_names_each_problem(workdir, capsys, table, line):
    write_candles(workdir, Codes.BTC_SWAP, candles(START, ROWS))
    write_candles(workdir, Codes.ETH_SWAP, table)
    code, out, _ = cli(capsys, "check", "data")
    assert code == 1
    assert f"data/swap/BTC_USDC_USDC.feather: 9 rows, 2023-12-31 23:55:00 +08:00 - 2024-01-01 00:03:00 +08:00, ok" \
        in out
    assert f"  {line}" in out
    assert out.endswith("2 file(s), 1 with problems\n")


@pytest.mark.parametrize("table, missing", [
    (candles(START, ROWS), None),
    (candles(START + MINUTE, ROWS - 1), "2023-12-31 23:55:00 +08:00"),
    (candles(START, ROWS - 1), "2024-01-01 00:03:00 +08:00"),
    (times_with(drop=4), "2023-12-31 23:59:00 +08:00"),
])
def test_checker_says_whether_a_planned_run_is_covered(workdir, capsys, table, missing):
    write_candles(workdir, Codes.BTC_SWAP, table)
    code, out, _ = cli(capsys, "check", candle_file(workdir, Codes.BTC_SWAP), "--begin", BEGIN, "--end", END,
                       "--history", str(HISTORY))
    coverage = [line for line in out.splitlines() if "coverage" in line]
    if missing is None:
        assert code == 0 and coverage == []
    else:
        assert code == 1 and coverage == [
            "  coverage: the run needs 2023-12-31 23:55:00 +08:00 - 2024-01-01 00:03:00 +08:00; "
            f"the first missing minute is {missing}"]


def test_checker_usage_and_unreadable_files(workdir, capsys):
    assert cli(capsys, "check", "--begin", BEGIN)[0] == 2
    code, _, err = cli(capsys, "check", "--begin", "yesterday", "--end", END)
    assert code == 2 and "cannot read the time 'yesterday'" in err
    assert cli(capsys, "check", "nowhere")[0] == 2
    code, _, err = cli(capsys, "check")
    assert code == 1 and "no candle files (*.feather) under ." in err
    os.makedirs("data/spot")
    with open("data/spot/PURR_USDC.feather", "wb") as out:
        out.write(b"not arrow")
    code, out, _ = cli(capsys, "check")
    assert code == 1 and "unreadable: ./data/spot/PURR_USDC.feather: cannot be read as an Arrow IPC file" in out


def test_info_lists_instruments_with_periods(workdir, capsys):
    write_candles(workdir, Codes.BTC_SWAP, candles(START, ROWS))
    write_candles(workdir, Codes.PURR, candles(START, 2))
    os.makedirs("data/swap", exist_ok=True)
    pa.ipc.new_file("data/swap/NOTHING.feather", SCHEMA).close()
    code, out, _ = cli(capsys, "info")
    assert code == 0
    assert out.splitlines() == [
        "PURR             data/spot/PURR_USDC.feather: 2 rows, 2023-12-31 23:55:00 +08:00 - 2023-12-31 23:56:00 +08:00",
        "BTC_SWAP         data/swap/BTC_USDC_USDC.feather: 9 rows, 2023-12-31 23:55:00 +08:00 - "
        "2024-01-01 00:03:00 +08:00",
        "(no instrument)  data/swap/NOTHING.feather: 0 rows",
    ]
    assert cli(capsys, "info", "missing-root")[0] == 2
