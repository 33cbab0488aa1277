"""The process backend of sweeps: a pool of worker processes that survives its workers.

Workers are never a fork of the caller, whose console logger thread may be running. On Linux they are
forked from multiprocessing's fork server, which has imported what a run needs and nothing more
(kavo._forkserver) and stays for the next sweep, so a worker starts without paying for the imports; a
worker refuses to run when that server has more than one thread, and from then on the pool starts its
workers as fresh interpreters ("spawn"), as it does on other systems. Each worker loads the strategy once
and then runs parameter sets one at a time, sent over its own pipe. A worker that dies (a crash, os._exit,
an out-of-memory kill) costs only the set it was running, which gets an error; a new worker takes its place.
concurrent.futures would declare the whole pool broken instead, which is why the workers are managed here.
"""
from __future__ import annotations

import collections
import dataclasses
import logging
import multiprocessing
import multiprocessing.forkserver
import os
import signal
import sys
import threading
import time
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from multiprocessing.connection import Connection, wait
from typing import Any

from kavo import _task, _wire

logger = logging.getLogger(__name__)

_SPAWN = multiprocessing.get_context("spawn")
_STOP_SECONDS = 5.0
_PRELOAD = "kavo._forkserver"
# What keeps numpy's OpenBLAS and pyarrow's jemalloc from starting helper threads as they load: given to
# the fork server alone (a value the caller's environment sets is kept).
SINGLE_THREADED = {"OPENBLAS_NUM_THREADS": "1", "JE_ARROW_MALLOC_CONF": "background_thread:false"}
# Cleared for the rest of this process once a worker finds its fork server has threads.
_fork_server_usable = sys.platform == "linux" and "forkserver" in multiprocessing.get_all_start_methods()


def thread_count(pid: int | str = "self") -> int | None:
    """Threads of a process (None where /proc cannot tell)."""
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return None


@contextmanager
def _environment(values: dict[str, str]) -> Iterator[None]:
    added = {name: value for name, value in values.items() if name not in os.environ}
    os.environ.update(added)
    try:
        yield
    finally:
        for name in added:
            os.environ.pop(name, None)


def _context() -> Any:
    """The fork server's context (started now if it is not running), or spawn's where it cannot be used."""
    if not _fork_server_usable:
        return _SPAWN
    context = multiprocessing.get_context("forkserver")
    context.set_forkserver_preload([_PRELOAD])  # no effect on a server already running
    with _environment(SINGLE_THREADED):
        multiprocessing.forkserver.ensure_running()
    return context


class WorkerStartError(RuntimeError):
    """A worker could not get ready to run (the strategy failed to load there, or the process died)."""


def _worker_main(conn: Connection, job_bytes: bytes, environment: dict[str, str] | None) -> None:
    """A worker's life; `environment` is the caller's when the worker was forked from the fork server, whose
    own environment dates from its start."""
    # Ctrl-C reaches the parent, which stops every worker; a worker that saw it too would print a traceback.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    if environment is not None:
        threads = thread_count(os.getppid())
        if threads != 1:
            conn.send_bytes(_wire.dumps(("unsafe", f"the fork server has {threads} threads")))
            return
        os.environ.clear()
        os.environ.update(environment)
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


def _refuse_fork_server(why: str) -> None:
    global _fork_server_usable
    if _fork_server_usable:
        logger.warning("sweep workers start as fresh interpreters from now on: %s", why)
    _fork_server_usable = False


def _start_worker(context: Any, job_bytes: bytes, number: int) -> tuple[Any, Connection]:
    parent_end, child_end = context.Pipe(duplex=True)
    environment = None if context is _SPAWN else dict(os.environ)
    process = context.Process(target=_worker_main, args=(child_end, job_bytes, environment), daemon=True,
                              name=f"kavo-sweep-{number}")
    try:
        process.start()
    except BaseException:
        parent_end.close()
        raise
    finally:
        child_end.close()
    return process, parent_end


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
        with _sigint_ignored():
            try:
                process, conn = _start_worker(_context(), job_bytes, len(pool))
            except (OSError, EOFError) as exc:  # the fork server could not start, or died
                if not _fork_server_usable:
                    raise
                _refuse_fork_server(f"the fork server failed: {_task.describe(exc)}")
                process, conn = _start_worker(_SPAWN, job_bytes, len(pool))
        pool.append(_Worker(process, conn))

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
                        if message[0] == "unsafe":
                            _refuse_fork_server(message[1])
                            worker.ready = True  # replaced below by a spawned worker, costing no run
                            dead = True
                            break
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
