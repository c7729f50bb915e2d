"""The Python class Index: construction, the document operations, hybrid
query ranking and scores, errors, docstrings, borrowing and thread binding."""

import gc
import struct
import sys
import time

import pytest

import vesk_core as vc
from support import run_in_thread

K = 30


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


NORM = f32(1 / f32(K + 1))


def rank_term(rank, weight):
    """(1 / (rank + k)) * weight, in 32-bit float arithmetic."""
    return f32(f32(1 / f32(rank + K)) * f32(weight))


def normalised(fused):
    return f32(fused / NORM)


def doc(id, text="", metadata=None):
    return vc.DocumentInfo(id, text, metadata)


def ids(result):
    return [hit.id for hit in result.docs]


# Equal lengths, so BM25 orders "apple" hits by how often the word occurs;
# the vectors order the documents differently.
FRUIT = [
    ("d0", "apple apple apple kiwi", [0.1]),
    ("d1", "banana kiwi kiwi kiwi", [0.9]),
    ("d2", "apple apple kiwi kiwi", [0.5]),
    ("d3", "apple kiwi kiwi kiwi", [0.3]),
]
EMBEDDING_ORDER = ["d1", "d2", "d3", "d0"]
KEYWORD_ORDER = ["d0", "d2", "d3"]


@pytest.fixture
def fruit():
    index = vc.Index("fruit", "custom")
    assert index.add_documents([doc(i, t) for i, t, _ in FRUIT], [v for _, _, v in FRUIT]) == (4, 0)
    return index


# -- construction and information ---------------------------------------------


@pytest.mark.parametrize("model_id", ["VESK-COMPACT", "vesk-compact ", " custom", "", "vesk", "Custom"])
def test_unknown_model_is_refused(model_id):
    with pytest.raises(ValueError) as error:
        vc.Index("name", model_id)
    assert str(error.value) == (
        f"Invalid VeskModel '{model_id}'. Expected 'vesk-compact', 'vesk-standard', or 'custom'."
    )


@pytest.mark.parametrize("name", ["", "  padded  ", "näme"])
@pytest.mark.parametrize("model_id", ["vesk-compact", "vesk-standard", "custom"])
def test_new_index_information(name, model_id):
    info = vc.Index(name, model_id).get_info()
    assert (info.id, info.name, info.version, info.status, info.doc_count) == (name, name, "0.6.0", "Ready", 0)
    assert (info.model.id, info.model.version) == (model_id, "0.6.0")
    assert info.created_at.endswith("Z") and info.updated_at.endswith("Z")


@pytest.mark.parametrize(
    "call,error,message",
    [
        (lambda: vc.Index("n"), TypeError, "Index.__new__() missing 1 required positional argument: 'model_id'"),
        (lambda: vc.Index(1, "custom"), TypeError, "argument 'name': 'int' object cannot be converted to 'PyString'"),
        (lambda: vc.Index("n", "custom").query("q", query_embedding=[1.0]), TypeError,
         "Index.query() missing 1 required positional argument: 'top_k'"),
        (lambda: vc.Index("n", "custom").query("q", 1.5, []), TypeError,
         "argument 'top_k': 'float' object cannot be interpreted as an integer"),
        (lambda: vc.Index("n", "custom").query("q", 5, [], alpha="x"), TypeError, "argument 'alpha': must be real number, not str"),
        (lambda: vc.Index("n", "custom").add_documents([vc.GetDocumentsOptions()], [[1.0]]), TypeError,
         "argument 'docs': 'GetDocumentsOptions' object cannot be converted to 'DocumentInfo'"),
        (lambda: vc.Index("n", "custom").add_documents([doc("a")], [[1.0]], options=True), TypeError,
         "argument 'options': 'bool' object cannot be converted to 'AddDocumentsOptions'"),
        (lambda: vc.Index("n", "custom").delete_documents("a"), TypeError,
         "argument 'doc_ids': 'str' object cannot be converted to 'Sequence'"),
        (lambda: vc.Index("n", "custom").get_info(1), TypeError, "Index.get_info() takes 0 positional arguments but 1 was given"),
    ],
)
def test_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value) == message


def test_negative_top_k_overflows_without_prefix():
    with pytest.raises(OverflowError) as raised:
        vc.Index("n", "custom").query("q", -1, [])
    assert not str(raised.value).startswith("argument")


METHOD_DOCS = {
    "get_info": ("($self)", "Get metadata about this index."),
    "add_documents": (
        "($self, docs, embeddings, options=None)",
        "Add or update documents in the index.\n\nEmbeddings **must** be precomputed and provided.\n\n"
        "Returns:\n    (added, updated)",
    ),
    "delete_documents": ("($self, doc_ids)", "Delete documents by their IDs. Returns the number deleted."),
    "get_documents": ("($self, options=None)", "Get documents (optionally filtered by IDs)."),
    "query": (
        "($self, query, top_k, query_embedding, alpha=None, filter=None)",
        "Perform a semantic search using a **precomputed** query embedding.\n"
        "\n"
        "Args:\n"
        "    query: The search text.\n"
        "    top_k: Max number of results (default 5).\n"
        "    query_embedding: Precomputed embedding vector for `query`.\n"
        "    alpha: Weight for hybrid search fusion (default 0.8). A value of 0.8 favors\n"
        "        semantic search over keyword search. Higher values (closer to 1.0) give\n"
        "        more weight to semantic search, while lower values (closer to 0.0) favor\n"
        "        keyword search.",
    ),
    "serialize": ("($self)", "Serialize this index to a `SerializedIndex`."),
    "deserialize": (
        "($self, data, documents)",
        "Load serialized metadata/embeddings into this index using full documents.",
    ),
    "clear": ("($self)", "Clear all documents and embeddings."),
}


@pytest.mark.parametrize("name", list(METHOD_DOCS))
def test_method_docstrings(name):
    signature, text = METHOD_DOCS[name]
    method = getattr(vc.Index, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == text


def test_class_surface():
    assert vc.Index.__text_signature__ == "(name, model_id)"
    assert vc.Index.__module__ == "builtins"
    assert vc.Index.doc_count.__doc__ == "Number of documents in the index."
    members = [name for name in vc.Index.__dict__ if not name.startswith("__")]
    assert members == list(METHOD_DOCS) + ["doc_count"]
    with pytest.raises(AttributeError):
        vc.Index("n", "custom").doc_count = 3
    with pytest.raises(TypeError):
        type("Sub", (vc.Index,), {})


# -- documents ------------------------------------------------------------------


def test_add_update_skip_and_count():
    index = vc.Index("n", "custom")
    assert index.add_documents([doc("a", "one"), doc("b", "two")], [[1.0, 0.0], [0.0, 1.0]]) == (2, 0)
    assert index.doc_count == 2
    assert index.add_documents([doc("a", "uno"), doc("c", "three")], [[1.0, 1.0], [0.5, 0.5]]) == (1, 1)
    skipped = index.add_documents([doc("a", "eins")], [[0.0, 0.0]], vc.AddDocumentsOptions(upsert=False))
    assert skipped == (0, 0)
    assert [(d.id, d.text) for d in index.get_documents()] == [("a", "uno"), ("b", "two"), ("c", "three")]


def test_added_documents_are_copies_and_come_back_without_embedding():
    index = vc.Index("n", "custom")
    given = vc.DocumentInfo("a", "text", {"k": "v"}, [9.0, 9.0])
    index.add_documents([given], [[1.0, 2.0]])
    given.text = "changed"
    (stored,) = index.get_documents(None)
    assert (stored.id, stored.text, stored.metadata, stored.embedding) == ("a", "text", {"k": "v"}, None)


BLANK_ID = "Document id at index {} cannot be empty or only white space"
NAN = "Embedding at index {} component {} cannot be NaN"

# name: (documents stored before, batch, vectors, error). The stored documents
# are a "apple pie" [1, 0] and b "banana split" [0, 1]; without them the index
# is a new "vesk-compact" one, whose preset dimension a failed batch keeps.
FAILED_BATCHES = {
    "counts_differ": (True, [doc("z"), doc("y")], [[1.0, 0.0]], "Length of embeddings must match length of docs"),
    "empty_vector_first": (True, [doc("z", "zebra")], [[]], "Embedding vectors must be non-empty"),
    "empty_vector_later": (True, [doc("a", "cherry tart"), doc("z", "zebra"), doc("y")], [[1.0, 0.0], [1.0, 1.0], []],
                           "Embedding vectors must be non-empty"),
    "length_first": (True, [doc("a", "cherry tart")], [[1.0]], "Invalid embedding length: expected 2 but received 1."),
    "length_later": (True, [doc("a", "cherry tart"), doc("z", "zebra")], [[1.0, 0.0], [1.0]],
                     "Invalid embedding length: expected 2 but received 1."),
    "length_set_by_the_batch": (False, [doc("z", "zebra"), doc("y", "yak")], [[1.0, 2.0, 3.0], [1.0, 2.0]],
                                "Invalid embedding length: expected 3 but received 2."),
    "empty_id_first": (True, [doc("", "zebra")], [[1.0, 0.0]], BLANK_ID.format(0)),
    "blank_id_later": (True, [doc("a", "cherry tart"), doc(" \t\n", "zebra")], [[1.0, 0.0], [0.5, 0.5]], BLANK_ID.format(1)),
    "unicode_blank_id_first_batch": (False, [doc("z", "zebra"), doc("\u3000\u2003")], [[1.0, 0.0], [0.5, 0.5]],
                                     BLANK_ID.format(1)),
    "nan_first_batch": (False, [doc("z", "zebra")], [[float("nan"), 0.0]], NAN.format(0, 0)),
    "nan_replacing_later": (True, [doc("z", "zebra"), doc("a", "cherry tart")], [[1.0, 0.0], [float("inf"), -float("nan")]],
                            NAN.format(1, 1)),
}
UPSERT = {"default": None, "upsert": vc.AddDocumentsOptions(True), "no_upsert": vc.AddDocumentsOptions(False)}


@pytest.fixture(scope="module")
def aged_indexes():
    """One index per failed-batch case, each changed last in an earlier second
    than any change the test makes, so that a refreshed updated_at shows."""
    built = {}
    for name, (stored, *_) in FAILED_BATCHES.items():
        for upsert in UPSERT:
            index = vc.Index("n", "vesk-compact")
            if stored:
                index.add_documents([doc("a", "apple pie"), doc("b", "banana split")], [[1.0, 0.0], [0.0, 1.0]])
            built[name, upsert] = index
    time.sleep(1.01 - time.time() % 1)
    return built


def observed(index):
    """Everything a caller can see of an index, queries of both halves included."""
    data = index.serialize()
    return {
        "documents": [(d.id, d.text, d.metadata, d.embedding) for d in index.get_documents()],
        "serialized": (data.dimension, data.embeddings, data.doc_ids),
        "info": (index.get_info().doc_count, index.get_info().updated_at),
        "keywords": {word: [(h.id, h.text, h.score) for h in index.query(word, 5, [], alpha=0.0).docs]
                     for word in ("apple", "banana", "cherry", "zebra", "yak")},
        "embeddings": [(h.id, h.score) for h in index.query("", 5, [1.0, 0.0], alpha=1.0).docs]
        if data.embeddings else [],
    }


@pytest.mark.parametrize("upsert", list(UPSERT))
@pytest.mark.parametrize("name", list(FAILED_BATCHES))
def test_a_failed_batch_changes_nothing(aged_indexes, name, upsert):
    _, docs, embeddings, message = FAILED_BATCHES[name]
    index = aged_indexes[name, upsert]
    before = observed(index)
    with pytest.raises(ValueError) as error:
        index.add_documents(docs, embeddings, UPSERT[upsert])
    assert str(error.value) == message
    assert observed(index) == before


def test_infinities_are_stored_and_saved():
    index = vc.Index("n", "custom")
    vectors = [[float("inf"), -1.0], [0.5, float("-inf")]]
    assert index.add_documents([doc("a", "x"), doc("b", "y")], vectors) == (2, 0)
    assert vc.deserializeFromBinary(vc.serializeToBinary(index.serialize())).embeddings == vectors


def test_ids_with_white_space_around_a_visible_character_are_kept():
    index = vc.Index("n", "custom")
    assert index.add_documents([doc(" a "), doc("\tb\n")], [[1.0], [2.0]]) == (2, 0)
    assert [d.id for d in index.get_documents()] == [" a ", "\tb\n"]


def test_first_vectors_replace_the_preset_dimension():
    index = vc.Index("n", "vesk-compact")
    index.add_documents([doc("a")], [[0.5] * 512])
    with pytest.raises(ValueError, match=r"^Invalid embedding length: expected 512 but received 384\.$"):
        index.add_documents([doc("b")], [[0.5] * 384])


def test_get_delete_and_clear(fruit):
    assert fruit.get_documents(vc.GetDocumentsOptions([])) == []
    assert [d.id for d in fruit.get_documents(vc.GetDocumentsOptions(["d3", "zz", "d1"]))] == ["d1", "d3"]
    assert len(fruit.get_documents(vc.GetDocumentsOptions(None))) == 4
    assert fruit.delete_documents(["d1", "zz", "d1"]) == 1
    assert fruit.doc_count == 3
    fruit.clear()
    assert fruit.doc_count == 0
    info = fruit.get_info()
    assert (info.name, info.model.id, info.doc_count) == ("fruit", "custom", 0)


# -- serialize and deserialize --------------------------------------------------


def test_serialize_then_load_into_another_index(fruit):
    data = fruit.serialize()
    assert (data.name, data.version, data.model.id, data.model.version, data.dimension) == (
        "fruit", "0.6.0", "custom", "0.6.0", 1)
    assert data.doc_ids == ["d0", "d1", "d2", "d3"]
    assert data.embeddings == [[f32(v[0])] for _, _, v in FRUIT]

    copy = vc.Index("other", "vesk-compact")
    docs = [vc.DocumentInfo(d.id, d.text, d.metadata, e) for d, e in zip(fruit.get_documents(), data.embeddings)]
    assert copy.deserialize(data, docs) is None
    assert copy.get_info().name == "fruit"
    assert copy.get_documents()[0].embedding == data.embeddings[0]
    assert ids(copy.query("apple", 4, [1.0], alpha=0.5)) == ids(fruit.query("apple", 4, [1.0], alpha=0.5))


def serialized(doc_ids, embeddings, name="s", model="custom", dimension=1):
    return vc.SerializedIndex(name, "1.0.0", vc.ModelRef(model, "x"), dimension, embeddings, doc_ids)


@pytest.mark.parametrize(
    "data,docs,message",
    [
        (serialized(["a", "b"], [[1.0], [2.0]], name=" \t"), [doc("a"), doc("b")],
         "Invalid serialized index: missing or invalid name"),
        (serialized(["a", "b"], [[1.0]]), [doc("a"), doc("b")],
         "Invalid serialized index: embeddings array length must match docIds array length"),
        (serialized(["a", "b"], [[1.0], [2.0]]), [doc("a")],
         "Invalid serialized index: documents array length must match docIds array length"),
        (serialized(["a", "b"], [[1.0], [2.0]], model="Custom"), [doc("a"), doc("b")], "Unknown model id: Custom"),
        (serialized(["a", "b"], [[1.0], [2.0]]), [doc("a"), doc(" ")],
         "Invalid serialized index: document id cannot be empty"),
        (serialized(["a", "b"], [[1.0], [2.0]]), [doc("a"), doc("a")],
         "Invalid serialized index: duplicate document id: a"),
        (serialized(["a", "b"], [[1.0], [2.0]]), [doc("a"), doc("c")],
         "Invalid serialized index: missing document for id: b"),
    ],
)
def test_deserialize_failures_leave_the_index(fruit, data, docs, message):
    before = [(d.id, d.text) for d in fruit.get_documents()]
    with pytest.raises(ValueError) as error:
        fruit.deserialize(data, docs)
    assert str(error.value) == message
    assert [(d.id, d.text) for d in fruit.get_documents()] == before
    assert fruit.get_info().name == "fruit"


# -- query ------------------------------------------------------------------------


def test_empty_index_answers_without_checks():
    result = vc.Index("empty", "vesk-compact").query("anything", 5, [])
    assert (result.docs, result.query, result.index_name) == ([], "anything", "empty")
    assert isinstance(result.time_taken_ms, int)


def test_embedding_half_alone_ranks_by_dot_product(fruit):
    result = fruit.query("apple", 10, [1.0], alpha=1.0)
    assert ids(result) == EMBEDDING_ORDER
    assert [hit.score for hit in result.docs] == [normalised(rank_term(r, 1.0)) for r in range(1, 5)]
    assert result.docs[0].score == 1.0 and result.docs[1].score == 0.96875


def test_keyword_half_alone_ranks_by_bm25(fruit):
    result = fruit.query("apple", 10, [], alpha=0.0)  # the embedding is not needed
    assert ids(result) == KEYWORD_ORDER
    assert [hit.score for hit in result.docs] == [1.0, 0.96875, normalised(rank_term(3, 1.0))]
    assert result.docs[2].score == pytest.approx(31 / 33)
    assert result.query == "apple" and result.index_name == "fruit"


def expected_hybrid(alpha, candidates, top_k):
    """Union fusion of the two fixture rankings, each cut to `candidates`."""
    alpha = f32(alpha)
    fused = {}
    for rank, id in enumerate(EMBEDDING_ORDER[:candidates], 1):
        fused[id] = rank_term(rank, alpha)
    for rank, id in enumerate(KEYWORD_ORDER[:candidates], 1):
        fused[id] = f32(fused.get(id, 0.0) + rank_term(rank, f32(1 - alpha)))
    position = {id: i for i, (id, _, _) in enumerate(FRUIT)}
    order = sorted(fused, key=lambda id: (-fused[id], position[id]))[:top_k]
    return [(id, normalised(fused[id])) for id in order]


@pytest.mark.parametrize("alpha", [0.5, 0.3, 0.8])
@pytest.mark.parametrize("top_k", [1, 2, 4, 9])
def test_hybrid_union_scores(fruit, alpha, top_k):
    result = fruit.query("apple", top_k, [1.0], alpha=alpha)
    candidates = min(2 * top_k, len(FRUIT))
    assert [(hit.id, hit.score) for hit in result.docs] == expected_hybrid(alpha, candidates, top_k)


def test_alpha_none_means_single_precision_point_eight(fruit):
    default = fruit.query("apple", 3, [1.0])
    explicit = fruit.query("apple", 3, [1.0], alpha=0.8, filter=None)
    assert [(h.id, h.score) for h in default.docs] == [(h.id, h.score) for h in explicit.docs]
    assert [(h.id, h.score) for h in default.docs] == expected_hybrid(0.800000011920929, 4, 3)


def test_filtered_halves_keep_twice_top_k_matching_candidates():
    # n1, n2 lead both rankings but fail the filter. Among the matching
    # documents the embedding order is a, b, c and the keyword order c, b.
    # With top_k 1 each half keeps 2 matching hits: b is found by both halves
    # (0.5/32 + 0.5/32) and wins; with 3 candidates c (0.5/33 + 0.5/31) would
    # beat it, as it does with top_k 10; with 1 b would not be found at all.
    rows = [
        ("n1", "apple apple apple apple", [10.0], "no"),
        ("n2", "apple apple apple kiwi", [9.0], "no"),
        ("a", "kiwi kiwi kiwi kiwi", [3.0], "yes"),
        ("b", "apple kiwi kiwi kiwi", [2.0], "yes"),
        ("c", "apple apple kiwi kiwi", [1.0], "yes"),
    ]
    index = vc.Index("n", "custom")
    index.add_documents([doc(i, t, {"keep": k}) for i, t, _, k in rows], [v for _, _, v, _ in rows])
    keep = {"field": "keep", "condition": {"$eq": "yes"}}
    result = index.query("apple", 1, [1.0], alpha=0.5, filter=keep)
    both_second = f32(rank_term(2, 0.5) + rank_term(2, 0.5))
    assert [(h.id, h.score) for h in result.docs] == [("b", normalised(both_second))]
    assert ids(index.query("apple", 10, [1.0], alpha=0.5, filter=keep)) == ["c", "b", "a"]
    assert index.query("apple", 5, [1.0], alpha=0.5, filter={"field": "keep", "condition": {"$eq": "?"}}).docs == []


@pytest.mark.parametrize(
    "top_k,embedding,alpha,message",
    [
        (5, [], 0.5, "Embedding vectors must be non-empty"),
        (5, [1.0, 2.0, 3.0], 0.5, "Invalid query embedding length: expected 1 but received 3."),
        (5, [1.0, 2.0], 1.0, "Invalid query embedding length: expected 1 but received 2."),
    ],
)
def test_query_embedding_errors(fruit, top_k, embedding, alpha, message):
    with pytest.raises(ValueError) as error:
        fruit.query("apple", top_k, embedding, alpha=alpha)
    assert str(error.value) == message


def test_dimension_not_initialized_error():
    index = vc.Index("n", "custom")
    index.deserialize(serialized(["a"], [[1.0, 2.0]], dimension=0), [doc("a", "apple")])
    with pytest.raises(ValueError, match="^Index dimension not initialized; add documents before querying$"):
        index.query("apple", 5, [1.0, 2.0], alpha=0.5)
    assert ids(index.query("apple", 5, [], alpha=0.0)) == ["a"]


@pytest.mark.parametrize("alpha", [0.0, -2.0])
def test_keyword_only_ignores_the_embedding(fruit, alpha):
    assert ids(fruit.query("apple", 5, [], alpha=alpha)) == KEYWORD_ORDER


def test_no_hits_cases(fruit):
    assert fruit.query("apple", 0, [1.0]).docs == []
    assert fruit.query("apple", 5, [], alpha=float("nan")).docs == []


# -- borrowing ----------------------------------------------------------------------


CHANGES = {
    "add_documents": lambda index: index.add_documents([doc("new", "apple")], [[1.0]]),
    "delete_documents": lambda index: index.delete_documents(["d0"]),
    "deserialize": lambda index: index.deserialize(serialized(["x"], [[1.0]]), [doc("x")]),
    "clear": lambda index: index.clear(),
}


@pytest.mark.parametrize("change", list(CHANGES))
def test_filter_code_cannot_change_the_index_being_queried(fruit, change):
    seen = []

    class Sneaky:
        def __float__(self):
            try:
                CHANGES[change](fruit)
            except BaseException as error:  # noqa: B902 - recorded and checked below
                seen.append(error)
            seen.append(fruit.doc_count)  # reading is allowed
            return 1.0

    before = [(d.id, d.text) for d in fruit.get_documents()]
    fruit.query("apple", 5, [1.0], filter={"field": "x", "condition": {"$eq": Sneaky()}})
    assert type(seen[0]) is RuntimeError and str(seen[0]) == "Already borrowed"
    assert seen[1] == 4
    assert [(d.id, d.text) for d in fruit.get_documents()] == before
    CHANGES[change](fruit)  # allowed again once the query is over


# -- thread binding -----------------------------------------------------------------


@pytest.mark.parametrize(
    "use",
    [
        lambda index: index.query("apple", 5, [1.0]),
        lambda index: index.doc_count,
        lambda index: index.get_info(),
        lambda index: index.clear(),
    ],
)
def test_use_from_another_thread_panics(fruit, use):
    kind, error = run_in_thread(lambda: use(fruit))
    assert kind == "raised"
    assert type(error).__bases__ == (BaseException,)
    assert "vesk_core::index::PyIndex is unsendable, but sent to another thread" in str(error)
    assert fruit.doc_count == 4
    assert ids(fruit.query("apple", 5, [], alpha=0.0)) == KEYWORD_ORDER


def test_drop_on_another_thread_goes_to_the_unraisable_hook(monkeypatch):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    holder = [vc.Index("n", "custom")]
    holder[0].add_documents([doc("a")], [[1.0]])

    def drop_last_reference():
        holder.pop()

    kind, _ = run_in_thread(drop_last_reference)
    gc.collect()
    assert kind == "ok" and holder == []
    assert len(reports) == 1
    assert reports[0].exc_type is RuntimeError
    assert str(reports[0].exc_value) == "vesk_core::index::PyIndex is unsendable, but is being dropped on another thread"


def test_registered_after_the_binary_functions():
    names = [name for name in vars(vc) if not name.startswith("__")]
    functions = names.index("serializeToBinary")
    assert names[functions : functions + 2] == ["serializeToBinary", "deserializeFromBinary"]
    assert names.index("IndexStatusValues") < functions < names.index("Index") < names.index("MODEL_DOWNLOAD_URL")
