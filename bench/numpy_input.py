"""Float arrays as arguments: `add_documents` of the N documents from the
float32 matrix itself beside the same vectors as pre-built Python lists (and
from a float64 copy), and one query with a float32 vector beside the same
vector as a list, on the N-document index and on a 10-document one (where
the conversion is a visible share of the call). Peers are timed in
interleaved rounds, each add into a fresh index; figures are medians."""

from __future__ import annotations

import gc
import statistics
import time

import numpy as np

import vesk_core
from timing import alternating_timeit_us, interleaved_seconds

TOP_K = 10


def _add_into_fresh(docs: list, embeddings):
    """A fresh index with the batch added; returned, so that freeing it is not timed."""
    index = vesk_core.Index("bench", "vesk-compact")
    index.add_documents(docs, embeddings)
    return index


def add_seconds(docs: list, vectors: np.ndarray, rounds: int) -> dict[str, float]:
    lists = vectors.tolist()
    wide = vectors.astype(np.float64)
    timed, _ = interleaved_seconds({
        "lists": lambda: _add_into_fresh(docs, lists),
        "float32 array": lambda: _add_into_fresh(docs, vectors),
        "float64 array": lambda: _add_into_fresh(docs, wide),
        "numpy copy": lambda: vectors.copy(),
    }, rounds)  # fmt: skip
    del lists, wide
    gc.collect()
    return {name: t["median"] for name, t in timed.items()}


def query_ms(index, texts: list[str], vectors: np.ndarray, rounds: int) -> dict[str, float]:
    """Median ms of one hybrid query, the list and the array of each query
    vector timed one after the other, in turns."""
    lists = vectors.tolist()
    times: dict[str, list[float]] = {"list": [], "float32 array": []}
    for r in range(rounds):
        for i, text in enumerate(texts):
            pair = [("list", lists[i]), ("float32 array", vectors[i])]
            for name, vector in pair if (i + r) % 2 == 0 else pair[::-1]:
                start = time.perf_counter()
                index.query(text, TOP_K, vector, alpha=0.8)
                times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) * 1e3 for name, t in times.items()}


def call_us(vectors: np.ndarray, rounds: int, number: int = 2_000) -> dict[str, float]:
    """Median µs of one hybrid query on a 10-document index, list against
    array in alternate timeit runs."""
    tiny = vesk_core.Index("tiny", "vesk-compact")
    tiny.add_documents([vesk_core.DocumentInfo(f"d{i}", f"package number {i}") for i in range(10)], vectors[:10])
    query, query_list = vectors[10], vectors[10].tolist()
    calls = {"list": lambda: tiny.query("free software", TOP_K, query_list),
             "float32 array": lambda: tiny.query("free software", TOP_K, query)}  # fmt: skip
    return {name: t["median"] for name, t in alternating_timeit_us(calls, rounds, number).items()}


def figures(index, docs: list, vectors: np.ndarray, query_texts: list[str], query_vectors: np.ndarray,
            quick: bool) -> dict:
    """`index` holds `docs` with `vectors` (N x 384 float32)."""
    return {
        "add_s": add_seconds(docs, vectors, rounds=3 if quick else 5),
        "query_ms": query_ms(index, query_texts, query_vectors, rounds=1 if quick else 3),
        "tiny_query_us": call_us(vectors, rounds=11 if quick else 31),
    }


def table_lines(f: dict) -> list[str]:
    a, q, t = f["add_s"], f["query_ms"], f["tiny_query_us"]
    return [
        "float arrays in (medians of interleaved rounds)",
        f"  add_documents (s): lists {a['lists']:.3f}   float32 array {a['float32 array']:.3f}   "
        f"float64 array {a['float64 array']:.3f}   (one numpy copy of the float32 array {a['numpy copy']:.3f})",
        f"  hybrid query (ms): list {q['list']:.3f}   float32 array {q['float32 array']:.3f}",
        f"  hybrid query on a 10-document index (us): list {t['list']:.2f}   float32 array {t['float32 array']:.2f}",
    ]


def checks(f: dict) -> list[tuple]:
    """(target, value, goal, met) rows, as run.py's targets take them."""
    a, t = f["add_s"], f["tiny_query_us"]
    return [
        ("add_documents from a float32 array faster than from lists", a["lists"] / a["float32 array"], "> 1",
         a["float32 array"] < a["lists"]),
        ("query with a float32 array vector no dearer than a list", t["list"] / t["float32 array"], ">= 1",
         t["float32 array"] <= t["list"]),
    ]
