"""serializeToBinary and deserializeFromBinary: the .vesk round trip and
the refusals on either side."""

import struct

import pytest

import vesk_core as vc


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def header(version, json_length, magic=b"VESK"):
    return magic + struct.pack("<II", version, json_length)


@pytest.fixture
def index():
    index = vc.Index("stories", "custom")
    index.add_documents(
        [vc.DocumentInfo("a", "first story", {"k": "v"}), vc.DocumentInfo("b", "second story")],
        [[0.1, -2.5, 1e-8], [3.0, 0.0, -0.0]],
    )
    return index


def fields(data):
    return (data.name, data.version, data.model.id, data.model.version, data.dimension, data.embeddings, data.doc_ids)


def test_round_trip_keeps_every_field(index):
    data = index.serialize()
    blob = vc.serializeToBinary(data)
    assert isinstance(blob, bytes) and blob.startswith(header(1, len(blob) - 12))
    back = vc.deserializeFromBinary(blob)
    assert fields(back) == fields(data)
    assert back.embeddings[0] == [f32(0.1), -2.5, f32(1e-8)]


def test_round_trip_feeds_a_new_index(index):
    back = vc.deserializeFromBinary(blob=vc.serializeToBinary(index=index.serialize()))
    loaded = vc.Index("placeholder", "vesk-standard")
    loaded.deserialize(back, index.get_documents())
    assert loaded.get_info().name == "stories"
    query = ("story", 2, [1.0, 0.0, 0.0], 0.5)
    assert [(h.id, h.score) for h in loaded.query(*query).docs] == [(h.id, h.score) for h in index.query(*query).docs]


def test_hand_built_serialized_index_with_odd_values():
    data = vc.SerializedIndex("", "", vc.ModelRef("anything", ""), 2**40, [[float("inf"), -1e38]], ["", "ü"])
    assert fields(vc.deserializeFromBinary(vc.serializeToBinary(data))) == fields(data)


def test_nan_component_is_refused():
    data = vc.SerializedIndex("n", "1", vc.ModelRef("custom", "1"), 2, [[1.0, 2.0], [0.5, float("nan")]], ["a", "b"])
    with pytest.raises(ValueError) as error:
        vc.serializeToBinary(data)
    assert "NaN" in str(error.value)


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda index: vc.serializeToBinary(index), "argument 'index': 'Index' object cannot be converted to 'SerializedIndex'"),
        (lambda index: vc.serializeToBinary(None), "argument 'index': 'NoneType' object cannot be converted to 'SerializedIndex'"),
        (lambda index: vc.serializeToBinary(), "serializeToBinary() missing 1 required positional argument: 'index'"),
        (lambda index: vc.deserializeFromBinary(bytearray(b"VESK")), "argument 'blob': 'bytearray' object cannot be converted to 'PyBytes'"),
        (lambda index: vc.deserializeFromBinary(memoryview(b"VESK")), "argument 'blob': 'memoryview' object cannot be converted to 'PyBytes'"),
        (lambda index: vc.deserializeFromBinary("VESK"), "argument 'blob': 'str' object cannot be converted to 'PyBytes'"),
        (lambda index: vc.deserializeFromBinary(b"", b""), "deserializeFromBinary() takes 1 positional arguments but 2 were given"),
    ],
)
def test_argument_errors(index, call, message):
    with pytest.raises(TypeError) as error:
        call(index)
    assert str(error.value) == message


@pytest.mark.parametrize(
    "blob,message",
    [
        (b"", "binary data too short for header"),
        (b"VESK\x01\x00\x00\x00\x00\x00\x00", "binary data too short for header"),
        (b"KSEV" + bytes(8), "invalid magic number"),
        (header(3, 0), "unsupported version: 3"),
        (header(0, 0), "unsupported version: 0"),
        (header(1, 10) + b"{}", "binary data truncated"),
    ],
)
def test_read_failures(blob, message):
    with pytest.raises(ValueError) as error:
        vc.deserializeFromBinary(blob)
    assert str(error.value) == message


def test_unreadable_json_part(index):
    blob = vc.serializeToBinary(index.serialize())
    with pytest.raises(ValueError, match="^failed to parse JSON payload: "):
        vc.deserializeFromBinary(blob[:-1].replace(blob[:12], header(1, len(blob) - 13)))


@pytest.mark.parametrize(
    "function,signature,text",
    [
        (vc.serializeToBinary, "(index)", "Serialize a SerializedIndex into binary (.vesk file format)."),
        (vc.deserializeFromBinary, "(blob)", "Deserialize a binary blob into a SerializedIndex (Python object)."),
    ],
)
def test_function_docstrings(function, signature, text):
    assert function.__text_signature__ == signature
    assert function.__doc__ == text


def scramble(data: bytes) -> bytes:
    """The transform of the JSON part, as docs/vesk-format.md gives it."""
    out = bytearray(data)
    for i in range(len(out)):
        x = (i * 0x9E3779B9 + 0x7F4A7C15) & 0xFFFFFFFF
        x ^= x >> 16
        x = (x * 0x85EBCA6B) & 0xFFFFFFFF
        x ^= x >> 13
        out[i] ^= x & 0xFF
    return bytes(out)


def test_written_json_part_is_the_documented_scramble_of_compact_json(index):
    blob = vc.serializeToBinary(index.serialize())
    (length,) = struct.unpack_from("<I", blob, 8)
    assert len(blob) == 12 + length
    assert scramble(blob[12:]) == (
        b'{"name":"stories","version":"0.6.0","model":{"id":"custom","version":"0.6.0"},"dimension":3,'
        b'"embeddings":[[0.1,-2.5,1e-8],[3,0,-0]],"docIds":["a","b"]}'
    )


def version_two(meta: bytes, dimension: int, vectors, tail=b""):
    floats = b"".join(struct.pack(f"<{len(v)}f", *v) for v in vectors)
    return (b"VESK" + struct.pack("<IIII", 2, 0xDEADBEEF, dimension, len(meta)) + scramble(meta)
            + floats + tail)


def test_version_two_built_with_the_documented_layout_reads():
    meta = (b'{"name":"hosted","version":"1.2.3","model":{"id":"vesk-compact","version":"0.6.0"},'
            b'"dimension":7,"docIds":["x","y"]}')
    data = vc.deserializeFromBinary(version_two(meta, 2, [[0.5, -1.0], [float("inf"), 2.0]], tail=b"extra"))
    assert fields(data) == ("hosted", "1.2.3", "vesk-compact", "0.6.0", 2, [[0.5, -1.0], [float("inf"), 2.0]],
                            ["x", "y"])

    with pytest.raises(ValueError, match="^binary data truncated$"):
        vc.deserializeFromBinary(version_two(meta, 2, [[0.5, -1.0], [2.0]]))
