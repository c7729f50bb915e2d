"""The vesk_core figures: building, the three query kinds with and without a
filter, the .vesk round trip against json.loads, peak memory of a load, and
the fixed cost of one query call."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

import vesk_core
from timing import System, alternating_timeit_us, interleaved_seconds, spread

TOP_K = 10
BATCH = 1_000
FILTER = {"field": "section", "condition": {"$eq": "libs"}}
HERE = Path(__file__).resolve().parent

ONE_BATCH = "vesk_core, one add_documents (lists)"
IN_BATCHES = f"vesk_core, in batches of {BATCH:,} (lists)"
FROM_PEERS_INPUTS = "vesk_core, from the peers' inputs"


def document_infos(ids, texts, metadata) -> list:
    return [vesk_core.DocumentInfo(i, t, m) for i, t, m in zip(ids, texts, metadata)]


# -- building ---------------------------------------------------------------------------


def builders(docs: list, vector_lists: list[list[float]], ids, texts, metadata, vectors: np.ndarray) -> dict:
    """vesk_core's builds, each into a fresh index, for the interleaved build
    rounds: one add_documents call of all N from ready DocumentInfo objects and
    Python lists; the same in calls of BATCH; and one call from what the
    peers get (ids, texts and the float32 matrix), the DocumentInfo objects
    made inside the timed part as a peer makes its own documents. Only the
    first returns its index."""

    def one_batch():
        index = vesk_core.Index("bench", "vesk-compact")
        index.add_documents(docs, vector_lists)
        return index

    def batches():
        index = vesk_core.Index("bench", "vesk-compact")
        for start in range(0, len(docs), BATCH):
            index.add_documents(docs[start : start + BATCH], vector_lists[start : start + BATCH])

    def from_peers_inputs():
        index = vesk_core.Index("bench", "vesk-compact")
        index.add_documents(document_infos(ids, texts, metadata), vectors)

    return {ONE_BATCH: one_batch, IN_BATCHES: batches, FROM_PEERS_INPUTS: from_peers_inputs}


# -- queries --------------------------------------------------------------------------------


def query_systems(index, query_texts: list[str], query_vectors: list[list[float]]) -> list[System]:
    """The three query kinds, with and without the filter, named "vesk_core
    <kind>[ + filter]"; each search returns the hits' ids."""
    kinds = {
        "embedding": lambda i, f: index.query("", TOP_K, query_vectors[i], alpha=1.0, filter=f),
        "keyword": lambda i, f: index.query(query_texts[i], TOP_K, [], alpha=0.0, filter=f),
        "hybrid": lambda i, f: index.query(query_texts[i], TOP_K, query_vectors[i], alpha=0.8, filter=f),
    }
    systems = []
    for kind, call in kinds.items():
        for label, flt in (("", None), (" + filter", FILTER)):
            def search(i, call=call, flt=flt):
                return [h.id for h in call(i, flt).docs]
            systems.append(System(f"vesk_core {kind}{label}", search))
    return systems


def filter_violations(hits: list[list[str]], metadata_of: dict) -> int:
    """Hits of a filtered query whose metadata does not satisfy FILTER."""
    field, wanted = FILTER["field"], FILTER["condition"]["$eq"]
    return sum(metadata_of[doc_id].get(field) != wanted for ids in hits for doc_id in ids)


def call_overhead(dimension: int, rounds: int, number: int = 2_000) -> dict:
    """Fixed cost of one hybrid query call (short text, a 384-float list) on an
    empty index and on a 10-document index, the two cases alternating in
    `rounds` timeit runs of `number` calls each; µs per call."""
    rng = np.random.default_rng(3)
    query = rng.normal(size=dimension).astype(np.float32).tolist()
    empty = vesk_core.Index("empty", "vesk-compact")
    tiny = vesk_core.Index("tiny", "vesk-compact")
    words = ["free", "software", "library", "tool", "python", "audio", "daemon", "editor", "font", "game"]
    tiny.add_documents([vesk_core.DocumentInfo(f"d{i}", f"{w} package number {i}", {"section": "misc"})
                        for i, w in enumerate(words)],
                       rng.normal(size=(10, dimension)).astype(np.float32).tolist())
    us = alternating_timeit_us({"empty_index": lambda: empty.query("free software", TOP_K, query),
                                "ten_docs": lambda: tiny.query("free software", TOP_K, query)}, rounds, number)
    return {"empty_index_us": us["empty_index"]["median"], "ten_docs_us": us["ten_docs"]["median"],
            "spread_us": us, "rounds": rounds, "calls_per_round": number}


# -- the .vesk round trip ------------------------------------------------------------------


def unscramble(part: bytes) -> bytes:
    """XOR with the .vesk keystream (docs/vesk-format.md), vectorised."""
    out = np.frombuffer(part, dtype=np.uint8).copy()
    chunk = 1 << 24
    for start in range(0, len(out), chunk):
        i = np.arange(start, min(len(out), start + chunk), dtype=np.uint64)
        x = (i * np.uint64(0x9E3779B9) + np.uint64(0x7F4A7C15)) & np.uint64(0xFFFFFFFF)
        x ^= x >> np.uint64(16)
        x = (x * np.uint64(0x85EBCA6B)) & np.uint64(0xFFFFFFFF)
        x ^= x >> np.uint64(13)
        out[start : start + len(i)] ^= (x & np.uint64(0xFF)).astype(np.uint8)
    return out.tobytes()


def json_text_of(blob: bytes) -> str:
    assert blob[:4] == b"VESK" and int.from_bytes(blob[4:8], "little") == 1, "not a version-1 .vesk file"
    length = int.from_bytes(blob[8:12], "little")
    return unscramble(blob[12 : 12 + length]).decode("utf-8")


def _peak(mode: str, path: str) -> dict:
    out = subprocess.run([sys.executable, str(HERE / "peakmem.py"), mode, path],
                         capture_output=True, text=True, check=True, timeout=600)
    return json.loads(out.stdout)


def peak_memory(vesk_path: str, json_path: str, rounds: int) -> dict:
    """Peak growth of deserializeFromBinary and of json.loads, each in a fresh
    child process, the two alternating over `rounds` rounds (the first going
    first in even rounds)."""
    growth: dict[str, list[int]] = {"binary": [], "json": []}
    method = ""
    for r in range(rounds):
        for mode, path in ((("binary", vesk_path), ("json", json_path))[:: 1 if r % 2 == 0 else -1]):
            measured = _peak(mode, path)
            growth[mode].append(measured["growth_bytes"])
            method = measured["method"]
    return {"growth_bytes": {mode: spread(values) for mode, values in growth.items()}, "method": method}


ROUND_TRIP_CALLS = ("serialize", "serializeToBinary", "deserializeFromBinary", "Index.deserialize", "json.loads",
                    "deserializeFromBinary + .embeddings", "json.loads + numpy arrays")


def round_trip(index, rounds: int, peak_rounds: int) -> dict:
    """The .vesk round trip of `index` beside json.loads of the same JSON text:
    each call once untimed with its result checked, then all of them in
    `rounds` interleaved rounds; then the peak memory of the two loads."""
    data = index.serialize()
    blob = vesk_core.serializeToBinary(data)
    documents = index.get_documents()
    text = json_text_of(blob)

    def into_fresh():
        fresh = vesk_core.Index("bench", "vesk-compact")
        fresh.deserialize(data, documents)
        return fresh

    def json_to_arrays():
        parsed = json.loads(text)
        return np.asarray(parsed["embeddings"], dtype=np.float32)

    # Like with like: Python lists out of both, and arrays out of both.
    calls = {
        "serialize": index.serialize,
        "serializeToBinary": lambda: vesk_core.serializeToBinary(data),
        "deserializeFromBinary": lambda: vesk_core.deserializeFromBinary(blob),
        "Index.deserialize": into_fresh,
        "json.loads": lambda: json.loads(text),
        "deserializeFromBinary + .embeddings": lambda: vesk_core.deserializeFromBinary(blob).embeddings,
        "json.loads + numpy arrays": json_to_arrays,
    }
    n = index.doc_count
    checks = {
        "serialize": lambda out: out.doc_ids == data.doc_ids,
        "serializeToBinary": lambda out: len(out) == len(blob),
        "deserializeFromBinary": lambda out: out.doc_ids == data.doc_ids,
        "Index.deserialize": lambda out: out.doc_count == n,
        "json.loads": lambda out: len(out["docIds"]) == n,
        "deserializeFromBinary + .embeddings": lambda out: len(out) == n,
        "json.loads + numpy arrays": lambda out: out.shape[0] == n,
    }
    for name, call in calls.items():
        assert checks[name](call()), f"round trip: {name} gave a wrong result"
    seconds, _ = interleaved_seconds(calls, rounds)
    with tempfile.TemporaryDirectory(prefix="bench-vesk-") as tmp:
        vesk_path, json_path = os.path.join(tmp, "index.vesk"), os.path.join(tmp, "index.json")
        Path(vesk_path).write_bytes(blob)
        Path(json_path).write_text(text, encoding="utf-8")
        peak = peak_memory(vesk_path, json_path, peak_rounds)
    json_bytes = len(text.encode("utf-8"))
    m = {name: seconds[name]["median"] for name in ROUND_TRIP_CALLS}
    binary_peak, json_peak = peak["growth_bytes"]["binary"], peak["growth_bytes"]["json"]
    return {
        "file_bytes": len(blob), "json_text_bytes": json_bytes, "rounds": rounds, "seconds": seconds,
        "serialize_s": m["serialize"], "serializeToBinary_s": m["serializeToBinary"],
        "deserializeFromBinary_s": m["deserializeFromBinary"], "Index.deserialize_s": m["Index.deserialize"],
        "json_loads_s": m["json.loads"], "json_loads_over_deserializeFromBinary": m["json.loads"] / m["deserializeFromBinary"],
        "deserializeFromBinary_embeddings_lists_s": m["deserializeFromBinary + .embeddings"],
        "json_loads_over_binary_with_lists": m["json.loads"] / m["deserializeFromBinary + .embeddings"],
        "json_loads_to_arrays_s": m["json.loads + numpy arrays"],
        "json_arrays_over_deserializeFromBinary": m["json.loads + numpy arrays"] / m["deserializeFromBinary"],
        "peak_rounds": peak_rounds, "peak_growth_bytes": peak["growth_bytes"],
        "peak_deserializeFromBinary_bytes": binary_peak["median"],
        "peak_deserializeFromBinary_x_json": binary_peak["median"] / json_bytes,
        "peak_json_loads_x_json": json_peak["median"] / json_bytes,
        "peak_method": peak["method"],
    }
