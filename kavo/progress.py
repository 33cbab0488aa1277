"""A progress bar for a run, in simulated time, on standard error.

The engine steps without returning to Python between minutes, so the bar is driven by a small thread that
wakes a few times a second and reads the run's clock (``Context.time``). The thread gets the interpreter
lock only while the strategy's Python hooks run, when no engine lock is held; a run whose hooks never
run Python code simply shows its progress at the end. Nothing is added to the engine's per-minute work.
"""
from __future__ import annotations

import _thread
import datetime as dt
import sys
import threading

from kavo.__core import Context

INTERVAL = 0.25  # seconds between two looks at the clock


class Progress:
    def __init__(self, ctx: Context, begin: dt.datetime, minutes: int) -> None:
        self._ctx = ctx
        self._begin = begin
        from tqdm import tqdm  # here, not at import: sweep workers and runs without a bar never need it

        self._bar = tqdm(total=minutes, unit="min", desc="backtest", file=sys.stderr, mininterval=INTERVAL,
                         dynamic_ncols=True, leave=True)
        self._stop = threading.Event()
        self._drawing = threading.Lock()
        # Not threading.Thread: its start() waits until the new thread is scheduled, which on a busy machine
        # costs milliseconds, more than a short run can spare; close() needs only the drawing lock.
        _thread.start_new_thread(self._watch, ())

    def _show(self) -> None:
        now = self._ctx.time
        done = int((now - self._begin).total_seconds() // 60)
        bar = self._bar
        if done > bar.n:
            bar.update(min(done, bar.total) - bar.n)
            bar.set_postfix_str(now.strftime("%Y-%m-%d %H:%M"), refresh=False)

    def _watch(self) -> None:
        while not self._stop.wait(INTERVAL):
            with self._drawing:
                if self._stop.is_set():
                    return
                self._show()

    def close(self, finished: bool) -> None:
        """Stops the thread; a finished run shows every minute done, a failed one where it stopped."""
        self._stop.set()
        with self._drawing:  # a look at the clock already under way ends before the bar is finished here
            pass
        self._show()
        if finished:
            self._bar.update(self._bar.total - self._bar.n)
        self._bar.close()
