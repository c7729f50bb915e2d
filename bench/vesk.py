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
from timing import System, call_overhead_us, once_seconds

TOP_K = 10
BATCH = 1_000
BUILD_REPEATS = 3
FILTER = {"field": "section", "condition": {"$eq": "libs"}}
HERE = Path(__file__).resolve().parent


def document_infos(ids, texts, metadata) -> list:
    return [vesk_core.DocumentInfo(i, t, m) for i, t, m in zip(ids, texts, metadata)]


# -- building ---------------------------------------------------------------------------


def build(docs: list, vectors: list[list[float]]) -> tuple[dict, object]:
    """One add_documents call of all N, then N in batches of BATCH, each into a
    fresh index, each timed BUILD_REPEATS times (median). Returns the figures
    and an index built in one batch."""

    def one_batch():
        index = vesk_core.Index("bench", "vesk-compact")
        index.add_documents(docs, vectors)
        return index

    one_s, one = once_seconds(one_batch, BUILD_REPEATS)

    def batches():
        index = vesk_core.Index("bench", "vesk-compact")
        for start in range(0, len(docs), BATCH):
            index.add_documents(docs[start : start + BATCH], vectors[start : start + BATCH])
        return index

    batched_s, _ = once_seconds(batches, BUILD_REPEATS)
    return {"one_batch_s": one_s, "batches_of_1000_s": batched_s, "batch_ratio": batched_s / one_s}, one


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


def call_overhead(dimension: int) -> dict:
    """Fixed cost of one hybrid query call (short text, a 384-float list) on an
    empty index and on a 10-document index."""
    rng = np.random.default_rng(3)
    query = rng.normal(size=dimension).astype(np.float32).tolist()
    empty = vesk_core.Index("empty", "vesk-compact")
    tiny = vesk_core.Index("tiny", "vesk-compact")
    words = ["free", "software", "library", "tool", "python", "audio", "daemon", "editor", "font", "game"]
    tiny.add_documents([vesk_core.DocumentInfo(f"d{i}", f"{w} package number {i}", {"section": "misc"})
                        for i, w in enumerate(words)],
                       rng.normal(size=(10, dimension)).astype(np.float32).tolist())
    return {"empty_index_us": call_overhead_us(lambda: empty.query("free software", TOP_K, query)),
            "ten_docs_us": call_overhead_us(lambda: tiny.query("free software", TOP_K, query))}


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
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def round_trip(index, repeat: int) -> dict:
    serialize_s, data = once_seconds(index.serialize, repeat)
    to_binary_s, blob = once_seconds(lambda: vesk_core.serializeToBinary(data), repeat)
    from_binary_s, loaded = once_seconds(lambda: vesk_core.deserializeFromBinary(blob), repeat)
    assert loaded.doc_ids == data.doc_ids
    del loaded
    documents = index.get_documents()

    def into_fresh():
        fresh = vesk_core.Index("bench", "vesk-compact")
        fresh.deserialize(data, documents)
        return fresh

    deserialize_s, fresh = once_seconds(into_fresh, repeat)
    assert fresh.doc_count == index.doc_count
    del fresh, data, documents
    text = json_text_of(blob)
    json_s, parsed = once_seconds(lambda: json.loads(text), repeat)
    assert len(parsed["docIds"]) == index.doc_count
    del parsed
    # Like with like: Python lists out of both, and arrays out of both.
    binary_lists_s, _ = once_seconds(lambda: vesk_core.deserializeFromBinary(blob).embeddings, repeat)

    def json_to_arrays():
        parsed = json.loads(text)
        return np.asarray(parsed["embeddings"], dtype=np.float32)

    json_arrays_s, arrays = once_seconds(json_to_arrays, repeat)
    assert arrays.shape[0] == index.doc_count
    del arrays
    with tempfile.TemporaryDirectory(prefix="bench-vesk-") as tmp:
        vesk_path, json_path = os.path.join(tmp, "index.vesk"), os.path.join(tmp, "index.json")
        Path(vesk_path).write_bytes(blob)
        Path(json_path).write_text(text, encoding="utf-8")
        peak_binary, peak_json = _peak("binary", vesk_path), _peak("json", json_path)
    json_bytes = len(text.encode("utf-8"))
    return {
        "file_bytes": len(blob), "json_text_bytes": json_bytes,
        "serialize_s": serialize_s, "serializeToBinary_s": to_binary_s,
        "deserializeFromBinary_s": from_binary_s, "Index.deserialize_s": deserialize_s,
        "json_loads_s": json_s, "json_loads_over_deserializeFromBinary": json_s / from_binary_s,
        "deserializeFromBinary_embeddings_lists_s": binary_lists_s,
        "json_loads_over_binary_with_lists": json_s / binary_lists_s,
        "json_loads_to_arrays_s": json_arrays_s,
        "json_arrays_over_deserializeFromBinary": json_arrays_s / from_binary_s,
        "peak_deserializeFromBinary_bytes": peak_binary["growth_bytes"],
        "peak_deserializeFromBinary_x_json": peak_binary["growth_bytes"] / json_bytes,
        "peak_json_loads_x_json": peak_json["growth_bytes"] / json_bytes,
        "peak_method": peak_binary["method"],
    }
