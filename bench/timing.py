"""Timing helpers shared by the harness. Every comparison runs its systems in
interleaved rounds, so that a change in the machine's load between rounds
falls on all of them alike; figures are medians with their spread."""

from __future__ import annotations

import gc
import random
import statistics
import time
import timeit
from typing import Callable

WARMUP_QUERIES = 20
# Untimed queries at the start of each system's block: a multi-threaded
# library's workers keep spinning for a while after its last call, and they
# would otherwise slow the first queries of whichever system runs next.
BLOCK_WARMUP_QUERIES = 5


def spread(values: list[float]) -> dict:
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "all": values}


def interleaved_seconds(calls: dict[str, Callable[[], object]], rounds: int, keep: bool = False,
                        seed: int = 1) -> tuple[dict[str, dict], dict[str, object]]:
    """Wall time of every call in `rounds` rounds; a round runs each call once,
    in an order shuffled per round. A collection runs before each call, and
    what a call returns is freed after its clock has stopped, so neither is
    timed. With keep, the last round's results are returned; a call's earlier
    result is freed before it runs again, so at most one of each is alive."""
    rng = random.Random(seed)
    names = list(calls)
    times: dict[str, list[float]] = {name: [] for name in names}
    kept: dict[str, object] = {}
    for _ in range(rounds):
        rng.shuffle(names)
        for name in names:
            kept.pop(name, None)
            gc.collect()
            start = time.perf_counter()
            result = calls[name]()
            times[name].append(time.perf_counter() - start)
            if keep:
                kept[name] = result
            del result
    return {name: spread(t) for name, t in times.items()}, kept


def alternating_timeit_us(calls: dict[str, Callable[[], object]], rounds: int, number: int) -> dict[str, dict]:
    """µs per call of each of `calls`: `rounds` rounds, each a timeit run of
    `number` calls of every one, the order turning by one each round."""
    names = list(calls)
    times: dict[str, list[float]] = {name: [] for name in names}
    for r in range(rounds):
        for name in names[r % len(names):] + names[: r % len(names)]:
            times[name].append(timeit.timeit(calls[name], number=number) / number * 1e6)
    return {name: spread(t) for name, t in times.items()}


class System:
    """One thing to time per query: search(i), and optional untimed steps
    around it (such as holding a thread pool to one thread)."""

    def __init__(self, name: str, search: Callable[[int], object],
                 before: Callable[[], object] | None = None, after: Callable[[], object] | None = None):
        self.name, self.search, self.before, self.after = name, search, before, after

    def answer(self, i: int) -> tuple[float, object]:
        if self.before:
            self.before()
        start = time.perf_counter()
        result = self.search(i)
        elapsed = time.perf_counter() - start
        if self.after:
            self.after()
        return elapsed, result


def interleaved_ms(systems: list[System], count: int, rounds: int, between_rounds=None, seed: int = 1) -> dict:
    """Per-query latency of every system in interleaved rounds. First each
    system answers WARMUP_QUERIES queries. Then in each round the systems take
    turns in an order shuffled per round: one system answers
    BLOCK_WARMUP_QUERIES untimed, then queries 0..count-1, each timed alone,
    before the next system starts. A round gives every system the median of
    its count latencies. Returns per system the spread of the round medians
    (ms) and the hits of the first round. between_rounds(r) runs untimed after
    each round."""
    rng = random.Random(seed)
    order = list(systems)
    for system in order:
        for i in range(min(WARMUP_QUERIES, count)):
            system.answer(i)
    medians: dict[str, list[float]] = {s.name: [] for s in systems}
    hits: dict[str, list] = {s.name: [] for s in systems}
    for r in range(rounds):
        rng.shuffle(order)
        for system in order:
            for i in range(min(BLOCK_WARMUP_QUERIES, count)):
                system.answer(count - 1 - i)
            times = []
            for i in range(count):
                elapsed, result = system.answer(i)
                times.append(elapsed)
                if r == 0:
                    hits[system.name].append(result)
            medians[system.name].append(statistics.median(times) * 1e3)
        if between_rounds:
            between_rounds(r)
    return {name: {"ms": spread(ms), "hits": hits[name]} for name, ms in medians.items()}
