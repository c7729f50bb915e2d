"""How constructors take and convert their arguments."""

import pytest

import vesk_core as vc

MODEL = vc.ModelRef("m", "1")


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: vc.ModelRef(), "ModelRef.__new__() missing 2 required positional arguments: 'id' and 'version'"),
        (lambda: vc.ModelRef("a"), "ModelRef.__new__() missing 1 required positional argument: 'version'"),
        (lambda: vc.ModelRef(version="v"), "ModelRef.__new__() missing 1 required positional argument: 'id'"),
        (
            lambda: vc.SerializedIndex("n"),
            "SerializedIndex.__new__() missing 5 required positional arguments: "
            "'version', 'model', 'dimension', 'embeddings', and 'doc_ids'",
        ),
        (lambda: vc.DocumentInfo(metadata=None), "DocumentInfo.__new__() missing 2 required positional arguments: 'id' and 'text'"),
        (lambda: vc.ModelRef("a", "b", "c"), "ModelRef.__new__() takes 2 positional arguments but 3 were given"),
        (lambda: vc.AddDocumentsOptions(True, True), "AddDocumentsOptions.__new__() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: vc.DocumentInfo("a", "b", None, None, 1), "DocumentInfo.__new__() takes from 2 to 4 positional arguments but 5 were given"),
        (lambda: vc.ModelRef("a", "b", ids="x"), "ModelRef.__new__() got an unexpected keyword argument 'ids'"),
        (lambda: vc.ModelRef("a", "b", id="x"), "ModelRef.__new__() got multiple values for argument 'id'"),
        (lambda: vc.DocumentInfo("a", "b", None, metadata={}), "DocumentInfo.__new__() got multiple values for argument 'metadata'"),
    ],
)
def test_argument_count_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


def test_arguments_by_keyword_in_any_order():
    doc = vc.DocumentInfo(embedding=[1], text="t", id="i")
    assert (doc.id, doc.text, doc.metadata, doc.embedding) == ("i", "t", None, [1.0])


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: vc.ModelRef(1, "v"), "argument 'id': 'int' object cannot be converted to 'PyString'"),
        (lambda: vc.ModelRef("a", True), "argument 'version': 'bool' object cannot be converted to 'PyString'"),
        (lambda: vc.ModelRef(None, "v"), "argument 'id': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda: vc.DocumentInfo("a", "b", {"k": 1}), "argument 'metadata': 'int' object cannot be converted to 'PyString'"),
        (lambda: vc.DocumentInfo("a", "b", {1: "v"}), "argument 'metadata': 'int' object cannot be converted to 'PyString'"),
        (lambda: vc.DocumentInfo("a", "b", [("k", "v")]), "argument 'metadata': 'list' object cannot be converted to 'PyDict'"),
        (lambda: vc.DocumentInfo("a", "b", embedding="12"), "argument 'embedding': 'str' object cannot be converted to 'Sequence'"),
        (lambda: vc.DocumentInfo("a", "b", embedding=5), "argument 'embedding': 'int' object cannot be converted to 'Sequence'"),
        (lambda: vc.DocumentInfo("a", "b", embedding=[1, "x"]), "argument 'embedding': must be real number, not str"),
        (lambda: vc.IndexInfo("i", "n", "v", "s", 1.5, "c", "u", MODEL), "argument 'doc_count': 'float' object cannot be interpreted as an integer"),
        (lambda: vc.IndexInfo("i", "n", "v", "s", 1, "c", "u", ("m", "1")), "argument 'model': 'tuple' object cannot be converted to 'ModelRef'"),
        (lambda: vc.SearchResult([vc.DocumentInfo("a", "b")], "q"), "argument 'docs': 'DocumentInfo' object cannot be converted to 'QueryResultDocumentInfo'"),
        (lambda: vc.QueryResultDocumentInfo("a", "b", score=None), "argument 'score': must be real number, not NoneType"),
        (lambda: vc.QueryResultDocumentInfo("a", "b", score="1"), "argument 'score': must be real number, not str"),
        (lambda: vc.GetDocumentsOptions("abc"), "argument 'doc_ids': 'str' object cannot be converted to 'Sequence'"),
    ],
)
def test_conversion_type_errors_name_the_argument(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


@pytest.mark.parametrize("value", [None, 0, 1, "true", 1.0])
def test_upsert_takes_only_bool(value):
    with pytest.raises(TypeError, match=r"^argument 'upsert': "):
        vc.AddDocumentsOptions(value)


@pytest.mark.parametrize(
    "call",
    [
        lambda: vc.SearchResult([], "q", time_taken_ms=-1),
        lambda: vc.IndexInfo("i", "n", "v", "s", -1, "c", "u", MODEL),
        lambda: vc.IndexInfo("i", "n", "v", "s", 2**64, "c", "u", MODEL),
        lambda: vc.QueryOptions(top_k=-5),
        lambda: vc.QueryResultDocumentInfo("a", "b", score=10**400),
    ],
)
def test_overflow_passes_through_without_prefix(call):
    with pytest.raises(OverflowError) as error:
        call()
    assert "argument" not in str(error.value)


def test_unencodable_text_raises_unicode_error_unchanged():
    with pytest.raises(UnicodeEncodeError):
        vc.ModelRef("\ud800", "v")


class Count:
    def __index__(self):
        return 7


class Half:
    def __float__(self):
        return 0.5


class Text(str):
    pass


@pytest.mark.parametrize(
    "make,attribute,expected",
    [
        (lambda: vc.IndexInfo("i", "n", "v", "s", True, "c", "u", MODEL), "doc_count", 1),
        (lambda: vc.IndexInfo("i", "n", "v", "s", Count(), "c", "u", MODEL), "doc_count", 7),
        (lambda: vc.QueryOptions(alpha=Half()), "alpha", 0.5),
        (lambda: vc.QueryOptions(alpha=Count()), "alpha", 7.0),
        (lambda: vc.QueryOptions(embedding=(1, 2.5)), "embedding", [1.0, 2.5]),
        (lambda: vc.GetDocumentsOptions(("a", Text("b"))), "doc_ids", ["a", "b"]),
        (lambda: vc.ModelRef(Text("x"), "v"), "id", "x"),
        (lambda: vc.SerializedIndex("n", "v", MODEL, 2, ((1, 2), [3, 4]), []), "embeddings", [[1.0, 2.0], [3.0, 4.0]]),
    ],
)
def test_accepted_conversions(make, attribute, expected):
    value = getattr(make(), attribute)
    assert value == expected
    assert type(value) is type(expected)


def test_none_means_absent_only_where_the_default_is_none():
    opts = vc.QueryOptions(None, None, None, None)
    assert (opts.embedding, opts.top_k, opts.alpha, opts.filter) == (None, None, None, None)
    assert vc.SearchResult([], "q", None, None).index_name is None
    with pytest.raises(TypeError, match="argument 'query'"):
        vc.SearchResult([], None)


class CustomTypeError(TypeError):
    pass


class RaisesFromIndex:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


@pytest.mark.parametrize(
    "error",
    [CustomTypeError("own failure"), ValueError("own failure"), KeyError("own failure")],
)
def test_other_errors_of_the_conversion_pass_through_unchanged(error):
    with pytest.raises(type(error)) as raised:
        vc.QueryOptions(top_k=RaisesFromIndex(error))
    assert raised.value is error


class LyingLength:
    """A sequence whose __len__ claims more items than __getitem__ gives."""

    def __init__(self, items, claimed):
        self.items = items
        self.claimed = claimed

    def __len__(self):
        return self.claimed

    def __getitem__(self, i):
        return self.items[i]


LIARS = {
    "doc_ids": lambda n: vc.GetDocumentsOptions(LyingLength(["a"], n)),
    "embedding": lambda n: vc.DocumentInfo("a", "t", embedding=LyingLength([1.0], n)),
    "embeddings": lambda n: vc.SerializedIndex("n", "v", MODEL, 1, LyingLength([[1.0]], n), []),
    "embedding_row": lambda n: vc.SerializedIndex("n", "v", MODEL, 1, [LyingLength([1.0], n)], []),
    "add_documents": lambda n: vc.Index("i", "custom").add_documents(LyingLength([vc.DocumentInfo("a", "t")], n), [[1.0]]),
    "query_embedding": lambda n: vc.Index("i", "custom").query("q", 5, LyingLength([1.0], n)),
}


@pytest.mark.parametrize("claimed", [2, 2**40, 2**62, 2**63 - 1])
@pytest.mark.parametrize("argument", list(LIARS))
def test_a_lying_length_fails_like_any_missing_item(argument, claimed):
    # Whatever the claim, the conversion reads item by item and fails with
    # the error of the first missing one, reserving nothing for the claim.
    with pytest.raises(IndexError, match="^list index out of range$"):
        LIARS[argument](claimed)
