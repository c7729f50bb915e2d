"""What one change costs on a large Index: deleting one document, replacing one
stored document, deleting 1,000 in one call and adding one new document, in
interleaved rounds.

    PYTHONPATH=build/py/python .venv/bin/python bench/change_cost.py [--n 1000000] [--rounds 5]

Needs numpy (in .venv). A delete or a replacement rebuilds the keyword index
over every document, once per call; an add of a new id only appends to it.
"""

from __future__ import annotations

import argparse
import itertools
import time

import numpy as np

import vesk_core
from machine import Activity, activity_line, machine, machine_line
from timing import interleaved_seconds

DIMENSION = 384
WORDS = [f"w{i}" for i in range(5000)]


def text(rng: np.random.Generator) -> str:
    return " ".join(WORDS[i] for i in rng.integers(0, len(WORDS), 12))


def build(n: int, batch: int = 100_000) -> vesk_core.Index:
    rng = np.random.default_rng(7)
    index = vesk_core.Index("bench", "custom")
    for start in range(0, n, batch):
        count = min(batch, n - start)
        docs = [vesk_core.DocumentInfo(f"d{start + i}", text(rng)) for i in range(count)]
        vectors = rng.standard_normal((count, DIMENSION), dtype=np.float32)
        index.add_documents(docs, vectors)
    return index


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    print(machine_line(machine()))
    started = time.perf_counter()
    index = build(args.n)
    print(f"built {index.doc_count} documents x {DIMENSION} in {time.perf_counter() - started:.1f} s")

    rng = np.random.default_rng(11)
    vector = rng.standard_normal((1, DIMENSION), dtype=np.float32)
    victims = itertools.count(0)      # d0, d1, ... deleted in turn
    batch_victims = itertools.count(args.n // 4)
    replaced = itertools.count(args.n // 2)
    fresh = itertools.count(args.n)

    calls = {
        "delete one id": lambda: index.delete_documents([f"d{next(victims)}"]),
        "delete 1,000 ids in one call": lambda: index.delete_documents(
            [f"d{next(batch_victims)}" for _ in range(1000)]),
        "replace one stored document": lambda: index.add_documents(
            [vesk_core.DocumentInfo(f"d{next(replaced)}", text(rng))], vector),
        "add one new document": lambda: index.add_documents(
            [vesk_core.DocumentInfo(f"d{next(fresh)}", text(rng))], vector),
    }
    # The order the calls ran in: an add costs more when it is the first since a delete.
    ran: list[str] = []
    logged = {name: (lambda name=name, call=call: (ran.append(name), call())) for name, call in calls.items()}
    activity = Activity()
    times, _ = interleaved_seconds(logged, args.rounds)
    print(f"{args.rounds} interleaved rounds on {args.n:,} documents x {DIMENSION}:")
    for name, t in times.items():
        print(f"  {name:28s} median {t['median'] * 1e3:8.1f} ms  (range {t['min'] * 1e3:.1f}-{t['max'] * 1e3:.1f})")
        print("    each round:", " ".join(f"{x * 1e3:.0f}" for x in t["all"]), "ms")
    add = "add one new document"
    first_since_delete = []  # per add, in the order they ran
    deleted = False
    for name in ran:
        if name == add:
            first_since_delete.append(deleted)
        deleted = name.startswith("delete") or (deleted and name != add)
    print(f"  {add}:")
    for first, label in ((True, "the first add since a delete"), (False, "any other add")):
        ms = [x * 1e3 for x, f in zip(times[add]["all"], first_since_delete) if f == first]
        print(f"    {label:30s} {' '.join(f'{x:.0f}' for x in ms) or '-'} ms")
    print(activity_line("change rounds", activity.finish(), "  "))


if __name__ == "__main__":
    main()
