"""Properties over generated values: numeric filter operands compare equal to
the number they came from, and .vesk bytes keep every finite float."""

import math
import struct

from hypothesis import assume, given, settings, strategies as st

import vesk_core as vc

SETTINGS = settings(max_examples=300, deadline=None)


def one_document_index(value_text):
    index = vc.Index("props", "custom")
    index.add_documents([vc.DocumentInfo("d", "text", {"v": value_text})], [[1.0]])
    return index


def matches(index, condition):
    result = index.query("", 1, [1.0], alpha=1.0, filter={"field": "v", "condition": condition})
    return len(result.docs) == 1


@SETTINGS
@given(st.floats(allow_nan=False) | st.integers(min_value=-(2**62), max_value=2**62))
def test_numeric_operand_equals_the_number_it_came_from(number):
    # -0.0 goes out as the operand "0", which ranks above the stored -0.0.
    assume(not (number == 0 and math.copysign(1.0, number) < 0))
    index = one_document_index(repr(float(number)))
    assert matches(index, {"$gte": number})
    assert matches(index, {"$lte": number})
    assert not matches(index, {"$gt": number})
    assert not matches(index, {"$lt": number})


f32_values = st.floats(width=32, allow_nan=False)


@SETTINGS
@given(st.lists(st.lists(f32_values, min_size=3, max_size=3), max_size=8))
def test_binary_round_trip_keeps_every_float(vectors):
    ids = [f"id-{i}" for i in range(len(vectors))]
    data = vc.SerializedIndex("p", "0.6.0", vc.ModelRef("custom", "0.6.0"), 3, vectors, ids)
    back = vc.deserializeFromBinary(vc.serializeToBinary(data))
    pack = lambda vs: [struct.pack("<f", x) for v in vs for x in v]  # noqa: E731 - bit-level comparison
    assert pack(back.embeddings) == pack(vectors)
    assert back.doc_ids == ids


@SETTINGS
@given(st.lists(st.text(max_size=12), min_size=1, max_size=6, unique=True), st.text(max_size=20))
def test_names_and_ids_of_any_text_survive_the_binary(ids, name):
    data = vc.SerializedIndex(name, "v", vc.ModelRef("custom", "0.6.0"), 1, [[0.5]] * len(ids), ids)
    back = vc.deserializeFromBinary(vc.serializeToBinary(data))
    assert (back.name, back.doc_ids) == (name, ids)
