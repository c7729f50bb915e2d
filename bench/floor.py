"""The memory-bandwidth floor of an exact embedding scan: the time to read an
N x 384 float32 matrix once (a dot product of every row with one vector),
with one thread and with all threads (a thread pool over row chunks; numpy
releases the interpreter lock inside the dot product, and BLAS is held to one
thread per call so the pool alone decides the parallelism)."""

from __future__ import annotations

import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from threadpoolctl import threadpool_limits

from timing import median_seconds


def scan_floor(matrix: np.ndarray, query: np.ndarray, repeat: int = 30) -> dict[str, float]:
    threads = os.cpu_count() or 1
    chunks = np.array_split(matrix, threads)
    out = np.empty(len(matrix), dtype=np.float32)
    bounds = np.cumsum([0] + [len(c) for c in chunks])

    def part(k):
        np.dot(chunks[k], query, out=out[bounds[k] : bounds[k + 1]])

    with threadpool_limits(limits=1), ThreadPoolExecutor(threads) as pool:
        one = median_seconds(lambda: np.dot(matrix, query, out=out), repeat)
        every = median_seconds(lambda: list(pool.map(part, range(len(chunks)))), repeat)
    gbytes = matrix.nbytes / 1e9
    return {"threads": threads, "one_thread_ms": one * 1e3, "all_threads_ms": every * 1e3,
            "one_thread_gb_s": gbytes / one, "all_threads_gb_s": gbytes / every}
