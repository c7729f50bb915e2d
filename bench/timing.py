"""Small timing helpers shared by the harness."""

from __future__ import annotations

import statistics
import time
import timeit
from typing import Callable

WARMUP_QUERIES = 20


def median_seconds(fn: Callable[[], object], repeat: int) -> float:
    """Median wall time of `repeat` calls of fn, after one call to warm up."""
    fn()
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def once_seconds(fn: Callable[[], object], repeat: int = 1) -> tuple[float, object]:
    """Median wall time of `repeat` calls (no warm-up), and the last result."""
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def per_query_ms(search: Callable[[int], object], count: int) -> tuple[float, list]:
    """Median latency in ms of search(i) over queries 0..count-1, each timed
    alone after WARMUP_QUERIES warm-up calls; also returns the results."""
    for i in range(min(WARMUP_QUERIES, count)):
        search(i)
    times, results = [], []
    for i in range(count):
        start = time.perf_counter()
        result = search(i)
        times.append(time.perf_counter() - start)
        results.append(result)
    return statistics.median(times) * 1e3, results


def call_overhead_us(fn: Callable[[], object], number: int = 2_000, repeat: int = 15) -> float:
    """Median per-call time in microseconds, timeit style."""
    runs = timeit.repeat(fn, number=number, repeat=repeat)
    return statistics.median(runs) / number * 1e6
