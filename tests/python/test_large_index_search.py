"""An index large enough for the embedding search to read a compact copy of
its vectors first must answer the top of a query as the full ranking begins:
the same documents in the same order, through adds, replacements, deletions
and a round trip, filtered or not."""

import numpy as np
import pytest

import vesk_core as vc

COUNT = 6000
DIM = 384
GROUP_3 = {"field": "group", "condition": {"$eq": "3"}}


def unit_rows(rng, n):
    rows = rng.normal(size=(n, DIM)).astype(np.float32)
    return rows / np.linalg.norm(rows, axis=1, keepdims=True)


def ids(result):
    return [hit.id for hit in result.docs]


def head_of_full_ranking(index, count, queries, top_k, filter=None):
    """The top_k hits next to the first top_k of a ranking of every document
    (a search that long scores every row exactly)."""
    for query in queries:
        top = ids(index.query("", top_k, query, alpha=1.0, filter=filter))
        full = ids(index.query("", count, query, alpha=1.0, filter=filter))
        assert top == full[:top_k]


@pytest.fixture
def built():
    rng = np.random.default_rng(5)
    vectors = unit_rows(rng, COUNT)
    vectors[100:140] = vectors[99]  # forty ties with the second query
    vectors[7, 3] = np.inf  # a row that scores NaN or infinity
    queries = [unit_rows(rng, 1)[0], vectors[99].copy(), vectors[500] + 0.05 * unit_rows(rng, 1)[0]]
    docs = [vc.DocumentInfo(f"d{i}", f"document {i}", {"group": str(i % 7)}) for i in range(COUNT)]
    index = vc.Index("large", "custom")
    index.add_documents(docs, vectors)
    return index, vectors, queries, rng


@pytest.mark.parametrize("top_k", [1, 10, 25])
@pytest.mark.parametrize("filtered", [False, True])
def test_the_top_is_the_head_of_the_full_ranking(built, top_k, filtered):
    index, _, queries, _ = built
    head_of_full_ranking(index, COUNT, queries, top_k, GROUP_3 if filtered else None)


def test_changes_keep_the_top_exact(built):
    index, vectors, queries, rng = built
    # Replace rows near the queries, so that the best hits change places.
    moved = [f"d{i}" for i in range(3000, 3300)]
    near = np.array([queries[i % 3] for i in range(300)], dtype=np.float32) + 0.01 * unit_rows(rng, 300)
    index.add_documents([vc.DocumentInfo(i, "moved", {"group": "3"}) for i in moved], near)
    head_of_full_ranking(index, COUNT, queries, 10)
    head_of_full_ranking(index, COUNT, queries, 10, GROUP_3)

    # Delete the best of each query, then append new ones.
    best = {hit.id for q in queries for hit in index.query("", 5, q, alpha=1.0).docs}
    assert index.delete_documents(sorted(best)) == len(best)
    count = COUNT - len(best)
    head_of_full_ranking(index, count, queries, 10)
    added = unit_rows(rng, 500)
    index.add_documents([vc.DocumentInfo(f"new{i}", "new", {"group": "3"}) for i in range(500)], added)
    count += 500
    head_of_full_ranking(index, count, queries, 10, GROUP_3)

    loaded = vc.Index("copy", "custom")
    loaded.deserialize(index.serialize(), index.get_documents())
    for query in queries:
        assert ids(loaded.query("", 10, query, alpha=1.0)) == ids(index.query("", 10, query, alpha=1.0))
    head_of_full_ranking(loaded, count, queries, 10)
