"""Importing a user's candles (kavo.data and `kavo data import`): sources, columns, times, merging,
gaps, atomic writes and the errors for bad input."""

import datetime as dt
import gzip
import os
import zipfile
from decimal import Decimal

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import kavo.data
from kavo import Codes
from kavo.cli import main as cli_main
from kavo.data import DataArgumentError, DataError
from strategies import MINUTE, SCHEMA, Recorder, backtest

T0_MS = 1704067200000  # 2024-01-01 00:00 UTC, the engine's 2024-01-01 08:00
T0 = T0_MS * 1_000_000
BTC_FILE = os.path.join("data", "swap", "BTC_USDC_USDC.feather")


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def kline_rows(first=0, count=5, start_ms=T0_MS, scale=1):
    """Headerless exchange klines: open time, open, high, low, close, volume, close time, then the six
    columns the import ignores. Minute m opens at 100 + m."""
    rows = []
    for minute in range(first, first + count):
        t = (start_ms + minute * 60_000) * scale
        o = 100 + minute
        rows.append(f"{t},{o}.0,{o + 2}.0,{o - 1}.0,{o + 1}.0,{minute % 7}.5,{t + 59_999},1.0,7,0.5,0.5,0")
    return rows


def write_text(path, lines):
    path.write_text("\n".join(lines) + "\n")
    return str(path)


def read_back(root="."):
    return pa.ipc.open_file(os.path.join(root, BTC_FILE)).read_all()


def opens_by_minute(table):
    """{minutes after T0: open} of a written file."""
    times = table.column("time").cast(pa.int64()).to_pylist()
    return {(t - T0) // MINUTE: o for t, o in zip(times, table.column("open").to_pylist())}


def cli(capsys, *args):
    try:
        code = cli_main(["data", *args])
    except SystemExit as exit_:
        code = exit_.code
    out, err = capsys.readouterr()
    return code, out, err


# ---- Sources ----

def _zipped(tmp_path, lines):
    inner = write_text(tmp_path / "BTCUSDT-1m-2024-01.csv", lines)
    path = tmp_path / "BTCUSDT-1m-2024-01.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.write(inner, "BTCUSDT-1m-2024-01.csv")
    os.unlink(inner)
    return str(path)


def _gzipped(tmp_path, lines):
    path = tmp_path / "klines.csv.gz"
    with gzip.open(path, "wt") as out:
        out.write("\n".join(lines) + "\n")
    return str(path)


@pytest.mark.parametrize("make", [lambda tmp, lines: write_text(tmp / "k.csv", lines), _zipped, _gzipped],
                         ids=["csv", "zip", "gzip"])
def test_exchange_klines_round_trip(workdir, capsys, make):
    path = make(workdir, kline_rows(count=5))
    code, out, err = cli(capsys, "import", path, "--code", "BTC_SWAP")
    assert code == 0, err
    assert "epoch milliseconds" in err
    assert out.strip() == (f"{BTC_FILE}: 5 rows, 2024-01-01 08:00:00 +08:00 - 2024-01-01 08:04:00 +08:00, 5 new")
    table = read_back()
    assert table.schema == SCHEMA
    assert table.column("open").to_pylist() == [100.0, 101.0, 102.0, 103.0, 104.0]
    assert table.column("volume").to_pylist() == [0.5, 1.5, 2.5, 3.5, 4.5]
    assert table.column("finish").to_pylist() == [True] * 5
    assert pa.ipc.open_file(BTC_FILE).get_batch(0).num_rows == 5


@pytest.mark.parametrize("scale, unit", [(1 / 1000, "seconds"), (1, "milliseconds"), (1000, "microseconds"),
                                         (1_000_000, "nanoseconds")])
@pytest.mark.parametrize("written", ["{}", "{}.0", '"{}"'], ids=["integer", "decimal", "quoted"])
def test_epoch_units_are_told_apart_by_size(workdir, scale, unit, written):
    lines = [written.format(int(T0_MS * scale + m * 60_000 * scale)) + ",1,1,1,1,1" for m in range(3)]
    result = kavo.data.import_files("BTC_SWAP", [write_text(workdir / "k.csv", lines)])
    assert result.sources[0].times == f"epoch {unit} (UTC)"
    assert (result.first, result.last) == (T0, T0 + 2 * MINUTE)


HEADERED = ["Date,Open,High,Low,Close,Volume",
            "2024-01-01T08:00:00+08:00,100,102,99,101,3",
            "2024-01-01T00:01:00Z,101,103,100,102,3",
            "2024-01-01 02:02:00+02:00,102,104,101,103,3"]


def test_headered_csv_with_offsets_and_a_column_mapping(workdir):
    kavo.data.import_files("BTC_SWAP", [write_text(workdir / "h.csv", HEADERED)])
    assert opens_by_minute(read_back()) == {0: 100.0, 1: 101.0, 2: 102.0}
    # Unknown names need a mapping; a column may be named by position.
    lines = ["when;first;top;bottom;last;qty"] + [f"2024-01-01 08:0{m}:00;{100 + m};200;1;{100 + m};1"
                                                   for m in range(3, 5)]
    result = kavo.data.import_files("BTC_SWAP", [write_text(workdir / "m.csv", lines)], tz="Asia/Shanghai",
                                    columns="time=when,open=first,high=top,low=3,close=last,volume=QTY")
    assert result.sources[0].times == "text read in Asia/Shanghai"
    assert opens_by_minute(read_back()) == {m: 100.0 + m for m in range(5)}


@pytest.mark.parametrize("tz, minutes", [("UTC", 0), ("+08:00", -480), ("-05:30", 330)])
def test_naive_times_are_read_in_the_given_zone(workdir, tz, minutes):
    lines = ["time,open,high,low,close,volume", "2024-01-01 00:00:00,1,1,1,1,0"]
    result = kavo.data.import_files("BTC_SWAP", [write_text(workdir / "n.csv", lines)], tz=tz)
    assert result.first == T0 + minutes * MINUTE


def _frame(rows=4, first=0):
    pd = pytest.importorskip("pandas")
    index = pd.date_range(pd.Timestamp("2024-01-01 08:00", tz="Asia/Shanghai") + pd.Timedelta(minutes=first),
                          periods=rows, freq="min")
    return pd.DataFrame({"O": [100.0 + first + m for m in range(rows)], "H": 200.0, "L": 1.0,
                         "C": [100.0 + first + m for m in range(rows)], "Vol": 2.0}, index=index)


def test_parquet_and_dataframes_with_a_tz_aware_index(workdir):
    frame = _frame()
    frame.to_parquet(workdir / "frame.parquet")
    kavo.data.import_files("BTC_SWAP", [str(workdir / "frame.parquet")])
    assert opens_by_minute(read_back()) == {m: 100.0 + m for m in range(4)}
    result = kavo.data.write_candles(Codes.ETH_SWAP, _frame(first=4).rename_axis("timestamp"), root="other")
    assert (result.first, result.rows, result.sources[0].times) == (T0 + 4 * MINUTE, 4,
                                                                   "timestamps with zone Asia/Shanghai")
    arrow = pa.table({"time": pa.array([T0_MS], pa.timestamp("ms", tz="UTC")), "open": [5.0], "high": [5.0],
                      "low": [5.0], "close": [5.0], "volume": [0.0], "finish": [False]})
    kavo.data.write_candles("PURR", arrow)
    written = pa.ipc.open_file("data/spot/PURR_USDC.feather").read_all()
    assert written.column("finish").to_pylist() == [False]  # a source's own flag is kept


def test_the_strategy_sees_the_imported_open_at_the_right_minute(workdir):
    # Candle m opens at 100 + m; 2024-01-01 00:00 UTC is the engine's 08:00.
    kavo.data.import_files("BTC_SWAP", [write_text(workdir / "k.csv", kline_rows(count=10))])

    class Prices(Recorder):
        def __on_backtest_tick__(self):
            self.calls.append(("price", self.ctx.time, self.ctx.symbols[Codes.BTC_SWAP].last_price))

    strategy = Prices()
    backtest(strategy, "2024-01-01 08:03:00", "2024-01-01 08:05:00", [Codes.BTC_SWAP], history_size=3).launche()
    zone = dt.timezone(dt.timedelta(hours=8))
    assert strategy.of("price") == [(dt.datetime(2024, 1, 1, 8, m, tzinfo=zone), Decimal(100 + m))
                                    for m in (3, 4, 5)]


# ---- Merging, appending, gaps ----

def test_files_merge_in_any_order_and_imports_append(workdir):
    late = write_text(workdir / "late.csv", kline_rows(5, 5))
    early = write_text(workdir / "early.csv", kline_rows(0, 6))  # minute 5 in both, equal: kept once
    result = kavo.data.import_files("BTC_SWAP", [late, early])
    assert (result.rows, result.added) == (10, 10)
    result = kavo.data.import_files("BTC_SWAP", [write_text(workdir / "more.csv", kline_rows(8, 4))])
    assert (result.rows, result.added) == (12, 2)
    assert opens_by_minute(read_back()) == {m: 100.0 + m for m in range(12)}


def test_conflicting_rows_for_a_minute_are_refused_and_named(workdir):
    kavo.data.import_files("BTC_SWAP", [write_text(workdir / "a.csv", kline_rows(0, 5))])
    before = (workdir / BTC_FILE).read_bytes()
    changed = [line.replace(",102.0,", ",102.5,", 1) if i == 2 else line
               for i, line in enumerate(kline_rows(0, 5))]
    with pytest.raises(DataError) as exc:
        kavo.data.import_files("BTC_SWAP", [write_text(workdir / "b.csv", changed)])
    assert "rows for the same minute disagree at 2024-01-01 08:02:00 +08:00;" in str(exc.value)
    assert (workdir / BTC_FILE).read_bytes() == before


def test_gaps_are_listed_or_filled_flat(workdir, capsys):
    lines = kline_rows(0, 3) + kline_rows(5, 2) + kline_rows(9, 1)  # minutes 3-4 and 7-8 missing
    path = write_text(workdir / "g.csv", lines)
    code, _, err = cli(capsys, "import", path, "--code", "BTC_SWAP")
    assert code == 1
    assert ("candles are missing: 2 minute(s) from 2024-01-01 08:03:00 +08:00, 2 minute(s) from "
            "2024-01-01 08:07:00 +08:00; import the missing minutes, or pass --fill-gaps") in err
    assert not (workdir / "data").exists()
    code, out, _ = cli(capsys, "import", path, "--code", "BTC_SWAP", "--fill-gaps")
    assert code == 0 and "10 rows" in out and "4 missing minute(s) filled with flat candles" in out
    table = read_back()
    assert [table.column(name).to_pylist()[3:5] for name in ("open", "high", "low", "close", "volume")] == \
        [[103.0, 103.0]] * 4 + [[0.0, 0.0]]  # minute 2 closed at 103
    assert table.column("time").cast(pa.int64()).to_pylist() == [T0 + m * MINUTE for m in range(10)]


def test_coarser_candles_are_refused(workdir):
    lines = [f"{T0_MS + m * 300_000},1,1,1,1,1" for m in range(4)]
    with pytest.raises(DataError) as exc:
        kavo.data.import_files("BTC_SWAP", [write_text(workdir / "5m.csv", lines)])
    assert "its candles are 5 minutes apart; only one-minute candles can be imported" in str(exc.value)


def test_a_failed_write_leaves_the_old_file(workdir, monkeypatch):
    kavo.data.import_files("BTC_SWAP", [write_text(workdir / "a.csv", kline_rows(0, 3))])
    before = (workdir / BTC_FILE).read_bytes()

    def interrupted(*args):
        raise KeyboardInterrupt

    monkeypatch.setattr(os, "replace", interrupted)
    with pytest.raises(KeyboardInterrupt):
        kavo.data.import_files("BTC_SWAP", [write_text(workdir / "b.csv", kline_rows(3, 3))])
    assert (workdir / BTC_FILE).read_bytes() == before
    assert os.listdir(workdir / "data" / "swap") == ["BTC_USDC_USDC.feather"]  # no temporary left


# ---- Bad input ----

TAIL = ",0,0,0,0,0,0"  # the six columns after the volume in exchange klines
BAD_DATA = [
    ("missing column", ["time,open,high,low,close", "2024-01-01 00:00:00,1,1,1,1"],
     "bad.csv: no column for volume among 'time', 'open', 'high', 'low', 'close'; name them with --columns"),
    ("unparseable time", ["time,open,high,low,close,volume", "2024-01-01 00:00:00,1,1,1,1,1",
                          "yesterday,1,1,1,1,1"],
     "bad.csv: column 'time', row 2: cannot read 'yesterday' as a time"),
    ("mixed units", [f"{T0_MS},1,1,1,1,1", f"{T0_MS // 1000 + 60},1,1,1,1,1"],
     f"bad.csv: column 'column 0' mixes epoch units: row 1 is in milliseconds ({T0_MS}) but row 2 is in "
     f"seconds ({T0_MS // 1000 + 60})"),
    ("mixed offsets", ["time,open,high,low,close,volume", "2024-01-01T00:00:00Z,1,1,1,1,1",
                       "2024-01-01 00:01:00,1,1,1,1,1"],
     "bad.csv: column 'time' mixes times with and without an offset"),
    ("NaN price", kline_rows(0, 2) + [f"{T0_MS + 120_000},NaN,1,1,1,1" + TAIL],
     "bad.csv: row 3 (2024-01-01 08:02:00 +08:00): open is not a finite positive price"),
    ("negative price", kline_rows(0, 1) + [f"{T0_MS + 60_000},1,1,-1,1,1" + TAIL],
     "bad.csv: row 2 (2024-01-01 08:01:00 +08:00): low is not a finite positive price"),
    ("negative volume", [f"{T0_MS},1,1,1,1,-3"],
     "bad.csv: row 1 (2024-01-01 08:00:00 +08:00): volume is negative or not finite"),
    ("high below close", [f"{T0_MS},1,1.5,1,2,3"],
     "bad.csv: row 1 (2024-01-01 08:00:00 +08:00): high is below the open or the close"),
    ("text price", kline_rows(0, 2) + [f"{T0_MS + 120_000},abc,1,1,1,1" + TAIL],
     "bad.csv: column 'column 1', row 3: cannot read 'abc' as a number"),
    ("missing price", kline_rows(0, 1) + [f"{T0_MS + 60_000},,1,1,1,1" + TAIL],
     "bad.csv: column 'open', row 2: the value is missing"),
    ("off the minute", [f"{T0_MS + 30_000},1,1,1,1,1"],
     "bad.csv: row 1: 2024-01-01 08:00:30 +08:00 is not at a whole minute"),
    ("short row", kline_rows(0, 2) + [f"{T0_MS + 120_000},1,1,1,1,1"],
     "bad.csv: CSV parse error: Row #3: Expected 12 columns, got 6"),
    ("empty file", [""], "bad.csv: the file is empty"),
    ("header only", ["time,open,high,low,close,volume"], "bad.csv: holds no candles"),
]


@pytest.mark.parametrize("lines, message", [case[1:] for case in BAD_DATA], ids=[case[0] for case in BAD_DATA])
def test_bad_data_is_named_and_nothing_is_written(workdir, capsys, lines, message):
    kavo.data.import_files("BTC_SWAP", [write_text(workdir / "good.csv", kline_rows(-5, 5))])
    before = (workdir / BTC_FILE).read_bytes()
    (workdir / "bad.csv").write_text("\n".join(lines) + ("\n" if lines != [""] else ""))
    code, out, err = cli(capsys, "import", "bad.csv", "--code", "BTC_SWAP")
    assert (code, out) == (1, "")
    assert message in err
    assert (workdir / BTC_FILE).read_bytes() == before


BAD_USAGE = [
    (["nothing.csv", "--code", "BTC_SWAP"], "nothing.csv: no such file"),
    (["data", "--code", "BTC_SWAP"], "data: is a directory, give the files in it"),
    (["good.csv", "--code", "BTC"], "unknown instrument code 'BTC'"),
    (["good.csv", "--code", "BTC_SWAP", "--tz", "Mars/Olympus"], "unknown time zone 'Mars/Olympus'"),
    (["good.csv", "--code", "BTC_SWAP", "--columns", "time"], "--columns: 'time' is not FIELD=COLUMN"),
    (["good.csv", "--code", "BTC_SWAP", "--columns", "price=open"], "--columns: unknown field 'price'"),
]


@pytest.mark.parametrize("args, message", BAD_USAGE)
def test_usage_mistakes_exit_2(workdir, capsys, args, message):
    (workdir / "data").mkdir()
    write_text(workdir / "good.csv", kline_rows(0, 2))
    code, out, err = cli(capsys, "import", *args)
    assert (code, out) == (2, "")
    assert message in err
    assert os.listdir(workdir / "data") == []


def test_unreadable_sources(workdir):
    (workdir / "two.zip").write_bytes(b"")
    with zipfile.ZipFile(workdir / "two.zip", "w") as archive:
        archive.writestr("a.csv", "x")
        archive.writestr("b.csv", "y")
    (workdir / "broken.parquet").write_bytes(b"PAR1 not really")
    for name, message in [("two.zip", "the archive holds 2 files, one CSV file is needed"),
                          ("broken.parquet", "broken.parquet: cannot be read as Parquet")]:
        with pytest.raises(DataError) as exc:
            kavo.data.import_files("BTC_SWAP", [name])
        assert message in str(exc.value)
    with pytest.raises(DataArgumentError):
        kavo.data.write_candles("BTC_SWAP", [1, 2, 3])
    (workdir / "data" / "swap" / "BTC_USDC_USDC.feather").mkdir(parents=True)
    with pytest.raises(DataArgumentError) as exc:
        kavo.data.import_files("BTC_SWAP", [write_text(workdir / "k.csv", kline_rows(0, 2))])
    assert "is a directory where the candle file belongs" in str(exc.value)


def test_an_existing_file_of_another_layout_is_not_overwritten(workdir):
    table = pa.table({"time": pa.array([T0], pa.timestamp("ns")), "open": [1.0]})
    os.makedirs("data/swap")
    with pa.ipc.new_file(BTC_FILE, table.schema) as writer:
        writer.write_table(table)
    before = (workdir / BTC_FILE).read_bytes()
    with pytest.raises(DataError) as exc:
        kavo.data.import_files("BTC_SWAP", [write_text(workdir / "k.csv", kline_rows(0, 2))])
    assert "has 2 columns, a candle file has 7" in str(exc.value)
    assert (workdir / BTC_FILE).read_bytes() == before


def test_parquet_written_from_arrow_with_epoch_column(workdir):
    table = pa.table({"open_time": [T0_MS, T0_MS + 60_000], "o": [1.0, 2.0], "h": [3.0, 3.0], "l": [1.0, 1.0],
                      "c": [2.0, 2.0], "v": [0.0, 1.0], "ignored": ["x", "y"]})
    pq.write_table(table, workdir / "p.pq")
    result = kavo.data.import_files("BTC_SWAP", [str(workdir / "p.pq")])
    assert (result.rows, result.first) == (2, T0)
    assert read_back().column("close").to_pylist() == [2.0, 2.0]


def _engine_rows(minutes, opens, finish, order=("time", "open", "high", "low", "close", "volume", "finish")):
    columns = {"time": pa.array([T0 + m * MINUTE for m in minutes], pa.timestamp("ns", tz="Asia/Shanghai")),
               "open": pa.array(opens, pa.float64()), "high": pa.array([500.0] * len(minutes)),
               "low": pa.array([1.0] * len(minutes)), "close": pa.array(opens, pa.float64()),
               "volume": pa.array([float(m) for m in minutes]), "finish": pa.array(finish)}
    return pa.table({name: columns[name] for name in order})


def test_feather_with_columns_in_another_order_is_put_in_order(workdir):
    shuffled = _engine_rows([0, 1], [100.0, 101.0], [True, True],
                            order=("volume", "finish", "close", "time", "low", "open", "high"))
    with pa.ipc.new_file(workdir / "shuffled.feather", shuffled.schema) as writer:
        writer.write_table(shuffled)
    kavo.data.import_files("BTC_SWAP", [str(workdir / "shuffled.feather")])
    table = read_back()
    assert table.schema == SCHEMA
    assert (table.column("open").to_pylist(), table.column("volume").to_pylist()) == ([100.0, 101.0], [0.0, 1.0])


def test_a_finished_candle_replaces_an_unfinished_one(workdir):
    kavo.data.write_candles("BTC_SWAP", _engine_rows([0, 1], [100.0, 101.0], [True, False]))
    kavo.data.write_candles("BTC_SWAP", _engine_rows([1, 2], [101.5, 102.0], [True, False]))
    table = read_back()
    assert (table.column("open").to_pylist(), table.column("finish").to_pylist()) == \
        ([100.0, 101.5, 102.0], [True, True, False])
    kavo.data.write_candles("BTC_SWAP", _engine_rows([1], [199.0], [False]))  # nor the other way round
    assert read_back().column("open").to_pylist() == [100.0, 101.5, 102.0]
    with pytest.raises(DataError) as exc:
        kavo.data.write_candles("BTC_SWAP", _engine_rows([2], [103.0], [False]))
    assert "rows for the same minute disagree at 2024-01-01 08:02:00 +08:00" in str(exc.value)


def test_epoch_times_in_a_later_column_of_a_headered_csv(workdir):
    lines = ["Open,High,Low,Close,Volume,Timestamp"] + [f"{100 + m},200,1,{100 + m},1,{T0_MS // 1000 + 60 * m}"
                                                        for m in range(3)]
    result = kavo.data.import_files("BTC_SWAP", [write_text(workdir / "late.csv", lines)])
    assert result.sources[0].times == "epoch seconds (UTC)"
    assert opens_by_minute(read_back()) == {0: 100.0, 1: 101.0, 2: 102.0}


def test_one_column_serves_several_fields_only_when_mapped(workdir):
    lines = ["minute,price,close,qty"] + [f"2024-01-01 00:0{m}:00Z,{100 + m},{100 + m},1" for m in range(2)]
    path = write_text(workdir / "prices.csv", lines)
    with pytest.raises(DataError) as exc:
        kavo.data.import_files("BTC_SWAP", [path], columns="time=minute,open=price,high=price,low=price,volume=qty,"
                                                           "finish=close")
    assert "column 'close' is taken for both finish and close" in str(exc.value)
    kavo.data.import_files("BTC_SWAP", [path], columns="time=minute,open=price,high=price,low=price,close=price,"
                                                       "volume=qty")
    table = read_back()
    assert [table.column(name).to_pylist() for name in ("open", "high", "low", "close")] == [[100.0, 101.0]] * 4


@pytest.mark.parametrize("index_tz, tz, first", [(None, "UTC", T0), (None, "+08:00", T0 - 8 * 60 * MINUTE),
                                                 ("UTC", "+08:00", T0)])
def test_frame_index_zones(workdir, index_tz, tz, first):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"open": [1.0, 2.0], "high": 2.0, "low": 1.0, "close": 2.0, "volume": 0.0},
                         index=pd.date_range("2024-01-01 00:00", periods=2, freq="min", tz=index_tz))
    result = kavo.data.write_candles("BTC_SWAP", frame, tz=tz)  # an index with a zone ignores tz
    assert (result.first, result.rows) == (first, 2)


def test_a_root_that_cannot_hold_data_is_a_clear_error(workdir, capsys):
    (workdir / "plain-file").write_text("")
    path = write_text(workdir / "k.csv", kline_rows(0, 2))
    for args in (["import", path, "--code", "BTC_SWAP"], ["synth", "BTC_SWAP", "--begin", "2024-01-01",
                                                          "--end", "2024-01-01", "--history", "1"]):
        code, out, err = cli(capsys, *args, "--root", "plain-file")
        assert (code, out) == (1, "")
        assert err == "kavo: plain-file/data/swap/BTC_USDC_USDC.feather: cannot be written: Not a directory\n"
