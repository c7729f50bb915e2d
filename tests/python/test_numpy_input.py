"""Float arrays wherever floats are taken: a C-contiguous float32 or float64
buffer (numpy array, array.array, memoryview) converts in place, and gives
bit for bit what the element-by-element conversion of the same values gives;
every other object keeps the sequence conversion and its errors."""

import array
import struct

import numpy as np
import pytest

import vesk_core as vc

MODEL = vc.ModelRef("m", "1")
ROWS, DIM = 6, 5


def bits(values):
    """The exact float64 bits of a list of floats, or of a list of such lists
    (NaN payloads and signed zeros included, unlike ==); an error text as it is."""
    if isinstance(values, str):
        return values
    if values and isinstance(values[0], list):
        return [bits(row) for row in values]
    return struct.pack(f"<{len(values)}d", *values)


def signalling_nan32():
    return np.array([0x7F800001], dtype=np.uint32).view(np.float32)[0]


def source_matrix():
    """Ordinary values and the edge cases of narrowing float64 to float32:
    ties to even, beyond the float range, below its smallest subnormal,
    subnormals, signed zeros, infinities and NaNs."""
    rng = np.random.default_rng(7)
    m = rng.normal(size=(ROWS, DIM))
    m[0] = [1 / 3, 1 + 2**-24, 1 + 3 * 2**-24, -0.0, 0.0]
    m[1] = [1e39, -1e300, 3.4028235677973366e38, 1e-50, 2**-149]
    m[2] = [np.nan, -np.nan, np.inf, -np.inf, 1.5e-45]
    return m


def narrowed(m, dtype):
    """numpy's own cast, which narrows as C does (and warns of the overflow it means)."""
    with np.errstate(over="ignore"):
        return m.astype(dtype)


def with_signalling_nan(m):
    m = m.copy()
    m[3, 1] = signalling_nan32()
    return m


# Each form makes the object passed; as_lists gives its values as the
# element path takes them. The first forms of each table take the buffer
# path, the others (strided, other byte order, other item types) the
# sequence path.
FORMS_2D = {
    "float32": lambda: with_signalling_nan(narrowed(source_matrix(), np.float32)),
    "float64": lambda: source_matrix(),
    "float64 without its NaN row": lambda: np.delete(source_matrix(), 2, axis=0),
    "float64 signalling NaN": lambda: np.array(
        [[struct.unpack("<d", struct.pack("<Q", 0x7FF0000000000001))[0], 1.0]]
    ),
    "float32 memoryview": lambda: memoryview(narrowed(source_matrix(), np.float32)),
    "float32 sliced columns": lambda: narrowed(source_matrix(), np.float32)[:, ::2],
    "float32 every other row": lambda: narrowed(source_matrix(), np.float32)[::2],
    "float32 Fortran order": lambda: np.asfortranarray(narrowed(source_matrix(), np.float32)),
    "float32 big-endian": lambda: narrowed(source_matrix(), ">f4"),
    "float16": lambda: narrowed(source_matrix(), np.float16),
    "int64": lambda: np.arange(ROWS * DIM, dtype=np.int64).reshape(ROWS, DIM) - 7,
}

FORMS_1D = {
    "float32": lambda: with_signalling_nan(narrowed(source_matrix(), np.float32))[3],
    "float64": lambda: source_matrix()[1],
    "float32 array.array": lambda: array.array("f", narrowed(source_matrix()[0], np.float32)),
    "float64 array.array": lambda: array.array("d", source_matrix()[1]),
    "float32 every other item": lambda: narrowed(source_matrix(), np.float32)[2, ::2],
    "float32 big-endian": lambda: narrowed(source_matrix()[1], ">f4"),
    "float16": lambda: narrowed(source_matrix()[0], np.float16),
    "int64": lambda: np.arange(-3, 4, dtype=np.int64),
    "bytes": lambda: b"\x00\x01\xff",
    "bytearray": lambda: bytearray(b"\x07\x80"),
    "int32 array.array": lambda: array.array("i", [1, -2, 3]),
}


def as_lists(value):
    """The values as plain lists of Python numbers: what the element path
    sees when it reads each item of the object as a Python number."""
    if isinstance(value, (memoryview, np.ndarray)):
        return value.tolist()
    return list(value)


# Where a list of vectors is taken: each call returns the vectors it stored, as Python floats.
def serialized_index_argument(vectors):
    return vc.SerializedIndex("n", "v", MODEL, DIM, vectors, []).embeddings


def serialized_index_attribute(vectors):
    data = vc.SerializedIndex("n", "v", MODEL, DIM, [], [])
    data.embeddings = vectors
    return data.embeddings


def index_add_documents(vectors):
    """The vectors stored, or the text that refuses a batch holding a NaN."""
    index = vc.Index("i", "custom")
    count = len(as_lists(vectors))
    try:
        index.add_documents([vc.DocumentInfo(f"d{i}", f"text {i}") for i in range(count)], vectors)
    except ValueError as error:
        return str(error)
    return index.serialize().embeddings


MATRIX_SITES = [serialized_index_argument, serialized_index_attribute, index_add_documents]


# Where a list of floats is taken.
def document_info_argument(vector):
    return vc.DocumentInfo("a", "t", embedding=vector).embedding


def document_info_attribute(vector):
    doc = vc.DocumentInfo("a", "t")
    doc.embedding = vector
    return doc.embedding


def query_options_argument(vector):
    return vc.QueryOptions(embedding=vector).embedding


def query_options_attribute(vector):
    options = vc.QueryOptions()
    options.embedding = vector
    return options.embedding


def serialized_index_row(vector):
    return vc.SerializedIndex("n", "v", MODEL, DIM, [vector], []).embeddings[0]


VECTOR_SITES = [document_info_argument, document_info_attribute, query_options_argument,
                query_options_attribute, serialized_index_row]  # fmt: skip


@pytest.mark.parametrize("site", MATRIX_SITES, ids=lambda f: f.__name__)
@pytest.mark.parametrize("form", list(FORMS_2D))
def test_a_matrix_converts_bit_for_bit_like_its_lists(site, form):
    value = FORMS_2D[form]()
    assert bits(site(value)) == bits(site(as_lists(value)))


@pytest.mark.parametrize("site", VECTOR_SITES, ids=lambda f: f.__name__)
@pytest.mark.parametrize("form", list(FORMS_1D))
def test_a_vector_converts_bit_for_bit_like_its_list(site, form):
    value = FORMS_1D[form]()
    assert bits(site(value)) == bits(site(as_lists(value)))


def test_narrowing_rounds_to_nearest_and_overflows_to_infinity():
    # The same rule as a Python float argument: no OverflowError beyond the range.
    narrowed = query_options_argument(np.array([1 + 2**-24, 1 + 3 * 2**-24, 1e39, -1e300, 1e-50]))
    assert narrowed == [1.0, 1 + 2**-22, float("inf"), float("-inf"), 0.0]
    assert narrowed == query_options_argument([1 + 2**-24, 1 + 3 * 2**-24, 1e39, -1e300, 1e-50])


@pytest.fixture
def corpus():
    """Documents whose vectors hold a row of infinities and ties, and queries of both dtypes."""
    rng = np.random.default_rng(11)
    vectors = rng.normal(size=(40, 16)).astype(np.float32)
    vectors[5] = np.inf
    vectors[5, ::3] = -np.inf
    vectors[9] = vectors[10]
    words = ["apple", "pear", "plum", "fig", "kiwi"]
    docs = [vc.DocumentInfo(f"d{i}", f"{words[i % 5]} {words[(i * 3) % 5]} number {i}") for i in range(40)]
    queries = rng.normal(size=(4, 16))
    queries[3, 2] = np.nan
    return docs, vectors, queries


def hits(result):
    return [(hit.id, bits([hit.score])) for hit in result.docs]


@pytest.mark.parametrize("stored", ["float32", "float64", "float32 sliced"])
def test_an_index_built_and_queried_from_arrays_answers_like_one_from_lists(corpus, stored):
    docs, vectors, queries = corpus
    given = {"float32": vectors, "float64": vectors.astype(np.float64),
             "float32 sliced": np.repeat(vectors, 2, axis=1)[:, ::2]}[stored]  # fmt: skip
    from_lists, from_array = vc.Index("l", "custom"), vc.Index("a", "custom")
    assert from_lists.add_documents(docs, vectors.tolist()) == from_array.add_documents(docs, given)
    assert bits(from_array.serialize().embeddings) == bits(from_lists.serialize().embeddings)
    for query in queries:
        for vector in (query, query.astype(np.float32)):
            for alpha in (1.0, 0.5):
                expected = hits(from_lists.query("apple fig", 7, vector.tolist(), alpha=alpha))
                assert hits(from_array.query("apple fig", 7, vector, alpha=alpha)) == expected
                assert hits(from_lists.query("apple fig", 7, vector, alpha=alpha)) == expected


def test_arrays_replace_and_skip_like_lists(corpus):
    # Batches with new ids, ids repeated in the batch and ids already stored.
    docs, vectors, _ = corpus
    batches = [(docs[:10], vectors[:10]), (docs[5:15] + docs[:3], vectors[20:33]), (docs[:0], vectors[:0])]
    for upsert in (True, False):
        options = vc.AddDocumentsOptions(upsert)
        from_lists, from_array = vc.Index("l", "custom"), vc.Index("a", "custom")
        for batch_docs, batch_vectors in batches:
            counts = from_lists.add_documents(batch_docs, batch_vectors.tolist(), options)
            assert from_array.add_documents(batch_docs, batch_vectors, options) == counts
        assert bits(from_array.serialize().embeddings) == bits(from_lists.serialize().embeddings)
        assert [d.text for d in from_array.get_documents()] == [d.text for d in from_lists.get_documents()]


@pytest.mark.parametrize(
    "docs,empty,expected",
    [
        (0, np.empty((0, 4), np.float32), (0, 0)),
        (0, np.empty((0, 0)), (0, 0)),
        (2, np.empty((2, 0), np.float32), ValueError("Embedding vectors must be non-empty")),
        (3, np.zeros((2, 4), np.float32), ValueError("Length of embeddings must match length of docs")),
    ],
)
def test_empty_and_mismatched_batches_behave_as_their_lists(docs, empty, expected):
    batch = [vc.DocumentInfo(f"d{i}", "t") for i in range(docs)]
    for embeddings in (empty, empty.tolist()):
        index = vc.Index("i", "custom")
        if isinstance(expected, Exception):
            with pytest.raises(type(expected), match=f"^{expected}$"):
                index.add_documents(batch, embeddings)
        else:
            assert index.add_documents(batch, embeddings) == expected


# Every way a batch's vectors come: the in-place and narrowed buffers, and sequences.
NAN_BATCH_FORMS = {
    "float32": lambda m: m.astype(np.float32),
    "float64": lambda m: m,
    "float32 memoryview": lambda m: memoryview(m.astype(np.float32)),
    "float64 sliced columns": lambda m: np.repeat(m, 2, axis=1)[:, ::2],
    "float32 array.array rows": lambda m: [array.array("f", row) for row in m],
    "lists": lambda m: m.tolist(),
}


@pytest.mark.parametrize("form", list(NAN_BATCH_FORMS))
@pytest.mark.parametrize("row, column", [(0, 0), (3, 10)])
def test_a_nan_is_refused_by_its_place_and_changes_nothing(form, row, column):
    index = vc.Index("i", "custom")
    index.add_documents([vc.DocumentInfo("d1", "kept")], [[0.5] * 11])
    m = np.arange(4 * 11, dtype=np.float64).reshape(4, 11)
    m[1, 4] = np.inf
    m[row, column] = np.nan
    batch = [vc.DocumentInfo(f"d{i}", "new") for i in range(4)]  # d1 would replace the kept document
    with pytest.raises(ValueError) as error:
        index.add_documents(batch, NAN_BATCH_FORMS[form](m))
    assert str(error.value) == f"Embedding at index {row} component {column} cannot be NaN"
    assert index.serialize().embeddings == [[0.5] * 11]
    assert [(d.id, d.text) for d in index.get_documents()] == [("d1", "kept")]


def test_an_empty_query_vector_is_an_empty_list(corpus):
    docs, vectors, _ = corpus
    index = vc.Index("i", "custom")
    index.add_documents(docs, vectors)
    assert query_options_argument(np.empty(0, np.float32)) == []
    for top_k in (0, 5):
        outcomes = []
        for empty in ([], np.empty(0, np.float32), np.empty(0)):
            try:
                outcomes.append(hits(index.query("plum", top_k, empty, alpha=0.5)))
            except ValueError as error:
                outcomes.append(str(error))
        assert outcomes[1:] == outcomes[:1] * 2


def numpy_scalar_error():
    with pytest.raises(TypeError) as error:
        float(np.zeros(2))
    return str(error.value)


@pytest.mark.parametrize(
    "call,message",
    [
        # A vector where a list of vectors is taken: its items are not sequences.
        (lambda: vc.Index("i", "custom").add_documents([vc.DocumentInfo("a", "t")], np.zeros(3, np.float32)),
         "argument 'embeddings': 'float32' object cannot be converted to 'Sequence'"),
        (lambda: vc.SerializedIndex("n", "v", MODEL, 3, np.zeros(3), []),
         "argument 'embeddings': 'float64' object cannot be converted to 'Sequence'"),
        # 0-d arrays and numpy scalars.
        (lambda: vc.QueryOptions(embedding=np.array(1.0, np.float32)), "argument 'embedding': len() of unsized object"),
        (lambda: vc.DocumentInfo("a", "t", embedding=np.float64(1.0)),
         "argument 'embedding': 'float64' object cannot be converted to 'Sequence'"),
        # A matrix where a vector is taken, and three dimensions where a matrix is.
        (lambda: vc.Index("i", "custom").query("q", 5, np.zeros((2, 2), np.float32)),
         "argument 'query_embedding': " + numpy_scalar_error()),
        (lambda: vc.SerializedIndex("n", "v", MODEL, 2, np.zeros((2, 2, 2), np.float32), []),
         "argument 'embeddings': " + numpy_scalar_error()),
        # Items that are no numbers.
        (lambda: vc.QueryOptions(embedding=np.array(["a"])), "argument 'embedding': must be real number, not numpy.str_"),
        (lambda: vc.DocumentInfo("a", "t", embedding="12"), "argument 'embedding': 'str' object cannot be converted to 'Sequence'"),
    ],
)  # fmt: skip
def test_other_objects_keep_the_sequence_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


def exported_buffers_are_released(make_call):
    """Runs the call on an array.array('f') (1-D) and on a 2-D memoryview of
    one, then checks that neither is still exported: an array.array cannot
    grow and a memoryview cannot be released while a buffer is out."""
    vector = array.array("f", [1.0, 2.0, 3.0, 4.0])
    matrix_source = array.array("f", [1.0, 2.0, 3.0, 4.0])
    matrix = memoryview(matrix_source).cast("B").cast("f", (2, 2))
    outcome = None
    try:
        make_call(vector, matrix)
    except Exception as error:
        outcome = type(error)
    vector.append(5.0)
    matrix.release()
    matrix_source.append(5.0)
    return outcome


@pytest.mark.parametrize(
    "call,outcome",
    [
        (lambda v, m: vc.Index("i", "custom").add_documents([vc.DocumentInfo("a", "t"), vc.DocumentInfo("b", "t")], m), None),
        (lambda v, m: vc.Index("i", "custom").add_documents([vc.DocumentInfo("a", "t")], m), ValueError),
        (lambda v, m: vc.Index("i", "custom").add_documents([vc.DocumentInfo("a", "t")], m, "not options"), TypeError),
        (lambda v, m: vc.Index("i", "custom").add_documents([vc.DocumentInfo("a", "t")], v), TypeError),
        (lambda v, m: vc.SerializedIndex("n", "v", MODEL, 2, m, []), None),
        (lambda v, m: vc.SerializedIndex("n", "v", MODEL, 2, m, None), TypeError),
        (lambda v, m: vc.Index("i", "custom").query("q", 5, v), None),
        (lambda v, m: vc.Index("i", "custom").query("q", 5, v, filter=5), TypeError),
        (lambda v, m: vc.DocumentInfo("a", "t", embedding=v), None),
        (lambda v, m: vc.QueryOptions(embedding=m), NotImplementedError),  # the memoryview's own
    ],
)  # fmt: skip
def test_buffers_are_released_on_every_path(call, outcome):
    assert exported_buffers_are_released(call) is outcome
