"""Times the Python surface of the local index on a synthetic corpus.

Not a test: it prints numbers. Run with `make bench`.
"""

import random
import statistics
import time

import vesk_core

WORDS = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike "
         "november oscar papa quebec romeo sierra tango uniform victor whiskey xray yankee zulu "
         "running jumps quickly brown lazy river mountain city station market").split()


def corpus(count: int, dimension: int, seed: int = 7):
    rng = random.Random(seed)
    docs, vectors = [], []
    for i in range(count):
        text = " ".join(rng.choice(WORDS) for _ in range(24))
        metadata = {"group": str(i % 10), "rank": str(rng.randint(0, 1000))}
        docs.append(vesk_core.DocumentInfo(f"doc-{i}", text, metadata))
        vectors.append([rng.uniform(-1, 1) for _ in range(dimension)])
    return docs, vectors


def timed(label: str, fn, repeat: int = 1):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    print(f"{label:<44} median {statistics.median(times) * 1e3:9.2f} ms  (n={repeat})")
    return result


def main() -> None:
    for count, dimension in ((2_000, 384), (20_000, 384), (5_000, 1536)):
        print(f"\n{count} documents, dimension {dimension}")
        docs, vectors = corpus(count, dimension)
        index = vesk_core.Index("bench", "custom")
        timed("add_documents (whole batch)", lambda: index.add_documents(docs, vectors))
        timed("add_documents (upsert 100 into full index)",
              lambda: index.add_documents(docs[:100], vectors[:100]), repeat=3)
        query_vector = vectors[0]
        timed("query hybrid top 10", lambda: index.query("river city", 10, query_vector), repeat=20)
        timed("query embedding only top 10", lambda: index.query("", 10, query_vector, alpha=1.0), repeat=20)
        timed("query keyword only top 10", lambda: index.query("river city", 10, [], alpha=0.0), repeat=20)
        flt = {"$and": [{"field": "group", "condition": {"$eq": "3"}},
                        {"field": "rank", "condition": {"$gt": 500}}]}
        timed("query hybrid top 10 with filter", lambda: index.query("river city", 10, query_vector, filter=flt),
              repeat=20)
        serialized = timed("serialize", index.serialize, repeat=3)
        blob = timed("serializeToBinary", lambda: vesk_core.serializeToBinary(serialized), repeat=3)
        timed("deserializeFromBinary", lambda: vesk_core.deserializeFromBinary(blob), repeat=3)
        stored = index.get_documents()
        fresh = vesk_core.Index("bench", "custom")
        timed("deserialize into a new index", lambda: fresh.deserialize(serialized, stored), repeat=3)


if __name__ == "__main__":
    main()
