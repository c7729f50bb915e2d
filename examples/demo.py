"""A tour of the local hybrid index: add, query with a filter, save and load.

Embeddings come from the caller; here a hashed bag of words stands in for a
real embedding model so the demo runs anywhere.
"""

import math
import re
import tempfile
import zlib
from pathlib import Path

import vesk_core

DIMENSION = 64


def embed(text: str) -> list[float]:
    counts = [0.0] * DIMENSION
    for word in re.findall(r"[a-z]+", text.lower()):
        counts[zlib.crc32(word.encode()) % DIMENSION] += 1.0
    norm = math.sqrt(sum(c * c for c in counts)) or 1.0
    return [c / norm for c in counts]


DOCS = [
    ("paris", "Paris is the capital of France, famous for the Eiffel Tower.",
     {"country": "France", "population": "2100000", "location": "48.8566,2.3522"}),
    ("lyon", "Lyon is known for its cuisine and its old town.",
     {"country": "France", "population": "520000", "location": "45.7640,4.8357"}),
    ("berlin", "Berlin is the capital of Germany, with a lively art scene.",
     {"country": "Germany", "population": "3600000", "location": "52.5200,13.4050"}),
    ("rome", "Rome is the capital of Italy and home of the Colosseum.",
     {"country": "Italy", "population": "2800000", "location": "41.9028,12.4964"}),
]


def show(title: str, result: vesk_core.SearchResult) -> None:
    print(f"\n{title}  ({len(result.docs)} hits, {result.time_taken_ms} ms, index {result.index_name!r})")
    for hit in result.docs:
        print(f"  {hit.score:.4f}  {hit.id:<8} {hit.text}")


def main() -> None:
    index = vesk_core.Index("cities", "custom")
    docs = [vesk_core.DocumentInfo(id, text, metadata) for id, text, metadata in DOCS]
    added, updated = index.add_documents(docs, [embed(d.text) for d in docs])
    print(f"added {added}, updated {updated}; the index holds {index.doc_count} documents")

    question = "capital city with a famous tower"
    show("hybrid query", index.query(question, 3, embed(question)))
    show("keyword only (alpha 0)", index.query("capital", 3, [], alpha=0.0))
    show("population above one million, in France or Italy",
         index.query(question, 5, embed(question), filter={"$and": [
             {"field": "population", "condition": {"$gt": 1_000_000}},
             {"field": "country", "condition": {"$in": ["France", "Italy"]}},
         ]}))
    show("within 500 km of Geneva",
         index.query(question, 5, embed(question),
                     filter={"field": "location", "condition": {"$near": "46.2044,6.1432,500000"}}))

    blob = vesk_core.serializeToBinary(index.serialize())
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "cities.vesk"
        path.write_bytes(blob)
        print(f"\nsaved {len(blob)} bytes to {path.name}")
        serialized = vesk_core.deserializeFromBinary(path.read_bytes())

    restored = vesk_core.Index("restored", "custom")
    restored.deserialize(serialized, index.get_documents())
    print(f"restored {restored.get_info().name!r} with {restored.doc_count} documents")
    show("same query on the restored index", restored.query(question, 3, embed(question)))


if __name__ == "__main__":
    main()
