"""Candle loading at launch: file layout, schema and data checks, the window, and the hand-over of the
window to __on_history_candle__ as a pyarrow.RecordBatch sharing the engine's buffers."""

import gc
import os
import random
import re
import sys
import threading
import time

import pyarrow as pa
import pyarrow.ipc as ipc
import pytest

from strategies import MINUTE, SCHEMA, Recorder, backtest, candle_file, candles, debug_levels, ns, write_candles

from kavo import Codes

BEGIN, END, HISTORY = "2024-01-01 00:00:00", "2024-01-01 00:03:00", 5
START = ns(BEGIN) - HISTORY * MINUTE  # first row of the window
ROWS = HISTORY + 4  # history plus the four steps 00:00 .. 00:03


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def launch(codes=(Codes.BTC_SWAP,), begin=BEGIN, end=END, history=HISTORY, strategy=None, **kwargs):
    strategy = strategy or Recorder()
    bt = backtest(strategy, begin, end, codes, history_size=history, **kwargs)
    bt.launche()
    return strategy, bt


def launch_error(**kwargs):
    with pytest.raises(RuntimeError) as exc:
        launch(**kwargs)
    return str(exc.value)


def seven(table):
    """The window the engine should hand over: the first seven columns under the engine's names."""
    return pa.RecordBatch.from_arrays([table.column(k).combine_chunks() for k in range(7)], schema=SCHEMA)


# ---- Windows that load ----

@pytest.mark.parametrize("compression", ["none", "lz4", "zstd"])
@pytest.mark.parametrize("batch_rows", [None, 4, 1], ids=["one-batch", "batches-of-4", "batches-of-1"])
def test_window_is_the_needed_rows_of_the_file(workdir, compression, batch_rows):
    # Ten rows before the window and five after it; an eighth column that the engine must drop.
    table = candles(START - 10 * MINUTE, ROWS + 15, extra={"note": pa.array([f"r{i}" for i in range(ROWS + 15)])})
    write_candles(workdir, Codes.BTC_SWAP, table, compression, batch_rows)
    strategy, _ = launch()
    [(code, batch)] = strategy.of("history_candle")
    assert code == Codes.BTC_SWAP
    assert batch.schema.equals(SCHEMA, check_metadata=True) and batch.schema.metadata is None
    assert batch.num_rows == ROWS
    assert batch.equals(seven(table.slice(10, ROWS)))


@pytest.mark.parametrize("compression", ["none", "zstd"])
def test_batches_of_any_size_join_into_the_window(workdir, compression):
    # Batch lengths that put every batch's first row at another bit of the packed finish column, an
    # empty batch among them; opens and finish flags differ from row to row, so a row copied to the
    # wrong place shows.
    sizes = [3, 0, 5, 9, 1, 7, 2]
    rows = sum(sizes)
    table = candles(START - 2 * MINUTE, rows, opens=[row + 0.25 for row in range(rows)])
    table = table.set_column(6, "finish", pa.array([row % 3 == 1 for row in range(rows)]))
    pieces, at = [], 0
    for size in sizes:
        pieces.extend(table.slice(at, size).to_batches() or [pa.RecordBatch.from_pylist([], schema=table.schema)])
        at += size
    write_candles(workdir, Codes.BTC_SWAP, pa.Table.from_batches(pieces), compression)
    assert ipc.open_file(candle_file(workdir, Codes.BTC_SWAP)).num_record_batches == len(sizes)
    strategy, _ = launch(end="2024-01-01 00:17:00")  # two rows of the file before the window, two after
    [(_, batch)] = strategy.of("history_candle")
    assert batch.equals(seven(table.slice(2, rows - 4)))


@pytest.mark.parametrize("compression", ["lz4", "zstd"])
@pytest.mark.parametrize("batch_rows, savings", [(64, 0.9), (8, 0.3)])
def test_files_with_some_buffers_left_uncompressed_load_intact(workdir, probe, compression, batch_rows, savings):
    # Other writers store a buffer raw where compression would not pay: here the times and the random
    # high, low and close stay raw, the constant open and volume and the finish flags are compressed.
    # The reader then decompresses the opens where the engine expected the times, and so on; with the
    # finish flags padded to 64 bytes, in batches of 8 rows they take as many bytes as a value column.
    rows = 3 * 64
    rng = random.Random(compression)
    table = candles(START - 2 * MINUTE, rows)
    for index in (2, 3, 4):
        table = table.set_column(index, SCHEMA.field(index).name, pa.array([rng.random() for _ in range(rows)]))
    flags = [row % 5 != 2 for row in range(rows)]
    table = table.set_column(1, "open", pa.array([1.5] * rows)).set_column(5, "volume", pa.array([2.0] * rows))
    table = table.set_column(6, "finish", pa.array(flags))
    batches = []
    for at in range(0, rows, batch_rows):
        bits = pa.array(flags[at:at + batch_rows]).buffers()[1].to_pybytes().ljust(64, b"\0")
        finish = pa.Array.from_buffers(pa.bool_(), batch_rows, [None, pa.py_buffer(bits)])
        values = table.slice(at, batch_rows).to_batches()[0].columns[:6]
        batches.append(pa.RecordBatch.from_arrays(values + [finish], schema=SCHEMA))
    plain = write_candles(workdir, Codes.BTC_SWAP, pa.Table.from_batches(batches))
    probe("candle").rewrite_partly_compressed(plain, plain + ".new", compression, savings)
    os.replace(plain + ".new", plain)
    last = rows - 4 - HISTORY - 1  # minutes from the beginning to the window's last row
    strategy, _ = launch(end=f"2024-01-01 {last // 60:02d}:{last % 60:02d}:00")
    [(_, batch)] = strategy.of("history_candle")
    assert batch.equals(seven(table.slice(2, rows - 4)))


def test_instruments_load_in_symbol_order_from_spot_and_swap_folders(workdir):
    codes = [Codes.ETH_SWAP, Codes.PURR, Codes._0G_SWAP]
    for offset, code in enumerate(codes):
        write_candles(workdir, code, candles(START, ROWS, opens=[offset + 0.5] * ROWS))
    assert candle_file(workdir, Codes.PURR).endswith("data/spot/PURR_USDC.feather")
    assert candle_file(workdir, Codes._0G_SWAP).endswith("data/swap/0G_USDC_USDC.feather")
    strategy, _ = launch(codes)
    loaded = strategy.of("history_candle")
    assert [code for code, _ in loaded] == codes
    assert [batch.column(1)[0].as_py() for _, batch in loaded] == [0.5, 1.5, 2.5]


def test_history_size_zero_starts_the_window_at_begin(workdir):
    write_candles(workdir, Codes.BTC_SWAP, candles(START, ROWS))
    strategy, _ = launch(history=0)
    [(_, batch)] = strategy.of("history_candle")
    assert batch.num_rows == 4
    assert batch.column(0)[0].value == ns(BEGIN)


def test_files_are_found_in_the_working_directory_of_the_launch(tmp_path, monkeypatch):
    (tmp_path / "a").mkdir()
    write_candles(tmp_path / "b", Codes.BTC_SWAP, candles(START, ROWS))
    monkeypatch.chdir(tmp_path / "a")
    strategy = Recorder()
    bt = backtest(strategy, BEGIN, END, [Codes.BTC_SWAP], history_size=HISTORY)
    monkeypatch.chdir(tmp_path / "b")
    bt.launche()
    assert len(strategy.of("history_candle")) == 1


# ---- Zero copy ----

def test_history_batch_shares_the_engines_file_buffer(workdir):
    rows = 3000
    table = candles(START - 100 * MINUTE, rows, extra={"note": pa.array(["abcdefghij"] * rows)})
    data = open(write_candles(workdir, Codes.BTC_SWAP, table), "rb").read()
    image = pa.py_buffer(data)
    on_disk = ipc.open_file(image).get_batch(0)
    file_offsets = [on_disk.column(k).buffers()[1].address - image.address for k in range(7)]

    class Measure(Recorder):
        def __on_history_candle__(self, code, batch):
            super().__on_history_candle__(code, batch)
            self.allocated = pa.total_allocated_bytes()

    gc.collect()  # runs of earlier tests may still hold their windows
    before = pa.total_allocated_bytes()
    strategy, bt = launch(history=HISTORY, strategy=Measure(), end="2024-01-02 00:00:00")
    [(_, batch)] = strategy.of("history_candle")
    assert batch.num_rows == HISTORY + 1441
    # Every column's data lies where the file has it, relative to one base: the Python batch looks
    # into the single in-memory image of the file, and the window is an offset into its columns.
    bases = {batch.column(k).buffers()[1].address - file_offsets[k] for k in range(7)}
    assert len(bases) == 1
    assert {batch.column(k).offset for k in range(7)} == {100}
    # The image is the file mapped, not a pool allocation: a copy of the 1446-row window would add
    # some 80 kB to the pool, a copy of the file 190 kB.
    assert strategy.allocated - before < 16 * 1024
    # The engine's window and the strategy's batch hold the image; once both are gone it is freed.
    del bt, strategy, batch
    gc.collect()
    assert pa.total_allocated_bytes() == before


def mappings_of(path):
    """The address ranges at which the file `path` is mapped into this process."""
    real = os.path.realpath(path)
    ranges = []
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.rstrip("\n").split(maxsplit=5)
            if len(fields) == 6 and fields[5] == real:
                start, end = (int(x, 16) for x in fields[0].split("-"))
                ranges.append((start, end))
    return ranges


def test_uncompressed_file_stays_mapped_while_a_batch_uses_it(workdir):
    table = candles(START, ROWS + 50)
    path = write_candles(workdir, Codes.BTC_SWAP, table)
    strategy, bt = launch()
    [(_, batch)] = strategy.of("history_candle")
    mapped = mappings_of(path)
    for column in batch.columns:
        address, size = column.buffers()[1].address, column.buffers()[1].size
        assert any(start <= address and address + size <= end for start, end in mapped)
    del column
    # A new file renamed over the old one (as the generator writes) leaves the mapped one intact.
    write_candles(workdir, Codes.BTC_SWAP, candles(START, ROWS + 50, opens=[7.5] * (ROWS + 50)))
    del bt, strategy
    gc.collect()
    assert batch.equals(seven(table.slice(0, ROWS)))
    assert mappings_of(path) == []  # the path now names the new file, which nobody maps
    del batch
    gc.collect()
    assert not any(fields.endswith(" (deleted)") and os.path.basename(path) in fields
                   for fields in open("/proc/self/maps").read().splitlines())
    relaunched, _ = launch()
    [(_, batch)] = relaunched.of("history_candle")
    assert batch.column(1).to_pylist() == [7.5] * ROWS


@pytest.mark.parametrize("compression, batch_rows", [("zstd", None), ("lz4", None), ("none", 4)])
def test_decompressed_or_joined_file_is_let_go_after_the_load(workdir, compression, batch_rows):
    table = candles(START, ROWS)
    path = write_candles(workdir, Codes.BTC_SWAP, table, compression, batch_rows)
    strategy, bt = launch()
    [(_, batch)] = strategy.of("history_candle")
    assert mappings_of(path) == []
    assert batch.equals(seven(table))


def test_other_threads_run_while_files_load(workdir):
    # Files that take a while to decompress; the run itself is four steps at their start.
    table = candles(START, 300_000)
    codes = (Codes.BTC_SWAP, Codes.ETH_SWAP)
    for code in codes:
        write_candles(workdir, code, table, "zstd")
    ran, announced, stop = [], [], threading.Event()

    def counter():
        while not stop.is_set():
            ran.append(time.perf_counter())
            time.sleep(0)  # lets go of the interpreter lock, so the loading thread can always take it

    class Watch(Recorder):
        def __on_history_candle__(self, code, batch):
            super().__on_history_candle__(code, batch)
            announced.append(time.perf_counter())

    interval = sys.getswitchinterval()
    # No forced switches: the counter runs only while the launching thread lets go of the lock.
    sys.setswitchinterval(60)
    thread = threading.Thread(target=counter)
    try:
        thread.start()
        launch(codes, strategy=Watch())
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    # Between the two announcements the second file is read and decompressed, then handed over. Had
    # the lock been held while loading, the counter could only have run during the hand-over at the
    # very end (well under a tenth of the time); it ran before, while the file was loading.
    first, second = announced
    assert any(first < moment < first + 0.8 * (second - first) for moment in ran), (second - first)


# ---- Failures ----

def retyped(index, array):
    table = candles(START, ROWS)
    return table.set_column(index, table.schema.field(index).name, array)


def with_nulls():
    table = candles(START, ROWS)
    close = pa.array([1.0, None] + [1.0] * (ROWS - 2))
    return pa.Table.from_arrays([*table.columns[:4], close, *table.columns[5:]],
                                schema=pa.schema([f.with_nullable(True) for f in SCHEMA]))


def times_with(drop=None, repeat=None):
    times = [START + row * MINUTE for row in range(ROWS + 1)]
    if drop is not None:
        del times[drop]
    if repeat is not None:
        times.insert(repeat, times[repeat])
    return candles(None, times=times)


MISMATCH = "Invalid argument error: column types must match schema types, expected {} but found {} at column index {}"
SHANGHAI = 'Timestamp(Nanosecond, Some("Asia/Shanghai"))'


@pytest.mark.parametrize("table, message", [
    pytest.param(retyped(1, pa.array(range(ROWS), pa.int64())), MISMATCH.format("Float64", "Int64", 1), id="int-open"),
    pytest.param(retyped(0, pa.array(range(ROWS), pa.timestamp("ns"))),
                 MISMATCH.format(SHANGHAI, "Timestamp(Nanosecond, None)", 0), id="time-without-zone"),
    pytest.param(retyped(0, pa.array(range(ROWS), pa.timestamp("ns", "+08:00"))),
                 MISMATCH.format(SHANGHAI, 'Timestamp(Nanosecond, Some("+08:00"))', 0), id="time-fixed-offset"),
    pytest.param(retyped(0, pa.array(range(ROWS), pa.timestamp("us", "Asia/Shanghai"))),
                 MISMATCH.format(SHANGHAI, 'Timestamp(Microsecond, Some("Asia/Shanghai"))', 0), id="time-in-us"),
    pytest.param(retyped(6, pa.array([1] * ROWS, pa.int8())), MISMATCH.format("Boolean", "Int8", 6), id="int-finish"),
    pytest.param(with_nulls(), "Invalid argument error: Column 'close' is declared as non-nullable but contains null values",
                 id="null-close"),
    pytest.param(candles(START, ROWS).drop_columns(["finish"]),
                 "Invalid argument error: candle files need at least 7 columns, found 6", id="six-columns"),
    pytest.param(candles(START, ROWS - 1), "数据不完整. 交易对: BTC_SWAP", id="ends-a-minute-early"),
    pytest.param(candles(START + MINUTE, ROWS), "数据不完整. 交易对: BTC_SWAP", id="starts-a-minute-late"),
    pytest.param(candles(START, 0), "数据不完整. 交易对: BTC_SWAP", id="no-rows"),
    pytest.param(times_with(drop=3), "数据不完整. 交易对: BTC_SWAP, 数据大小: 7, 回测大小: 8", id="gap"),
    pytest.param(times_with(repeat=3), "数据不完整. 交易对: BTC_SWAP, 数据大小: 9, 回测大小: 8", id="duplicate"),
    # Together they keep the count right, and each later minute would be priced from the wrong row.
    pytest.param(times_with(drop=3, repeat=5), "数据不连续. 交易对: BTC_SWAP, 时间: 2023-12-31 23:58:00 +08:00",
                 id="gap-and-duplicate"),
    pytest.param(times_with(drop=6, repeat=2), "数据不连续. 交易对: BTC_SWAP, 时间: 2023-12-31 23:58:00 +08:00",
                 id="duplicate-and-gap"),
])
def test_file_content_failures(workdir, table, message):
    write_candles(workdir, Codes.BTC_SWAP, table)
    assert launch_error() == message


def test_end_between_candles_is_incomplete(workdir):
    write_candles(workdir, Codes.BTC_SWAP, candles(START, ROWS + 5))
    assert launch_error(end="2024-01-01 00:02:30") == "数据不完整. 交易对: BTC_SWAP"


@pytest.mark.parametrize("setup, message", [
    ("nothing", "No such file or directory (os error 2)"),
    ("directory", "Is a directory (os error 21)"),
    ("empty", "Parser error: File is too small: 0"),
    ("truncated", "Parser error: Not an Arrow file"),
    ("stream-format", "Parser error: Not an Arrow file"),
])
def test_unreadable_files(workdir, setup, message):
    path = candle_file(workdir, Codes.BTC_SWAP)
    data = open(write_candles(workdir, Codes.BTC_SWAP, candles(START, ROWS)), "rb").read()
    if setup == "nothing":
        (workdir / "data").rename(workdir / "elsewhere")
    elif setup == "directory":
        (workdir / "data" / "swap" / "BTC_USDC_USDC.feather").unlink()
        (workdir / "data" / "swap" / "BTC_USDC_USDC.feather").mkdir()
    elif setup == "stream-format":
        with ipc.new_stream(path, SCHEMA) as writer:
            writer.write_table(candles(START, ROWS))
    else:
        open(path, "wb").write(data[: len(data) // 2] if setup == "truncated" else b"")
    assert launch_error() == message


@pytest.mark.parametrize("compression", ["none", "lz4", "zstd"])
def test_damaged_files_fail_cleanly(workdir, compression):
    table = candles(START, 60, extra={"note": pa.array([str(i) for i in range(60)])})
    data = open(write_candles(workdir, Codes.BTC_SWAP, table, compression, batch_rows=16), "rb").read()
    path = candle_file(workdir, Codes.BTC_SWAP)
    rng = random.Random(compression)
    prefixes = ("Parser error: ", "Io error: ", "Invalid argument error: ", "Memory error: ", "Not yet implemented: ",
                "数据不完整. ", "数据不连续. ")
    for _ in range(150):
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            damaged[rng.randrange(len(damaged))] = rng.randrange(256)
        open(path, "wb").write(damaged)
        try:
            launch(end="2024-01-01 00:03:00")
        except RuntimeError as exc:
            assert str(exc).startswith(prefixes), str(exc)


@pytest.mark.parametrize("begin, end, history, message", [
    ("1677-09-21 08:12:43", "1677-09-21 08:20:00", 0, "开始时间获取失败"),
    ("2024-01-01 00:00:00", "2024-01-01 00:03:00", 400 * 525_960, "开始时间获取失败"),
    ("2024-01-01 00:00:00", "2024-01-01 00:03:00", 2**64 - 1, "开始时间获取失败"),
    ("2262-04-12 07:00:00", "2262-04-12 08:00:00", 0, "结束时间获取失败"),  # 00:00 UTC
])
def test_period_outside_nanosecond_range(workdir, begin, end, history, message):
    # Checked before any file is opened, so even a run without instruments fails.
    assert launch_error(codes=(), begin=begin, end=end, history=history) == message


def test_instruments_before_a_failing_one_are_announced(workdir):
    write_candles(workdir, Codes.BTC_SWAP, candles(START, ROWS))
    strategy = Recorder()
    with pytest.raises(RuntimeError, match=r"^No such file or directory \(os error 2\)$"):
        launch(codes=(Codes.BTC_SWAP, Codes.ETH_SWAP), strategy=strategy)
    assert [code for code, _ in strategy.of("history_candle")] == [Codes.BTC_SWAP]
    assert "tick" not in strategy.names()


def test_exceptions_from_the_hook_and_from_pyarrow_pass_unchanged(workdir, monkeypatch):
    write_candles(workdir, Codes.BTC_SWAP, candles(START, ROWS))
    error = KeyError("mine")

    class Raising(Recorder):
        def __on_history_candle__(self, code, batch):
            raise error

    strategy = Raising()
    with pytest.raises(KeyError) as exc:
        launch(strategy=strategy)
    assert exc.value is error and "tick" not in strategy.names()

    monkeypatch.setitem(sys.modules, "pyarrow", None)
    with pytest.raises(ImportError):
        launch()


def test_load_line_is_logged_at_debug(workdir, capfd):
    write_candles(workdir, Codes.BTC_SWAP, candles(START, ROWS))
    launch()
    assert "加载数据完成" not in capfd.readouterr().out
    launch(log_level=debug_levels())
    lines = re.findall(r"📊🐲🔍 - (.*)\n", capfd.readouterr().out)
    assert len(lines) == 1
    assert re.fullmatch(r"加载数据完成\. 交易对: BTC_SWAP, 耗时: (\d+(ms|us|ns|s|m) ?)+, "
                        r"数据: 9 rows, 2023-12-31 23:55:00 \+08:00 - 2024-01-01 00:03:00 \+08:00", lines[0]), lines[0]
