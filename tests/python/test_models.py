"""Behaviour of the plain data classes."""

import gc
import subprocess
import sys
import weakref

import pytest

import vesk_core as vc

MODEL = vc.ModelRef("m", "1")


def make_info():
    return vc.IndexInfo("i", "n", "v", "Ready", 3, "c", "u", vc.ModelRef("m", "1"))


def test_defaults():
    hit = vc.QueryResultDocumentInfo("a", "b")
    assert (hit.metadata, hit.score) == (None, 0.0)
    assert vc.AddDocumentsOptions().upsert is True
    assert vc.GetDocumentsOptions().doc_ids is None
    doc = vc.DocumentInfo("a", "b")
    assert (doc.metadata, doc.embedding) == (None, None)
    result = vc.SearchResult([], "q")
    assert (result.docs, result.query, result.index_name, result.time_taken_ms) == ([], "q", None, None)


def test_index_status_constants_are_plain_text():
    assert [vc.IndexStatus.NotStarted, vc.IndexStatus.Building, vc.IndexStatus.Ready, vc.IndexStatus.Failed] == [
        "NotStarted",
        "Building",
        "Ready",
        "Failed",
    ]
    assert type(vc.IndexStatus.Ready) is str
    assert vc.IndexStatus("whatever").value == "whatever"


def test_property_docstrings():
    assert vc.IndexInfo.status.__doc__ == "Stored as string; see PyIndexStatus for constants."
    assert vc.IndexInfo.id.__doc__ == ""
    assert vc.DocumentInfo.embedding.__doc__ == ""


def test_f32_rounding():
    assert vc.DocumentInfo("a", "b", embedding=[0.1, 1, 2]).embedding == [0.10000000149011612, 1.0, 2.0]
    assert vc.QueryResultDocumentInfo("a", "b", score=0.1).score == 0.10000000149011612
    opts = vc.QueryOptions()
    opts.alpha = 0.8
    assert opts.alpha == 0.800000011920929


def test_empty_list_is_distinct_from_none():
    assert vc.GetDocumentsOptions([]).doc_ids == []
    assert vc.DocumentInfo("a", "b", {}, []).metadata == {}


# (object factory, attribute, how to change what was read)
COPY_ON_READ = [
    (lambda: vc.DocumentInfo("a", "b", embedding=[1.0]), "embedding", lambda v: v.append(2.0)),
    (lambda: vc.DocumentInfo("a", "b", {"k": "v"}), "metadata", lambda v: v.update(x="y")),
    (make_info, "model", lambda v: setattr(v, "id", "changed")),
    (lambda: vc.SerializedIndex("n", "v", MODEL, 1, [[1.0]], ["a"]), "model", lambda v: setattr(v, "id", "changed")),
    (lambda: vc.SerializedIndex("n", "v", MODEL, 1, [[1.0]], ["a"]), "embeddings", lambda v: v[0].append(5.0)),
    (lambda: vc.SerializedIndex("n", "v", MODEL, 1, [[1.0]], ["a"]), "doc_ids", lambda v: v.clear()),
    (lambda: vc.SearchResult([vc.QueryResultDocumentInfo("a", "b")], "q"), "docs", lambda v: v.clear()),
    (lambda: vc.SearchResult([vc.QueryResultDocumentInfo("a", "b")], "q"), "docs", lambda v: setattr(v[0], "id", "z")),
    (lambda: vc.GetDocumentsOptions(["a"]), "doc_ids", lambda v: v.append("b")),
]


def snapshot(value):
    if isinstance(value, vc.ModelRef):
        return (value.id, value.version)
    if isinstance(value, list) and value and isinstance(value[0], vc.QueryResultDocumentInfo):
        return [(d.id, d.text, d.metadata, d.score) for d in value]
    return value


@pytest.mark.parametrize("make,attribute,change", COPY_ON_READ)
def test_reads_are_copies(make, attribute, change):
    obj = make()
    before = snapshot(getattr(obj, attribute))
    first = getattr(obj, attribute)
    assert first is not getattr(obj, attribute)
    change(first)
    assert snapshot(getattr(obj, attribute)) == before


@pytest.mark.parametrize(
    "make_holder,attribute",
    [
        (lambda value: vc.IndexInfo("i", "n", "v", "s", 1, "c", "u", value), "model"),
        (lambda value: vc.SerializedIndex("n", "v", value, 1, [], []), "model"),
    ],
)
def test_arguments_are_copied(make_holder, attribute):
    given = vc.ModelRef("m", "1")
    holder = make_holder(given)
    given.id = "changed"
    assert getattr(holder, attribute).id == "m"
    replacement = vc.ModelRef("r", "2")
    setattr(holder, attribute, replacement)
    replacement.id = "changed"
    assert (getattr(holder, attribute).id, getattr(holder, attribute).version) == ("r", "2")


def test_hits_put_into_a_search_result_are_copied():
    hit = vc.QueryResultDocumentInfo("a", "b", {"k": "v"}, 0.5)
    result = vc.SearchResult([hit], "q", "idx", 3)
    hit.id = "changed"
    [stored] = result.docs
    assert (stored.id, stored.text, stored.metadata, stored.score) == ("a", "b", {"k": "v"}, 0.5)
    assert (result.index_name, result.time_taken_ms) == ("idx", 3)


def test_query_options_filter_is_kept_by_reference():
    flt = {"field": "x", "condition": {"$eq": 1}}
    opts = vc.QueryOptions(filter=flt)
    assert opts.filter is flt
    other = object()
    opts.filter = other
    assert opts.filter is other
    opts.filter = None
    assert opts.filter is None


class Marker:
    pass


@pytest.mark.parametrize("link", ["constructor", "assignment"])
def test_query_options_in_a_reference_cycle_is_collected(link):
    marker = Marker()
    alive = weakref.ref(marker)
    flt = {"marker": marker}
    opts = vc.QueryOptions(filter=flt) if link == "constructor" else vc.QueryOptions()
    if link == "assignment":
        opts.filter = flt
    flt["options"] = opts
    del opts, flt, marker
    gc.collect()
    assert alive() is None


def test_freeing_a_long_chain_of_query_options_does_not_crash():
    # Run apart: exhausting the native stack would take the test runner down.
    code = (
        "import vesk_core\n"
        "head = None\n"
        "for _ in range(1_000_000):\n"
        "    head = vesk_core.QueryOptions(filter=head)\n"
        "del head\n"
    )
    outcome = subprocess.run([sys.executable, "-c", code], capture_output=True)
    assert outcome.returncode == 0, outcome.stderr


def test_assignment_converts_like_the_constructor():
    doc = vc.DocumentInfo("a", "b")
    doc.embedding = (1, 2)
    doc.metadata = {"k": "v"}
    assert (doc.embedding, doc.metadata) == ([1.0, 2.0], {"k": "v"})
    doc.embedding = None
    doc.metadata = None
    assert (doc.embedding, doc.metadata) == (None, None)
    info = make_info()
    info.status = "anything"
    info.doc_count = 0
    assert (info.status, info.doc_count) == ("anything", 0)


@pytest.mark.parametrize(
    "obj,attribute,value,error,message",
    [
        (vc.DocumentInfo("a", "b"), "id", 5, TypeError, "argument 'id': 'int' object cannot be converted to 'PyString'"),
        (vc.DocumentInfo("a", "b"), "id", None, TypeError, "argument 'id': 'NoneType' object cannot be converted to 'PyString'"),
        (vc.DocumentInfo("a", "b", embedding=[1]), "embedding", "x", TypeError, "argument 'embedding': 'str' object cannot be converted to 'Sequence'"),
        (vc.AddDocumentsOptions(), "upsert", None, TypeError, "argument 'upsert': 'NoneType' object cannot be converted to 'PyBool'"),
        (vc.AddDocumentsOptions(), "upsert", 0, TypeError, "argument 'upsert': 'int' object cannot be converted to 'PyBool'"),
        (vc.QueryResultDocumentInfo("a", "b"), "score", None, TypeError, "argument 'score': must be real number, not NoneType"),
        (make_info(), "model", vc.IndexStatus("x"), TypeError, "argument 'model': 'IndexStatus' object cannot be converted to 'ModelRef'"),
        (make_info(), "doc_count", -1, OverflowError, "can't convert negative int to unsigned"),
        (vc.SearchResult([], "q", time_taken_ms=5), "time_taken_ms", -1, OverflowError, "can't convert negative int to unsigned"),
    ],
)
def test_failed_assignment_leaves_the_attribute(obj, attribute, value, error, message):
    before = getattr(obj, attribute)
    before = (before.id, before.version) if isinstance(before, vc.ModelRef) else before
    with pytest.raises(error) as raised:
        setattr(obj, attribute, value)
    assert str(raised.value) == message
    after = getattr(obj, attribute)
    after = (after.id, after.version) if isinstance(after, vc.ModelRef) else after
    assert after == before


@pytest.mark.parametrize(
    "obj,attribute",
    [
        (vc.DocumentInfo("a", "b"), "id"),
        (vc.ModelRef("a", "b"), "version"),
        (vc.QueryOptions(), "filter"),
        (vc.AddDocumentsOptions(), "upsert"),
        (make_info(), "model"),
    ],
)
def test_deleting_an_attribute_is_refused(obj, attribute):
    with pytest.raises(AttributeError) as error:
        delattr(obj, attribute)
    assert str(error.value) == "can't delete attribute"


@pytest.mark.parametrize("attribute", ["index_name", "previous_updated_at", "new_updated_at", "was_updated"])
def test_refresh_result_is_read_only(attribute):
    result = vc.RefreshResult("idx", "old", "new", True)
    before = getattr(result, attribute)
    with pytest.raises(AttributeError):
        setattr(result, attribute, before)
    with pytest.raises(AttributeError):
        delattr(result, attribute)
    assert getattr(result, attribute) == before
    assert (result.index_name, result.previous_updated_at, result.new_updated_at, result.was_updated) == (
        "idx",
        "old",
        "new",
        True,
    )


def test_metadata_comes_back_with_all_entries():
    metadata = {f"k{i}": f"v{i}" for i in range(50)}
    assert vc.DocumentInfo("a", "b", metadata).metadata == metadata


def test_values_are_not_checked():
    info = vc.IndexInfo("", "", "", "not a status", 0, "", "", vc.ModelRef("", ""))
    assert (info.id, info.status) == ("", "not a status")
    assert vc.QueryOptions(alpha=7.5, top_k=0).alpha == 7.5
    assert vc.SerializedIndex("n", "v", MODEL, 0, [[]], ["a"]).embeddings == [[]]
