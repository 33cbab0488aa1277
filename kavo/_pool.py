"""The process backend of sweeps: a pool of worker processes that survives its workers.

Workers are started with "spawn": a fresh interpreter, never a fork of a process whose console logger
thread may be running. Each worker loads the strategy once and then runs parameter sets one at a time,
sent over its own pipe. A worker that dies (a crash, os._exit, an out-of-memory kill) costs only the
set it was running, which gets an error; a new worker takes its place. concurrent.futures would declare
the whole pool broken instead, which is why the workers are managed here.
"""
from __future__ import annotations

import collections
import dataclasses
import multiprocessing
import signal
import threading
import time
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from multiprocessing.connection import Connection, wait
from typing import Any

from kavo import _task, _wire

_SPAWN = multiprocessing.get_context("spawn")
_STOP_SECONDS = 5.0


class WorkerStartError(RuntimeError):
    """A worker could not get ready to run (the strategy failed to load there, or the process died)."""


def _worker_main(conn: Connection, job_bytes: bytes) -> None:
    try:
        job: _task.Job = _wire.loads(job_bytes)
        strategy = job.load_strategy()
        _task.enter(job.data_root)
    except BaseException as exc:  # noqa: BLE001 - reported to the parent, which stops the sweep
        conn.send_bytes(_wire.dumps(("failed", _task.describe(exc))))
        return
    conn.send_bytes(_wire.dumps(("ready",)))
    while True:
        try:
            message = conn.recv_bytes()
        except (EOFError, OSError):  # the parent is gone
            return
        task = _wire.loads(message)
        if task is None:
            return
        index, params_bytes = task
        try:
            params = _wire.loads(params_bytes)
        except Exception as exc:  # noqa: BLE001
            outcome = _task.Outcome(None, _task.describe(exc), None)
        else:
            outcome = _task.run_one(job, strategy, params)
        del params
        try:
            reply = _wire.dumps((index, outcome))
        except Exception as exc:  # noqa: BLE001 - a statistic that does not pickle fails this run only
            reply = _wire.dumps((index, _task.Outcome(None, _task.describe(exc), outcome.seconds)))
        conn.send_bytes(reply)


def exit_text(exitcode: int | None) -> str:
    """What happened to a worker process, from its exit code."""
    if exitcode is None:
        return "stopped answering"
    if exitcode < 0:
        try:
            name = signal.Signals(-exitcode).name
        except ValueError:
            name = f"signal {-exitcode}"
        hint = " (the out-of-memory killer sends it)" if -exitcode == signal.SIGKILL else ""
        return f"was killed by {name}{hint}"
    return f"exited with status {exitcode}"


@contextmanager
def _sigint_ignored() -> Iterator[None]:
    # A child started while SIGINT is ignored keeps ignoring it (Python installs its KeyboardInterrupt
    # handler only over the default action): Ctrl-C at the terminal then reaches the parent alone, which
    # stops the workers itself instead of each printing a traceback.
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


@dataclasses.dataclass
class _Worker:
    process: Any
    conn: Connection
    ready: bool = False
    index: int | None = None
    started: float = 0.0


def run(job_bytes: bytes, tasks: Sequence[tuple[int, bytes]], workers: int,
        on_done: Callable[[int, _task.Outcome], None]) -> None:
    """Runs every (index, pickled params) task on `workers` processes, calling `on_done(index, outcome)` in
    the parent as each finishes. Raises WorkerStartError when a worker cannot get ready; on any exception
    (KeyboardInterrupt included) every worker is stopped before it propagates."""
    pending = collections.deque(tasks)
    pool: list[_Worker] = []
    clean = False

    def start() -> None:
        parent_end, child_end = _SPAWN.Pipe(duplex=True)
        process = _SPAWN.Process(target=_worker_main, args=(child_end, job_bytes), daemon=True,
                                 name=f"kavo-sweep-{len(pool)}")
        with _sigint_ignored():
            process.start()
        child_end.close()
        pool.append(_Worker(process, parent_end))

    def feed(worker: _Worker) -> None:
        if pending:
            task = pending.popleft()
            try:
                worker.conn.send_bytes(_wire.dumps(task))
            except OSError:  # died while idle: the set goes to another worker
                pending.appendleft(task)
                raise
            worker.index, worker.started = task[0], time.monotonic()

    def bury(worker: _Worker) -> None:
        worker.process.join(_STOP_SECONDS)
        worker.conn.close()
        pool.remove(worker)
        what = exit_text(worker.process.exitcode)
        if not worker.ready:
            raise WorkerStartError(
                f"a worker process {what} while starting; a script that runs a sweep must do so under "
                f"`if __name__ == \"__main__\":` (the workers import it)")
        if worker.index is not None:
            on_done(worker.index, _task.Outcome(
                None, f"WorkerDied: the worker process {what} during this run",
                time.monotonic() - worker.started))
        if pending and len(pool) < workers:
            start()

    try:
        for _ in range(min(workers, len(pending))):
            start()
        while pool:
            ready = set(wait([w.conn for w in pool] + [w.process.sentinel for w in pool]))
            for worker in list(pool):
                if worker.conn not in ready and worker.process.sentinel not in ready:
                    continue
                dead = worker.process.sentinel in ready
                try:
                    while worker.conn.poll():
                        message = _wire.loads(worker.conn.recv_bytes())
                        if message[0] == "failed":
                            raise WorkerStartError(f"a worker could not load the strategy: {message[1]}")
                        if message[0] == "ready":
                            worker.ready = True
                        else:
                            index, outcome = message
                            worker.index = None
                            on_done(index, outcome)
                        if worker.index is None:
                            if pending:
                                feed(worker)
                            else:
                                worker.conn.send_bytes(_wire.dumps(None))
                except (EOFError, OSError):
                    dead = True
                if dead:
                    bury(worker)
        clean = True
    finally:
        for worker in pool:
            if not clean:
                worker.process.terminate()
        for worker in pool:
            worker.process.join(_STOP_SECONDS)
            if worker.process.is_alive():
                worker.process.kill()
                worker.process.join()
            worker.conn.close()
