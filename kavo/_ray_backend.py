"""The Ray backend of sweeps: one Ray task per parameter set, one core each, on an existing cluster or on
a local Ray started for the sweep. Every node reads the candle files from the sweep's `data_root`, so the
data must be on each node at that path (or on storage they share), and kavo installed on each node."""
from __future__ import annotations

import logging
import os
from collections.abc import Callable, Sequence
from typing import Any

from kavo import _task, _wire

logger = logging.getLogger(__name__)

MISSING = "the Ray backend needs the optional dependency ray: pip install 'kavo[ray]'"


def import_ray() -> Any:
    try:
        import ray
    except ImportError as exc:
        raise ImportError(MISSING) from exc
    return ray


def _ray_task(job_bytes: bytes, params_bytes: bytes) -> bytes:
    # Ray reuses its worker processes for other tasks: leave the working directory as it was found.
    job: _task.Job = _wire.loads(job_bytes)
    here = os.getcwd()
    try:
        strategy = job.load_strategy()
        _task.enter(job.data_root)
        outcome = _task.run_one(job, strategy, _wire.loads(params_bytes))
    except Exception as exc:  # noqa: BLE001 - a strategy that fails to load fails each of its runs
        outcome = _task.Outcome(None, _task.describe(exc), None)
    finally:
        os.chdir(here)
    try:
        return _wire.dumps(outcome)
    except Exception as exc:  # noqa: BLE001
        return _wire.dumps(_task.Outcome(None, _task.describe(exc), outcome.seconds))


def run(job_bytes: bytes, tasks: Sequence[tuple[int, bytes]], address: str | None,
        on_done: Callable[[int, _task.Outcome], None]) -> None:
    """Runs every (index, pickled params) task as a Ray task, calling `on_done(index, outcome)` as each
    finishes. Uses the Ray the process is already connected to, else connects to `address` (a local Ray
    when None) and disconnects at the end. A task lost with its worker gets the error Ray reports."""
    ray = import_ray()
    connected_here = not ray.is_initialized()
    if connected_here:
        ray.init(address=address, include_dashboard=False)
    elif address is not None:
        logger.warning("this process is already connected to Ray: ray_address %r is not used", address)
    logger.info("sweep of %d parameter sets as Ray tasks on %s CPUs", len(tasks),
                ray.cluster_resources().get("CPU", "?"))
    try:
        remote = ray.remote(num_cpus=1, max_retries=0)(_ray_task)
        job_ref = ray.put(job_bytes)
        running = {remote.remote(job_ref, params_bytes): index for index, params_bytes in tasks}
        try:
            while running:
                ray.wait(list(running), num_returns=1)
                done, _ = ray.wait(list(running), num_returns=len(running), timeout=0)
                for ref in done:
                    index = running.pop(ref)
                    try:
                        outcome = _wire.loads(ray.get(ref))
                    except ray.exceptions.RayError as exc:
                        first_line = str(exc).strip().splitlines()[0] if str(exc).strip() else ""
                        outcome = _task.Outcome(None, f"{type(exc).__name__}: {first_line}", None)
                    on_done(index, outcome)
        except BaseException:
            for ref in running:
                ray.cancel(ref, force=True)
            raise
    finally:
        if connected_here:
            ray.shutdown()
