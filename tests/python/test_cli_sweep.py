"""`python -m kavo run` and `python -m kavo sweep`: argument mistakes, the printed tables, the files written,
and Ctrl-C in the middle of a sweep."""
import os
import signal
import subprocess
import sys
import time
from decimal import Decimal

import pyarrow as pa
import pyarrow.csv as csv
import pyarrow.parquet as pq
import pytest

import kavo
from kavo.cli import main

import sweep_strategies
from sweep_strategies import BEGIN, BTC, END, HISTORY, make_market, serial_stats

STRATEGY = f"{sweep_strategies.PATH}:Trader"
SYMBOL = "BTC_SWAP:0.00045:0.00015:10"


@pytest.fixture(scope="module")
def market(tmp_path_factory):
    return make_market(tmp_path_factory.mktemp("market"))


def common(market):
    return ["--begin", BEGIN, "--end", END, "--symbol", SYMBOL, "--cash", "0", "--history", str(HISTORY),
            "--data-root", market]


def usage_error(argv, capsys):
    with pytest.raises(SystemExit) as exc:
        main(argv)
    err = capsys.readouterr().err
    assert exc.value.code == 2
    assert err.count("\n") == 1 and err.startswith("kavo: error: ")
    return err[len("kavo: error: "):-1]


@pytest.mark.parametrize("command", ["run", "sweep"])
@pytest.mark.parametrize("change, text", [
    ({"--symbol": "DOGE_PERP:0.1:0.1:1"},
     "--symbol 'DOGE_PERP:0.1:0.1:1': unknown instrument code 'DOGE_PERP' (codes are names such as BTC_SWAP or PURR)"),
    ({"--symbol": "members:0.1:0.1:1"},
     "--symbol 'members:0.1:0.1:1': unknown instrument code 'members' (codes are names such as BTC_SWAP or PURR)"),
    ({"--symbol": "BTC_SWAP:0.1:0.1"},
     "--symbol 'BTC_SWAP:0.1:0.1' must read CODE:TAKER:MAKER:LEVER, e.g. BTC_SWAP:0.00045:0.00015:10"),
    ({"--symbol": "BTC_SWAP:0.1:abc:1"}, "--symbol 'BTC_SWAP:0.1:abc:1': maker fee 'abc' is not a decimal number"),
    ({"--symbol": "BTC_SWAP:0.1:0.1:inf"}, "--symbol 'BTC_SWAP:0.1:0.1:inf': leverage 'inf' is not a decimal number"),
    ({"--cash": "lots"}, "--cash 'lots' is not a decimal number"),
    ({"--history": "-1"}, "--history must be at least 0, got -1"),
    ({"--begin": "2024-13-01"}, None),
    ({"strategy": "missing.py:Trader"}, f"strategy file {os.path.abspath('missing.py')} does not exist"),
    ({"strategy": f"{sweep_strategies.PATH}:Nope"}, f"{sweep_strategies.PATH} defines no 'Nope'"),
    ({"strategy": f"{sweep_strategies.PATH}:PATH"}, f"PATH in {sweep_strategies.PATH} is not a class"),
    ({"strategy": "Trader"}, "strategy 'Trader' must read path/to/file.py:ClassName"),
    ({"--params": "size=1.2.3"},
     "--params 'size=1.2.3': value '1.2.3' does not parse (give a number, true, false, null, a JSON string, "
     "list or object, or a plain word)"),
    ({"--params": "[1]"}, "--params '[1]' must be a JSON object or name=value"),
    ({"--params": "{\"a\": }"}, None),
    ({"--data-root": "/nonexistent"}, "--data-root /nonexistent is not a directory"),
])
def test_argument_mistakes_are_one_line_and_status_2(market, capsys, command, change, text):
    options = dict(zip(common(market)[::2], common(market)[1::2]))
    options["strategy"] = STRATEGY
    options.update(change)
    argv = [command, options.pop("strategy")]
    for name, value in options.items():
        argv += [name, value]
    if command == "sweep":
        argv += ["--grid", "every=5,10"]
    message = usage_error(argv, capsys)
    if text is not None:
        assert message == text
    else:
        assert message.startswith(f"{next(iter(change))} ")


@pytest.mark.parametrize("extra, text", [
    (["--grid", "every=5,5x"], "--grid 'every=5,5x': value '5x' does not parse"),
    (["--grid", "every=5,,6"], "--grid 'every=5,,6': value '' does not parse"),
    (["--grid", "every"], "--grid 'every' must read name=value,value,..."),
    (["--grid", "=5"], "--grid '=5' must read name=value, with a parameter name before '='"),
    (["--grid", "every=[]"], "--grid 'every=[]': the JSON list of values is empty"),
    (["--grid", "every=5", "--grid", "every=6"], "--grid every is given twice: list all its values in one --grid"),
    (["--grid", "every=5", "--workers", "0"], "--workers must be at least 1, got 0"),
    (["--grid", "every=5", "--sample", "two"], "--sample 'two' is not a whole number"),
    (["--grid", "every=5", "--ray-address", "10.0.0.1:6379"], "--ray-address needs --backend ray"),
    (["--grid", "every=5", "--out", "rows.json"], "--out rows.json: the file name must end in .csv or .parquet"),
    (["--grid", "every=5", "--out", "/nonexistent/rows.csv"],
     "--out /nonexistent/rows.csv: the directory /nonexistent does not exist"),
    (["--grid", "every=5", "--sort", "luck"], "--sort luck: no such column; choose one of every, begin, "),
    (["--report", "/nonexistent/run.html"], "--report /nonexistent/run.html: the directory /nonexistent does not exist"),
    (["--report", "run.pdf"], "--report run.pdf: the file name must end in .html or .htm"),
])
def test_command_specific_mistakes(market, capsys, extra, text):
    command = "run" if "--report" in extra else "sweep"
    message = usage_error([command, STRATEGY, *common(market), *extra], capsys)
    assert message.startswith(text)


def test_argparse_own_mistakes_exit_2(capsys):
    with pytest.raises(SystemExit) as exc:
        main(["sweep", STRATEGY, "--begin", BEGIN])
    assert exc.value.code == 2
    assert "the following arguments are required: --end, --symbol, --grid" in capsys.readouterr().err


@pytest.mark.parametrize("suffix", ["csv", "parquet"])
def test_sweep_prints_the_best_rows_and_writes_them_all(market, tmp_path, capsys, suffix):
    out = tmp_path / f"rows.{suffix}"
    argv = ["sweep", STRATEGY, *common(market), "--grid", "every=4,9,25", "--grid", "direction=long,short",
            "--params", "hold=5", "--workers", "2", "--sort", "final_equity", "--top", "3", "--out", str(out),
            "--quiet"]
    assert main(argv) == 0
    printed = capsys.readouterr().out.splitlines()
    exact = csv.ConvertOptions(column_types={"final_equity": pa.string()})  # CSV would read a float
    rows = pq.read_table(out) if suffix == "parquet" else csv.read_csv(out, convert_options=exact)
    assert rows.column_names[:2] == ["every", "direction"] and rows.num_rows == 6
    assert rows.column("every").to_pylist() == [4, 4, 9, 9, 25, 25]
    equities = [serial_stats(market, {"every": e, "direction": d, "hold": 5})["final_equity"]
                for e in (4, 9, 25) for d in ("long", "short")]
    assert [Decimal(str(v)) for v in rows.column("final_equity").to_pylist()] == equities
    best = sorted(range(6), key=lambda i: -equities[i])[:3]
    assert printed[0].split() == ["every", "direction", "final_equity", "return_pct", "sharpe",
                                  "max_drawdown_pct", "trades", "error"]
    assert [Decimal(line.split()[2]) for line in printed[1:]] == [equities[i] for i in best]


def test_run_prints_the_stats_and_writes_the_report(market, tmp_path, capsys):
    report = tmp_path / "run.html"
    assert main(["run", STRATEGY, *common(market), "--params", '{"every": 9}', "direction=short",
                 "--report", str(report), "--quiet"]) == 0
    here = os.getcwd()
    os.chdir(market)
    try:
        expected = kavo.run(sweep_strategies.Trader, {"every": 9, "direction": "short"}, BEGIN, END, [BTC],
                            Decimal(0), Decimal(1000), HISTORY, progress=False)
    finally:
        os.chdir(here)
    assert capsys.readouterr().out == f"{expected}\n"
    assert report.read_text().startswith("<!DOCTYPE html>")


def test_a_run_that_fails_exits_1(market, capsys):
    assert main(["run", STRATEGY, *common(market), "--params", "fail=true", "at=2", "--quiet"]) == 1
    assert capsys.readouterr().err == "kavo: the run failed: ValueError: failing at minute 2\n"


def test_ctrl_c_stops_the_workers_and_writes_nothing(market, tmp_path):
    marker, out = tmp_path / "started", tmp_path / "rows.csv"
    marker.mkdir()
    argv = [sys.executable, "-m", "kavo", "sweep", STRATEGY, *common(market), "--grid", "every=5,6,7,8",
            "--params", f"marker={marker}", "pause=0.05", "--workers", "2", "--out", str(out), "--quiet"]
    sweep = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True)
    deadline = time.monotonic() + 120
    while len(os.listdir(marker)) < 2 and time.monotonic() < deadline and sweep.poll() is None:
        time.sleep(0.1)
    workers = [int(name) for name in os.listdir(marker)]
    assert len(workers) == 2, sweep.communicate()
    os.killpg(sweep.pid, signal.SIGINT)  # what Ctrl-C at a terminal does: the whole foreground group
    stdout, stderr = sweep.communicate(timeout=60)
    assert sweep.returncode == 130
    assert stderr.endswith("kavo: interrupted\n") and "Traceback" not in stderr
    assert stdout == "" and os.listdir(tmp_path) == ["started"]
    for pid in workers:
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)
