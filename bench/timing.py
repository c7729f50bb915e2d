"""Small timing helpers shared by the harness."""

from __future__ import annotations

import random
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


def spread(values: list[float]) -> dict:
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "all": values}


class System:
    """One thing to time per query: search(i), and optional untimed steps
    around it (such as holding BLAS to one thread)."""

    def __init__(self, name: str, search: Callable[[int], object],
                 before: Callable[[], object] | None = None, after: Callable[[], object] | None = None):
        self.name, self.search, self.before, self.after = name, search, before, after


def interleaved_ms(systems: list[System], count: int, rounds: int, between_rounds=None, seed: int = 1) -> dict:
    """Per-query latency of every system in interleaved rounds: for each query
    i, every system answers i (in an order shuffled per query) before any
    answers i + 1. After WARMUP_QUERIES warm-up queries each, `rounds` rounds
    over queries 0..count-1; each round gives every system the median of its
    count queries. Returns per system the spread of the round medians (ms) and
    the hits of the first round. between_rounds(r) runs untimed after each round."""
    rng = random.Random(seed)
    order = list(systems)

    def answer(system, i):
        if system.before:
            system.before()
        start = time.perf_counter()
        result = system.search(i)
        elapsed = time.perf_counter() - start
        if system.after:
            system.after()
        return elapsed, result

    for i in range(min(WARMUP_QUERIES, count)):
        for system in order:
            answer(system, i)
    medians = {s.name: [] for s in systems}
    hits = {s.name: [] for s in systems}
    for r in range(rounds):
        times = {s.name: [] for s in systems}
        for i in range(count):
            rng.shuffle(order)
            for system in order:
                elapsed, result = answer(system, i)
                times[system.name].append(elapsed)
                if r == 0:
                    hits[system.name].append(result)
        for name, ts in times.items():
            medians[name].append(statistics.median(ts) * 1e3)
        if between_rounds:
            between_rounds(r)
    return {name: {"ms": spread(ms), "hits": hits[name]} for name, ms in medians.items()}


def call_overhead_us(fn: Callable[[], object], number: int = 2_000, repeat: int = 15) -> float:
    """Median per-call time in microseconds, timeit style."""
    runs = timeit.repeat(fn, number=number, repeat=repeat)
    return statistics.median(runs) / number * 1e6
