"""The console logger: line format, once-per-process set-up, queue order, drain, and its threads.

Every case runs in a fresh interpreter: set-up happens once per process and the lines go to fd 1,
which only a parent process can capture whole. Time zones are POSIX TZ strings, so no zone
database is needed.
"""

import ctypes
import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import time
from datetime import datetime, timezone

import pytest

TIME = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{0,8}[1-9])?")

PRELUDE = """\
import json, os, sys, threading, time
sys.path.insert(0, os.environ["KAVO_PROBE_DIR"])
import _logger_probe as log
"""


@pytest.fixture(scope="module")
def probe_dir(probe):
    return os.path.dirname(probe("logger").__file__)


def spawn(probe_dir, body, tz="UTC0"):
    env = dict(os.environ, KAVO_PROBE_DIR=probe_dir, TZ=tz)
    code = PRELUDE + textwrap.dedent(body)
    # A session of its own, so that a hung child and anything it forked can be killed together.
    return subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)


def finish(child, timeout):
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        raise
    assert child.returncode == 0, err.decode()
    return out, err


def run(probe_dir, body, tz="UTC0", timeout=60):
    return finish(spawn(probe_dir, body, tz), timeout)


def parse_console(out):
    """Split console output into (time text, message) pairs, checking every line's layout.

    Each message here is one line ending with its own line feed, followed by the logger's.
    """
    entries = []
    for block in out.decode().split("\n\n")[:-1]:
        head, sep, message = block.partition(" [INFO] ")
        assert sep, block
        stamp = head.rstrip(" ")
        assert TIME.fullmatch(stamp), head
        assert len(head) == max(27, len(stamp)), head
        entries.append((stamp, message + "\n"))
    assert out.endswith(b"\n\n") or not out
    return entries


def messages(out):
    return [message for _, message in parse_console(out)]


# ---- Line format ----

LINE_CASES = {
    "UTC0": [
        (1741083072, 345678000, "x\n", "2025-03-04 10:11:12.345678  [INFO] x\n\n"),
        (1741083072, 0, "x\n", "2025-03-04 10:11:12         [INFO] x\n\n"),
        (1741083072, 500000000, "x\n", "2025-03-04 10:11:12.5       [INFO] x\n\n"),
        (1741083072, 123456780, "x\n", "2025-03-04 10:11:12.12345678 [INFO] x\n\n"),
        (1741083072, 1, "x\n", "2025-03-04 10:11:12.000000001 [INFO] x\n\n"),
        (-1, 999999999, "x\n", "1969-12-31 23:59:59.999999999 [INFO] x\n\n"),
        (1709164800, 0, "", "2024-02-29 00:00:00         [INFO] \n"),
        (1741083072, 0, "2024-01-01 00:00:00 📊🐲📝 - 回测完成. 耗时: 2s 5ms\n",
         "2025-03-04 10:11:12         [INFO] "
         "2024-01-01 00:00:00 📊🐲📝 - 回测完成. 耗时: 2s 5ms\n\n"),
    ],
    "JST-9": [(1741083072, 0, "x\n", "2025-03-04 19:11:12         [INFO] x\n\n")],
    "IST-5:30": [(1741046400, 20000, "x\n", "2025-03-04 05:30:00.00002   [INFO] x\n\n")],
    "EST5": [(1741046400, 0, "x\n", "2025-03-03 19:00:00         [INFO] x\n\n")],
}


def format_lines(probe_dir, tz, stamps):
    out, _ = run(probe_dir, f"""
        lines = [log.format_line(s, n, m) for s, n, m in {stamps!r}]
        sys.stdout.write(json.dumps(lines))
    """, tz=tz)
    return json.loads(out)


@pytest.mark.parametrize("tz", sorted(LINE_CASES))
def test_line_format(probe_dir, tz):
    cases = LINE_CASES[tz]
    assert format_lines(probe_dir, tz, [c[:3] for c in cases]) == [c[3] for c in cases]


def test_offset_is_fixed_by_the_first_line(probe_dir):
    # New York: -5 in January, -4 in July. The July stamp keeps January's offset.
    january, july = 1736942400, 1752580800  # 2025-01-15 12:00 and 2025-07-15 12:00 UTC
    lines = format_lines(probe_dir, "EST5EDT,M3.2.0,M11.1.0",
                         [(january, 0, "a\n"), (july, 0, "b\n")])
    assert [line[:19] for line in lines] == ["2025-01-15 07:00:00", "2025-07-15 07:00:00"]


# ---- Set-up ----

def test_lines_before_setup_are_dropped(probe_dir):
    out, _ = run(probe_dir, """
        assert not log.is_setup()
        log.submit("early\\n")
        log.drain()  # nothing to wait for: must return
        log.setup()
        assert log.is_setup()
        log.submit("late\\n")
        log.drain()
    """)
    assert messages(out) == ["late\n"]


def test_setup_is_once_per_process(probe_dir):
    out, err = run(probe_dir, """
        threads = lambda: len(os.listdir("/proc/self/task"))
        counts = [threads()]
        for round_idx in range(3):
            log.setup()
            counts.append(threads())
            log.submit(f"round {round_idx}\\n")
        log.drain()
        sys.stderr.write(json.dumps(counts))
    """)
    before, *after = json.loads(err)
    assert after == [before + 1] * 3  # one writer thread, started by the first call
    assert messages(out) == ["round 0\n", "round 1\n", "round 2\n"]


# ---- Queue order and drain ----

def test_full_queue_blocks_and_keeps_order_and_drain_covers_every_line(probe_dir):
    # About 2 MB of lines: far more than a pipe and two batches of 1024 can hold, so the producer
    # can only finish once the parent starts reading.
    child = spawn(probe_dir, """
        log.setup()
        for i in range(10000):
            log.submit(f"{i:05d} " + "x" * 150 + "\\n")
        sys.stderr.write(json.dumps(time.monotonic()))
        log.drain()
        os.write(1, b"DRAINED")
    """)
    time.sleep(1.0)
    reading_from = time.monotonic()
    out, err = finish(child, timeout=120)
    assert json.loads(err) >= reading_from
    body, marker = out[:-7], out[-7:]
    assert marker == b"DRAINED"
    assert messages(body) == [f"{i:05d} " + "x" * 150 + "\n" for i in range(10000)]


def test_concurrent_producers_keep_their_own_order(probe_dir):
    out, _ = run(probe_dir, """
        log.setup()
        log.submit_from_threads(8, 3000)
        log.drain()
        os.write(1, b"DRAINED")
    """)
    assert out.endswith(b"DRAINED")
    seen = {}
    for message in messages(out[:-7]):
        thread, index = message.split()
        seen.setdefault(thread, []).append(int(index))
    assert seen == {f"t{t}": list(range(3000)) for t in range(8)}


def test_stamp_is_taken_by_the_producer(probe_dir):
    # The writer is held in a write to a full pipe while "stamped" waits in the queue; it formats
    # that line a second later, but the stamp must be the moment of submission.
    _, err = run(probe_dir, """
        read_end, write_end = os.pipe()
        os.dup2(write_end, 1)
        os.close(write_end)
        log.setup()
        os.set_blocking(1, False)
        try:
            while True:
                os.write(1, b"-" * 65536)
        except BlockingIOError:
            pass
        os.set_blocking(1, True)
        log.submit("blocker\\n")
        time.sleep(0.2)
        submitted = time.time()
        log.submit("stamped\\n")
        time.sleep(1.0)
        chunks = []
        def drain():
            while chunk := os.read(read_end, 1 << 16):
                chunks.append(chunk)
        reader = threading.Thread(target=drain)
        reader.start()
        log.drain()
        os.close(1)
        reader.join()
        text = b"".join(chunks).lstrip(b"-").decode()
        stamp = text.split("\\n\\n")[1].split(" [INFO] ")[0].strip()
        sys.stderr.write(json.dumps([submitted, stamp]))
    """)
    submitted, stamp = json.loads(err)
    day, clock = stamp.split(" ")
    stamped = datetime.fromisoformat(f"{day}T{clock}").replace(tzinfo=timezone.utc).timestamp()
    assert abs(stamped - submitted) < 0.5


# ---- Failures and process life ----

@pytest.mark.parametrize("break_stdout", [
    "os.close(1)",
    "read_end, write_end = os.pipe(); os.dup2(write_end, 1); os.close(write_end); os.close(read_end)",
], ids=["closed", "broken-pipe"])
def test_write_failures_are_ignored(probe_dir, break_stdout):
    _, err = run(probe_dir, f"""
        {break_stdout}
        log.setup()
        for i in range(3000):
            log.submit(f"line {{i}}\\n")
        log.drain()
        sys.stderr.write("done")
    """)
    assert err == b"done"


def test_writer_does_not_hold_the_process_at_exit(probe_dir):
    # Nobody reads the pipe: the writer blocks in write() forever, yet the interpreter exits.
    run(probe_dir, """
        read_end, write_end = os.pipe()
        os.dup2(write_end, 1)
        log.setup()
        for i in range(1000):
            log.submit("y" * 200 + "\\n")
    """, timeout=30)


# The sanitizer build preloads its runtime into the test process and every interpreter it starts.
SANITIZER_RUNTIME = hasattr(ctypes.CDLL(None), "__asan_init")


@pytest.mark.skipif(SANITIZER_RUNTIME, reason=(
    "the address sanitizer's allocator takes no lock around fork(): the child can inherit one of its "
    "locks held by the parent's log writer thread, and then every allocation of that size waits forever"))
def test_forked_child_writes_through_its_own_writer(probe_dir):
    out, _ = run(probe_dir, """
        log.setup()
        log.submit("parent pending\\n")
        pid = os.fork()
        if pid == 0:
            for i in range(3000):
                log.submit(f"child {i}\\n")
            log.drain()
            os._exit(0)
        assert os.waitpid(pid, 0)[1] == 0
        log.submit("parent after\\n")
        log.drain()
    """)
    lines = messages(out)
    assert [m for m in lines if m.startswith("child")] == [f"child {i}\n" for i in range(3000)]
    assert [m for m in lines if m.startswith("parent")] == ["parent pending\n", "parent after\n"]
