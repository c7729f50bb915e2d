"""The byte formats the service reads and writes: `.vesk` index binaries
(version 1 and version 2, JSON part scrambled) and the bulk-upload payload.
See docs/vesk-format.md for the layouts."""

import json
import math
import struct
import threading

MAGIC = b"VESK"


def _key_byte(i: int) -> int:
    x = (i * 0x9E3779B9 + 0x7F4A7C15) & 0xFFFFFFFF
    x ^= x >> 16
    x = (x * 0x85EBCA6B) & 0xFFFFFFFF
    x ^= x >> 13
    return x & 0xFF


_keystream = bytearray()
_keystream_lock = threading.Lock()


def scramble(data: bytes) -> bytes:
    """XOR with a keystream that depends on the position alone; its own inverse.
    The keystream is computed once and grown as longer parts come along."""
    with _keystream_lock:
        if len(_keystream) < len(data):
            _keystream.extend(_key_byte(i) for i in range(len(_keystream), len(data)))
        key = bytes(_keystream[: len(data)])
    mixed = int.from_bytes(data, "little") ^ int.from_bytes(key, "little")
    return mixed.to_bytes(len(data), "little")


def to_f32(value) -> float:
    """The nearest 32-bit float, as a Python float (None becomes NaN)."""
    if value is None:
        return math.nan
    try:
        return struct.unpack("<f", struct.pack("<f", float(value)))[0]
    except OverflowError:
        return math.copysign(math.inf, float(value))


def f32_text(value: float) -> str:
    """Shortest decimal text that reads back as the same 32-bit float."""
    if math.isnan(value):
        return "null"  # the format has no NaN; readers refuse the binary
    if math.isinf(value):
        return "1e39" if value > 0 else "-1e39"
    for precision in range(1, 10):
        text = f"{value:.{precision}g}"
        if to_f32(float(text)) == value:
            break
    mantissa, _, exponent = text.partition("e")
    return mantissa + ("e" + str(int(exponent)) if exponent else "")


def _compact(value) -> bytes:
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


def _meta(name, version, model, dimension, doc_ids) -> dict:
    return {"name": name, "version": version, "model": model, "dimension": dimension, "docIds": doc_ids}


def binary_v2(name, version, model, doc_ids, vectors, dimension) -> bytes:
    """Header, scrambled meta JSON, then one vector of `dimension` floats per id.
    A missing or short vector is padded with zeros so the block stays whole."""
    block = bytearray()
    for vector in vectors:
        vector = list(vector or [])[:dimension]
        vector += [0.0] * (dimension - len(vector))
        block += struct.pack(f"<{dimension}f", *vector)
    return binary_v2_from_block(name, version, model, doc_ids, bytes(block), dimension)


def binary_v2_from_block(name, version, model, doc_ids, block: bytes, dimension) -> bytes:
    """The same from vectors already packed: `block` holds one row of
    `dimension` little-endian floats per id and is written as it is."""
    meta = scramble(_compact(_meta(name, version, model, dimension, doc_ids)))
    # The word at offset 8 is not read by clients; it carries the id count.
    header = MAGIC + struct.pack("<IIII", 2, len(doc_ids), dimension, len(meta))
    return b"".join((header, meta, block))


def f32_rows(block: bytes, dimension: int) -> list:
    """Rows of `dimension` little-endian floats as lists of Python floats."""
    return [list(row) for row in struct.iter_unpack(f"<{dimension}f", block)]


def binary_v1(name, version, model, doc_ids, vectors, dimension) -> bytes:
    """Header and the scrambled JSON of the whole index, vectors included."""
    vectors = [list(v or []) for v in vectors] if dimension else []
    embeddings = "[" + ",".join("[" + ",".join(f32_text(x) for x in v) + "]" for v in vectors) + "]"
    head = _compact(_meta(name, version, model, dimension, doc_ids))
    # Put "embeddings" between "dimension" and "docIds", where the writer puts it.
    split = head.rindex(b',"docIds":')
    text = head[:split] + b',"embeddings":' + embeddings.encode() + head[split:]
    return MAGIC + struct.pack("<II", 1, len(text)) + scramble(text)


class PayloadError(ValueError):
    pass


def parse_bulk_payload(data: bytes):
    """Reads a bulk upload: (documents, vectors, dimension). Raises PayloadError."""
    if len(data) < 20:
        raise PayloadError(f"payload of {len(data)} bytes is shorter than its 20-byte header")
    magic, version, count, dimension, json_length = struct.unpack("<4sIIII", data[:20])
    if magic != MAGIC:
        raise PayloadError("bad magic")
    if version != 1:
        raise PayloadError(f"unsupported payload version {version}")
    expected = 20 + json_length + 4 * count * dimension
    if len(data) != expected:
        raise PayloadError(f"payload is {len(data)} bytes, header announces {expected}")
    try:
        documents = json.loads(data[20 : 20 + json_length].decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise PayloadError(f"JSON part: {error}") from None
    if not isinstance(documents, list) or len(documents) != count:
        raise PayloadError(f"JSON part must be an array of {count} documents")
    for document in documents:
        check_document(document, allow_embedding=False)
    offset = 20 + json_length
    vectors = []
    for i in range(count if dimension else 0):
        start = offset + 4 * dimension * i
        vectors.append(list(struct.unpack(f"<{dimension}f", data[start : start + 4 * dimension])))
    return documents, vectors, dimension


def check_document(document, allow_embedding=True):
    """A DocumentInfo object: "id" and "text" strings, "metadata" an object of
    strings or null, "embedding" an array of numbers (null for NaN) or null."""
    if not isinstance(document, dict):
        raise PayloadError("a document must be an object")
    for key in ("id", "text"):
        if not isinstance(document.get(key), str):
            raise PayloadError(f'document "{key}" must be a string')
    metadata = document.get("metadata")
    if metadata is not None and (
        not isinstance(metadata, dict) or not all(isinstance(v, str) for v in metadata.values())
    ):
        raise PayloadError(f"document {document['id']!r}: metadata must be an object of strings")
    embedding = document.get("embedding")
    if embedding is not None:
        if not allow_embedding:
            raise PayloadError(f"document {document['id']!r}: embeddings travel in the vector block")
        if not isinstance(embedding, list) or not all(
            x is None or (isinstance(x, (int, float)) and not isinstance(x, bool)) for x in embedding
        ):
            raise PayloadError(f"document {document['id']!r}: embedding must be an array of numbers")

