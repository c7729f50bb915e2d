"""Metadata filters given as dicts to Index.query: what each shape selects
and how a malformed one is refused."""

import fractions
import sys

import pytest

import vesk_core as vc

# One document per metadata text; the id is the text. Equality and $in
# compare texts byte for byte, so the selected ids show the exact text that
# an operand became.
VALUES = [
    "0", "1", "3", "3.0", "5", "-3", "2.5", "0.1", "0.0000001", "1e-07", "NaN", "inf", "-inf",
    "b", "abc", "9007199254740992", "9223372036854776000", "-1180591620717411300000",
]
ALL = sorted(VALUES)


@pytest.fixture(scope="module")
def index():
    docs = [vc.DocumentInfo(v, "text", {"v": v, "kind": "num" if v not in ("b", "abc") else "word"}) for v in VALUES]
    idx = vc.Index("filters", "custom")
    idx.add_documents(docs, [[1.0] for _ in docs])
    return idx


def matching(index, filter):
    # Embedding half only: every document scores the same, so the hits are
    # exactly the documents the filter keeps.
    result = index.query("", 1000, [1.0], alpha=1.0, filter=filter)
    return sorted(hit.id for hit in result.docs)


def eq(operand):
    return {"field": "v", "condition": {"$eq": operand}}


class FloatLike:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class IndexLike:
    def __index__(self):
        return 5


class Text(str):
    pass


@pytest.mark.parametrize(
    "operand,expected",
    [
        ("3.0", "3.0"),
        (Text("abc"), "abc"),
        (3, "3"),
        (3.0, "3"),
        (5, "5"),
        (-3, "-3"),
        (True, "1"),
        (False, "0"),
        (-0.0, "0"),
        (2.5, "2.5"),
        (0.1, "0.1"),
        (1e-7, "0.0000001"),
        (float("nan"), "NaN"),
        (-float("nan"), "NaN"),
        (float("inf"), "inf"),
        (float("-inf"), "-inf"),
        (2**53 + 1, "9007199254740992"),
        (2**63 - 1, "9223372036854776000"),
        (-(2.0**70), "-1180591620717411300000"),
        (FloatLike(5.0), "5"),
        (IndexLike(), "5"),
        (fractions.Fraction(5, 2), "2.5"),
    ],
)
def test_scalar_operand_text(index, operand, expected):
    assert matching(index, eq(operand)) == [expected]


@pytest.mark.parametrize(
    "filter,expected",
    [
        (None, ALL),
        ({"field": "v", "condition": {"$in": [1, "b", 2.5]}}, ["1", "2.5", "b"]),
        ({"field": "v", "condition": {"$in": []}}, []),
        ({"field": "v", "condition": {"$nin": ["b", 0]}}, [v for v in ALL if v not in ("b", "0")]),
        ({"field": "v", "condition": {"$lt": 0.5}}, ["-1180591620717411300000", "-3", "-inf", "0", "0.0000001", "1e-07", "0.1"]),
        ({"field": "v", "condition": {"$near": "not a place"}}, []),
        ({"$and": []}, ALL),
        ({"$or": []}, []),
        ({"$and": [eq("b"), {"field": "kind", "condition": {"$eq": "word"}}]}, ["b"]),
        ({"$or": [eq("b"), eq(1), eq(2.5)]}, ["1", "2.5", "b"]),
        ({"$or": [{"$and": [eq(0)]}, {"$or": [eq("abc")]}]}, ["0", "abc"]),
        # "$and" decides; an invalid "$or" beside it is not looked at.
        ({"$and": [eq("b")], "$or": "not a list"}, ["b"]),
        ({"$and": [eq("b")], "$or": [eq(1)]}, ["b"]),
        ({"$or": [eq("b")], "field": 1}, ["b"]),
        # The first operator present decides; later ones are not looked at.
        ({"field": "v", "condition": {"$eq": 1, "$ne": 2}}, ["1"]),
        ({"field": "v", "condition": {"$ne": "b", "$in": "not a list"}}, [v for v in ALL if v != "b"]),
        ({"field": "v", "condition": {"$lte": -3, "$near": None}}, ["-1180591620717411300000", "-3", "-inf"]),
        # Keys nobody asks for are ignored at every level.
        ({"field": "v", "condition": {"$eq": "b", "extra": None}, "other": [1]}, ["b"]),
        ({"$and": [eq("b")], "comment": object()}, ["b"]),
        ({"field": "missing", "condition": {"$eq": "b"}}, []),
    ],
)
def test_filter_selects(index, filter, expected):
    assert matching(index, filter) == sorted(expected)


class ShoutingDict(dict):
    def __getitem__(self, key):
        raise AssertionError("the dict's own lookup must be used")

    def get(self, key, default=None):
        raise AssertionError("the dict's own lookup must be used")


class FilterList(list):
    pass


def test_dict_and_list_subclasses_are_accepted(index):
    filter = ShoutingDict({"$or": FilterList([ShoutingDict(field="v", condition=ShoutingDict({"$in": FilterList(["b", 1])}))])})
    assert matching(index, filter) == ["1", "b"]


class IndexTooLarge:
    def __index__(self):
        return 10**400


class LargeInt(int):
    pass


@pytest.mark.parametrize(
    "filter,error,message",
    [
        ([], TypeError, "MetadataFilter must be a dict"),
        ("x", TypeError, "MetadataFilter must be a dict"),
        ({"$and": [None]}, TypeError, "MetadataFilter must be a dict"),
        ({"$or": [eq(1), (("field", "v"),)]}, TypeError, "MetadataFilter must be a dict"),
        ({}, ValueError, "Filter dict must contain 'field' and 'condition', or '$and'/'$or'"),
        ({"condition": {"$eq": 1}}, ValueError, "Filter dict must contain 'field' and 'condition', or '$and'/'$or'"),
        ({"$and": (eq(1),)}, TypeError, "$and value must be a list"),
        ({"$and": None}, TypeError, "$and value must be a list"),
        ({"$and": None, "$or": [eq(1)]}, TypeError, "$and value must be a list"),
        ({"$or": "x"}, TypeError, "$or value must be a list"),
        ({"$or": {"field": "v"}}, TypeError, "$or value must be a list"),
        ({"field": 1}, TypeError, "'int' object cannot be converted to 'PyString'"),
        ({"field": None, "condition": "ignored"}, TypeError, "'NoneType' object cannot be converted to 'PyString'"),
        ({"field": "v"}, ValueError, "Filter dict must contain 'condition' key"),
        ({"field": "v", "condition": [("$eq", 1)]}, TypeError, "'condition' must be a dict"),
        ({"field": "v", "condition": None}, TypeError, "'condition' must be a dict"),
        (
            {"field": "v", "condition": {}},
            ValueError,
            "Filter condition must contain one of: $eq, $ne, $gt, $gte, $lt, $lte, $in, $nin, $near",
        ),
        (
            {"field": "v", "condition": {"$EQ": 1, "eq": 1}},
            ValueError,
            "Filter condition must contain one of: $eq, $ne, $gt, $gte, $lt, $lte, $in, $nin, $near",
        ),
        ({"field": "v", "condition": {"$gt": None}}, TypeError, "Filter value must be a str, int, or float"),
        ({"field": "v", "condition": {"$eq": 10**400}}, TypeError, "Filter value must be a str, int, or float"),
        ({"field": "v", "condition": {"$eq": [1]}}, TypeError, "Filter value must be a str, int, or float"),
        ({"field": "v", "condition": {"$eq": b"1"}}, TypeError, "Filter value must be a str, int, or float"),
        ({"field": "v", "condition": {"$eq": "\ud800"}}, TypeError, "Filter value must be a str, int, or float"),
        ({"field": "v", "condition": {"$near": IndexTooLarge()}}, TypeError, "Filter value must be a str, int, or float"),
        ({"field": "v", "condition": {"$gte": LargeInt(10**400)}}, TypeError, "Filter value must be a str, int, or float"),
        ({"field": "v", "condition": {"$eq": 1j}}, TypeError, "Filter value must be a str, int, or float"),
        ({"field": "v", "condition": {"$in": [1, None]}}, TypeError, "Filter value must be a str, int, or float"),
        ({"field": "v", "condition": {"$in": "abc"}}, TypeError, "$in/$nin value must be a list"),
        ({"field": "v", "condition": {"$nin": (1, 2)}}, TypeError, "$in/$nin value must be a list"),
        ({"field": "v", "condition": {"$in": None}}, TypeError, "$in/$nin value must be a list"),
        ({"$and": [eq(1), {"$or": [eq(2), eq(3), {"field": 7}]}]}, TypeError, "'int' object cannot be converted to 'PyString'"),
    ],
)
def test_malformed_filter(index, filter, error, message):
    with pytest.raises(error) as raised:
        matching(index, filter)
    assert type(raised.value) is error
    assert str(raised.value) == message


class FloatFails:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


class IndexFails:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


class CustomTypeError(TypeError):
    pass


@pytest.mark.parametrize("error", [ValueError("own"), ZeroDivisionError("own"), CustomTypeError("own"), OverflowError("own")])
@pytest.mark.parametrize(
    "condition",
    [
        lambda error: {"$gt": FloatFails(error)},
        lambda error: {"$eq": IndexFails(error)},
        lambda error: {"$in": ["b", FloatFails(error)]},
    ],
)
def test_error_of_an_operands_own_conversion_is_passed_on(index, error, condition):
    with pytest.raises(type(error)) as raised:
        matching(index, {"field": "v", "condition": condition(error)})
    assert raised.value is error


def test_field_that_is_not_utf8_raises_unicode_error(index):
    with pytest.raises(UnicodeEncodeError):
        matching(index, {"field": "\ud800", "condition": {"$eq": 1}})


class CollidingKey:
    """Hashes like "$and" and fails every comparison."""

    def __hash__(self):
        return hash("$and")

    def __eq__(self, other):
        raise LookupError("compare failed")


def test_error_of_the_key_lookup_is_passed_on(index):
    with pytest.raises(LookupError, match="^compare failed$"):
        matching(index, {CollidingKey(): 1})


class Counted:
    calls = 0

    def __float__(self):
        Counted.calls += 1
        return 1.0


def test_parse_stops_at_the_first_failing_item(index):
    Counted.calls = 0
    filter = {"$or": [eq(Counted()), eq(Counted()), {"field": 7}, eq(Counted())]}
    with pytest.raises(TypeError, match="^'int' object cannot be converted to 'PyString'$"):
        matching(index, filter)
    assert Counted.calls == 2


def test_filter_is_parsed_even_on_an_empty_index():
    empty = vc.Index("empty", "custom")
    with pytest.raises(ValueError, match="^Filter dict must contain 'field' and 'condition', or '\\$and'/'\\$or'$"):
        empty.query("q", 5, [], filter={})
    assert empty.query("q", 5, [], filter={"$and": []}).docs == []


def nested(depth):
    """A filter `depth` dicts deep that keeps the document "b"."""
    filter = eq("b")
    for _ in range(depth - 1):
        filter = {"$and": [filter]}
    return filter


@pytest.fixture
def high_recursion_limit():
    """Lifts the interpreter's limit so that only the parser's own cap applies."""
    previous = sys.getrecursionlimit()
    sys.setrecursionlimit(100_000)
    yield
    sys.setrecursionlimit(previous)


def test_nesting_within_the_cap_is_parsed(index, high_recursion_limit):
    assert matching(index, nested(1000)) == ["b"]


def test_nesting_beyond_the_cap_is_refused_whatever_the_recursion_limit(index, high_recursion_limit):
    with pytest.raises(RecursionError, match="^maximum metadata filter nesting depth exceeded$"):
        matching(index, nested(1001))


@pytest.mark.parametrize("depth", [5_000, 200_000])
def test_very_deep_nesting_is_a_clean_error(index, depth):
    with pytest.raises(RecursionError):
        matching(index, nested(depth))
    assert matching(index, nested(3)) == ["b"]


def test_operand_code_that_empties_the_list_being_parsed(index):
    items = []

    class Clearing:
        def __float__(self):
            items.clear()
            return 1.0

    items.extend([eq(Clearing()), eq("b"), eq("abc")])
    # The parse sees the list as it is at each step: one item, then none.
    assert matching(index, {"$or": items}) == ["1"]


def test_operand_code_that_drops_the_condition_dict(index):
    filter = {"field": "v", "condition": {"$in": None}}

    class Dropping:
        def __float__(self):
            filter["condition"] = None
            return 5.0

    filter["condition"] = {"$in": [Dropping(), "b"]}
    assert matching(index, filter) == ["5", "b"]
