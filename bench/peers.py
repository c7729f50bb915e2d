"""The peers vesk_core is measured against, each behind the same steps:
`build(data)`, the peer's own indexing of the documents, which is timed;
`prepare(data)`, untimed: the queries in the peer's form and any lookup the
harness needs to read its answers; then `search(i)` for query number i,
returning the top 10 as row numbers (or ids). Every peer runs as its library
does by default; the "1 thread" peers search the same data with the
library's thread pool held to one thread, set and restored outside the timed
call. The README says which ones use several threads.

Keyword peers receive the query as words (lower-cased, letters and digits,
English stop words removed, each word once), since their query languages treat
punctuation as syntax; vesk_core gets the raw query text and analyses it itself.
"""

from __future__ import annotations

import re
import sqlite3
import tempfile
from dataclasses import dataclass

import numpy as np

TOP_K = 10


@dataclass
class Data:
    ids: list[str]
    texts: list[str]
    vectors: np.ndarray  # N x 384 float32, rows normalised
    query_texts: list[str]
    query_vectors: np.ndarray  # Q x 384 float32


def query_words(text: str) -> list[str]:
    from bm25s.stopwords import STOPWORDS_EN

    stop = set(STOPWORDS_EN)
    words = [w for w in re.findall(r"[a-z0-9]+", text.lower()) if w not in stop]
    return list(dict.fromkeys(words)) or ["library"]


class Peer:
    name: str
    kind: str
    builds_index = True  # False: it searches data it is handed, or another peer's index
    before = after = None  # untimed steps around each search

    def build(self, data: Data) -> None:
        pass

    def prepare(self, data: Data) -> None:
        pass


# -- embedding search ------------------------------------------------------------------


class NumpyExact(Peer):
    name, kind, builds_index = "numpy exact", "embedding", False

    def prepare(self, data: Data):
        self.m, self.q = data.vectors, data.query_vectors

    def search(self, i):
        scores = self.m @ self.q[i]
        top = np.argpartition(-scores, TOP_K)[:TOP_K]
        return top[np.argsort(-scores[top])]


class NumpyExactOneThread(NumpyExact):
    name = "numpy exact, 1 thread"

    def prepare(self, data: Data):
        from threadpoolctl import ThreadpoolController

        super().prepare(data)
        self.blas = ThreadpoolController().select(user_api="blas").lib_controllers
        self.default_threads = [lib.num_threads for lib in self.blas]

    def before(self):
        for lib in self.blas:
            lib.set_num_threads(1)

    def after(self):
        for lib, threads in zip(self.blas, self.default_threads):
            lib.set_num_threads(threads)


class FaissFlatIP(Peer):
    name, kind = "faiss IndexFlatIP", "embedding"

    def build(self, data: Data):
        import faiss

        self.index = faiss.IndexFlatIP(data.vectors.shape[1])
        self.index.add(data.vectors)

    def prepare(self, data: Data):
        self.q = data.query_vectors

    def search(self, i):
        _, rows = self.index.search(self.q[i : i + 1], TOP_K)
        return rows[0]


class FaissFlatIPOneThread(Peer):
    """The faiss peer's index searched with OpenMP held to one thread."""

    name, kind, builds_index = "faiss IndexFlatIP, 1 thread", "embedding", False

    def __init__(self, faiss_peer: FaissFlatIP):
        self.peer = faiss_peer

    def prepare(self, data: Data):
        import faiss

        self.faiss, self.default_threads = faiss, faiss.omp_get_max_threads()

    def before(self):
        self.faiss.omp_set_num_threads(1)

    def after(self):
        self.faiss.omp_set_num_threads(self.default_threads)

    def search(self, i):
        return self.peer.search(i)


class UsearchExact(Peer):
    name, kind, builds_index = "usearch exact", "embedding", False
    threads = 0  # usearch's default: all cores

    def prepare(self, data: Data):
        from usearch.index import MetricKind, search

        self.m, self.q = data.vectors, data.query_vectors
        self.metric, self.fn = MetricKind.IP, search

    def search(self, i):
        return self.fn(self.m, self.q[i], TOP_K, self.metric, exact=True, threads=self.threads).keys


class UsearchExactOneThread(UsearchExact):
    name, threads = "usearch exact, 1 thread", 1


class Hnswlib(Peer):
    """Approximate: M=16, ef_construction=200, ef=64; its recall is reported.
    It builds on all cores (its default) and answers on one thread."""

    name, kind = "hnswlib (approx.)", "embedding"

    def build(self, data: Data):
        import hnswlib

        n, dim = data.vectors.shape
        self.index = hnswlib.Index(space="ip", dim=dim)
        self.index.init_index(max_elements=n, ef_construction=200, M=16, random_seed=1)
        self.index.add_items(data.vectors, np.arange(n), num_threads=-1)

    def prepare(self, data: Data):
        self.index.set_ef(64)
        self.index.set_num_threads(1)
        self.q = data.query_vectors

    def search(self, i):
        labels, _ = self.index.knn_query(self.q[i : i + 1], k=TOP_K)
        return labels[0]


# -- keyword search (BM25) ----------------------------------------------------------------


class Tantivy(Peer):
    name, kind = "tantivy", "keyword"

    def build(self, data: Data):
        import tantivy

        schema = tantivy.SchemaBuilder()
        schema.add_text_field("id", stored=True, tokenizer_name="raw")
        schema.add_text_field("body", stored=False, tokenizer_name="en_stem")
        self.index = tantivy.Index(schema.build())  # in memory
        writer = self.index.writer(heap_size=512_000_000)
        for doc_id, text in zip(data.ids, data.texts):
            writer.add_document(tantivy.Document(id=doc_id, body=text))
        writer.commit()
        writer.wait_merging_threads()
        self.index.reload()
        self.searcher = self.index.searcher()

    def prepare(self, data: Data):
        import tantivy

        self.queries = [" ".join(query_words(t)) for t in data.query_texts]
        # Hits become rows through a map made once, so that a search reads no
        # stored field; the searcher stays the same, and so do its addresses.
        row_of = {doc_id: row for row, doc_id in enumerate(data.ids)}
        every = self.searcher.search(tantivy.Query.all_query(), len(data.ids), count=False).hits
        self.row_at = {(a.segment_ord, a.doc): row_of[self.searcher.doc(a)["id"][0]] for _, a in every}

    def search(self, i):
        query = self.index.parse_query(self.queries[i], ["body"])
        hits = self.searcher.search(query, TOP_K, count=False).hits
        return [self.row_at[(a.segment_ord, a.doc)] for _, a in hits]


class Bm25s(Peer):
    name, kind = "bm25s", "keyword"

    def build(self, data: Data):
        import bm25s

        self.retriever = bm25s.BM25()
        self.retriever.index(bm25s.tokenize(data.texts, stopwords="en", show_progress=False), show_progress=False)

    def prepare(self, data: Data):
        self.queries = [query_words(t) for t in data.query_texts]

    def search(self, i):
        docs, _ = self.retriever.retrieve([self.queries[i]], k=TOP_K, show_progress=False)
        return docs[0]


class SqliteFts5(Peer):
    name, kind = "SQLite FTS5 bm25()", "keyword"

    def build(self, data: Data):
        self.db = sqlite3.connect(":memory:")
        self.db.execute("CREATE VIRTUAL TABLE docs USING fts5(id UNINDEXED, body, tokenize='porter unicode61')")
        self.db.executemany("INSERT INTO docs(id, body) VALUES (?, ?)", zip(data.ids, data.texts))
        self.db.commit()

    def prepare(self, data: Data):
        self.queries = [" OR ".join(f'"{w}"' for w in query_words(t)) for t in data.query_texts]
        self.sql = "SELECT id FROM docs WHERE docs MATCH ? ORDER BY bm25(docs) LIMIT 10"

    def search(self, i):
        return [row[0] for row in self.db.execute(self.sql, (self.queries[i],))]


# -- hybrid ---------------------------------------------------------------------------------


class LanceDbHybrid(Peer):
    """Exact vector scan + native full-text index, fused by reciprocal rank."""

    name, kind = "LanceDB hybrid (RRF)", "hybrid"

    def build(self, data: Data):
        import lancedb
        import pyarrow as pa

        self.dir = tempfile.TemporaryDirectory(prefix="bench-lancedb-")
        db = lancedb.connect(self.dir.name)
        dim = data.vectors.shape[1]
        vectors = pa.FixedSizeListArray.from_arrays(pa.array(data.vectors.reshape(-1)), dim)
        table = pa.table({"id": data.ids, "text": data.texts, "vector": vectors})
        self.table = db.create_table("docs", table)
        self.table.create_fts_index("text")

    def prepare(self, data: Data):
        from lancedb.rerankers import RRFReranker

        self.reranker = RRFReranker()
        self.q, self.texts = data.query_vectors, [" ".join(query_words(t)) for t in data.query_texts]

    def search(self, i):
        result = (self.table.search(query_type="hybrid").vector(self.q[i]).text(self.texts[i])
                  .rerank(self.reranker).limit(TOP_K).to_arrow())
        return result.column("id").to_pylist()


class NumpyThenTantivy(Peer):
    """The two halves run one after the other by a caller, no fusion; the
    vector half with the thread setting of the numpy peer it is given."""

    kind, builds_index = "hybrid", False

    def __init__(self, numpy_peer: NumpyExact, tantivy_peer: Tantivy):
        self.a, self.b = numpy_peer, tantivy_peer
        self.name = f"{numpy_peer.name} + tantivy"
        self.before, self.after = numpy_peer.before, numpy_peer.after

    def search(self, i):
        return self.a.search(i), self.b.search(i)


INDEXING_PEERS = (FaissFlatIP, Hnswlib, Tantivy, Bm25s, SqliteFts5, LanceDbHybrid)


def built(peer_class, data: Data) -> Peer:
    peer = peer_class()
    peer.build(data)
    return peer


def recall_at_k(found_rows: list, data: Data, tolerance: float = 1e-5) -> float:
    """Share of the true top 10 found. A returned row counts when its exact
    score reaches the 10th best exact score (less a rounding tolerance), so
    documents with equal vectors (the corpus has packages with identical
    descriptions) may stand in for one another."""
    hits = 0
    for i, rows in enumerate(found_rows):
        scores = data.vectors @ data.query_vectors[i]
        kth = np.partition(scores, -TOP_K)[-TOP_K]
        rows = np.asarray(list(rows), dtype=np.int64)[:TOP_K]
        hits += int(np.count_nonzero(scores[rows] >= kth - tolerance))
    return hits / (len(found_rows) * TOP_K)
