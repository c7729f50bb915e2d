"""Index administration figures: the bulk payload and the "addDocs" body
beside the same bytes built in Python, and ManageClient.create_index against
the reference service beside building the payload and sending it by hand.

    make build && .venv/bin/cmake --build build/py --target vesk_bench
    PYTHONPATH=build/py/python bench/.venv/bin/python bench/hosted_manage.py [--quick]

It needs numpy (bench/.venv has it), the module on PYTHONPATH and the C++
micro-benchmarks (`vesk_bench`, whose BulkPayload and AddDocsBody time the
core's builders on documents made the same way as here). It starts the
reference service (tests/service) on 127.0.0.1 and stops it at the end. The
peers run in interleaved rounds, each round changing which goes first; every
figure is the median over the rounds. Prints the machine and its load, the
figures, then one PASS or MISS line per target.
"""

from __future__ import annotations

import argparse
import http.client
import json
import os
import pathlib
import platform
import statistics
import struct
import subprocess
import sys
import time
import urllib.parse

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "service"))

import vesk_core  # noqa: E402
from harness import ServiceProcess  # noqa: E402

DIMENSION = 384
PAYLOAD_DOCS = 100_000  # the BulkPayload argument of bench/micro_manage.cpp
ADD_DOCS = 10_000  # the AddDocsBody argument
POLL_PAUSE_S = 2.0  # ManageClient's pause before each status request

# Targets: how many times faster than Python, and how much slower than by hand.
PAYLOAD_SPEEDUP = 3.0
ADD_DOCS_SPEEDUP = 5.0
CREATE_OVERHEAD = 1.5

# The documents of bench/micro_manage.cpp, made from their position alone.
WORDS = (
    "search index vector keyword hybrid ranking document service upload build query filter metadata model embed "
    "compact standard custom library package network storage binary format header payload job status poll retry "
    "python native thread runtime lock reader writer number float text debian archive mirror release stable "
    "security update kernel driver module shell editor compiler linker tool daemon client server proxy cache font "
    "theme sound video"
).split()
SECTIONS = ["libs", "utils", "net", "devel", "admin", "text", "python", "web"]
PRIORITIES = ["optional", "required", "important"]
WORDS_PER_TEXT = 24


def documents(count: int) -> list[dict]:
    return [
        {
            "id": f"doc-{i:07d}",
            "text": " ".join(WORDS[(i * 31 + w * 17) % len(WORDS)] for w in range(WORDS_PER_TEXT)),
            "metadata": {"section": SECTIONS[i % 8], "priority": PRIORITIES[i % 3], "size": str(1000 + i % 997)},
        }
        for i in range(count)
    ]


def vectors(count: int) -> np.ndarray:
    """Component j of document i: a 32-bit hash of its position scaled into
    [-0.5, 0.5), rounded once to float32."""
    position = np.arange(count * DIMENSION, dtype=np.uint64)
    hashed = (position * np.uint64(2654435761)) & np.uint64(0xFFFFFFFF)
    return (hashed.astype(np.float64) / 4294967296.0 - 0.5).astype(np.float32).reshape(count, DIMENSION)


# ----- the peers in Python ------------------------------------------------------------------------


def python_payload(docs: list[dict], matrix: np.ndarray) -> bytes:
    part = json.dumps(docs, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()
    block = matrix.astype("<f4", copy=False).tobytes()
    return b"".join([b"VESK", struct.pack("<IIII", 1, len(docs), matrix.shape[1], len(part)), part, block])


def python_add_docs_body(docs_with_embeddings: list[dict]) -> bytes:
    body = {"action": "addDocs", "docs": docs_with_embeddings, "indexName": "bench", "projectId": "proj-bench"}
    return json.dumps(body, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


# ----- the core's builders (vesk_bench) -----------------------------------------------------------


def core_seconds(vesk_bench: pathlib.Path, name: str) -> tuple[float, dict]:
    """One run of a micro-benchmark in its own process: seconds per build and
    its counters."""
    run = subprocess.run(
        [str(vesk_bench), f"--benchmark_filter=^{name}$", "--benchmark_format=json", "--benchmark_min_time=0.5"],
        capture_output=True, text=True, check=True, timeout=600,
    )  # fmt: skip
    [result] = [b for b in json.loads(run.stdout)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[result["time_unit"]]
    return result["real_time"] * scale, result


# ----- create_index against the service ----------------------------------------------------------


def put_by_hand(service: ServiceProcess, payload: bytes, count: int) -> float:
    """One PUT of the payload to a fresh upload slot, with the standard
    library's client: seconds from the first byte sent to the answer read."""
    status, answer = service.manage("initUpload", indexName="by-hand", modelId="custom", docCount=count,
                                    dimension=DIMENSION)  # fmt: skip
    assert status == 200, answer
    target = urllib.parse.urlsplit(answer["uploadUrl"])
    connection = http.client.HTTPConnection(target.hostname, target.port, timeout=600)
    try:
        start = time.perf_counter()
        connection.request("PUT", target.path, body=payload, headers={"Content-Type": "application/octet-stream"})
        reply = connection.getresponse()
        reply.read()
        seconds = time.perf_counter() - start
    finally:
        connection.close()
    assert reply.status == 200, reply.status
    return seconds


def create_index(service: ServiceProcess, client: vesk_core.ManageClient, docs: list) -> float:
    seconds, result = timed(lambda: client.create_index("bench", docs, "custom"))
    assert result.doc_count == len(docs)
    return seconds


# ----- report -----------------------------------------------------------------------------------


def machine_line() -> str:
    cpu = ""
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        cpu = next((l.split(":", 1)[1].strip() for l in lscpu.splitlines() if l.startswith("Model name")), "")
    except OSError:
        cpu = platform.processor()
    return f"{cpu}, {os.cpu_count()} cores, Python {platform.python_version()}"


def load_line() -> str:
    one, five, fifteen = os.getloadavg()
    return f"{one:.2f} {five:.2f} {fifteen:.2f}"


def verdict(passed: bool, text: str) -> str:
    return f"{'PASS' if passed else 'MISS'} {text}"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer rounds")
    parser.add_argument("--vesk-bench", type=pathlib.Path, default=ROOT / "build" / "py" / "bench" / "vesk_bench")
    args = parser.parse_args()
    if not args.vesk_bench.exists():
        print(f"{args.vesk_bench} is missing: cmake --build build/py --target vesk_bench", file=sys.stderr)
        return 2
    rounds = 2 if args.quick else 5
    create_rounds = 1 if args.quick else 3

    print(f"machine: {machine_line()}; load average before: {load_line()}")
    docs = documents(PAYLOAD_DOCS)
    matrix = vectors(PAYLOAD_DOCS)
    add_docs = [dict(d, embedding=row.tolist()) for d, row in zip(documents(ADD_DOCS), vectors(ADD_DOCS))]

    # 1. The bulk payload and the addDocs body: Python and the core by turns.
    payload_py, payload_core, body_py, body_core = [], [], [], []
    payload = b""
    for r in range(rounds):
        python_first = r % 2 == 0
        for side in ("python", "core") if python_first else ("core", "python"):
            if side == "python":
                seconds, payload = timed(lambda: python_payload(docs, matrix))
                payload_py.append(seconds)
                body_py.append(timed(lambda: python_add_docs_body(add_docs))[0])
            else:
                seconds, counters = core_seconds(args.vesk_bench, f"BulkPayload/{PAYLOAD_DOCS}/real_time")
                assert counters["payload_bytes"] == len(payload) or not payload, "the payloads differ in size"
                payload_core.append(seconds)
                body_core.append(core_seconds(args.vesk_bench, f"AddDocsBody/{ADD_DOCS}/real_time")[0])

    # 2. create_index against the service, and by hand: the core's payload
    #    build (above) plus one PUT of the same bytes with the standard library.
    with ServiceProcess().start() as service:
        client = vesk_core.ManageClient(service.project_id, service.project_key, service.manage_url)
        objects = [vesk_core.DocumentInfo(d["id"], d["text"], d["metadata"], row.tolist()) for d, row in zip(docs, matrix)]
        service.reset()  # jobs complete at their first status request: one poll pause
        client.create_index("check", objects[:100], "custom")  # warm-up: connections, the pool
        create, by_hand = [], []
        for r in range(create_rounds):
            for side in ("client", "hand") if r % 2 == 0 else ("hand", "client"):
                service.reset()
                if side == "client":
                    create.append(create_index(service, client, objects))
                else:
                    by_hand.append(put_by_hand(service, payload, PAYLOAD_DOCS))
        # The bytes that create_index sent are those built in Python here.
        service.reset()
        service.clear_requests()
        client.create_index("check", objects[:1000], "custom")
        [put] = [r for r in service.requests() if r["method"] == "PUT"]
        same_bytes = put["body"] == python_payload(docs[:1000], matrix[:1000])
    print(f"load average after: {load_line()}")

    median = statistics.median
    payload_ratio = median(payload_py) / median(payload_core)
    body_ratio = median(body_py) / median(body_core)
    put_s = median(by_hand)
    hand_s = median(payload_core) + put_s
    create_s = median(create) - POLL_PAUSE_S
    create_ratio = create_s / hand_s

    def row(label: str, times: list[float]) -> str:
        return f"  {label:<36} {median(times) * 1e3:>7,.0f} ms   (min {min(times) * 1e3:,.0f}, max {max(times) * 1e3:,.0f})"

    print()
    print(f"bulk payload of {PAYLOAD_DOCS:,} x {DIMENSION} ({len(payload) / 1e6:,.1f} MB), rounds: {rounds}")
    print(row("serialize_bulk_payload", payload_core))
    print(row("Python json.dumps + ndarray.tobytes", payload_py))
    print(f"addDocs body of {ADD_DOCS:,} documents with {DIMENSION} components, rounds: {rounds}")
    print(row("write_add_docs_body", body_core))
    print(row("Python json.dumps", body_py))
    print(f"create_index of the {PAYLOAD_DOCS:,} documents (reference service, one poll), rounds: {create_rounds}")
    print(row("ManageClient.create_index", create))
    print(f"  {'  the same without the poll pause':<36} {create_s * 1e3:>7,.0f} ms")
    print(row("one PUT of the payload by hand", by_hand))
    print(f"  {'  with the payload build':<36} {hand_s * 1e3:>7,.0f} ms   (the service reads the payload in both)")
    print(f"  the bytes that create_index uploads equal the payload built in Python: {same_bytes}")
    print()
    print(verdict(payload_ratio >= PAYLOAD_SPEEDUP,
                  f"serialize_bulk_payload {PAYLOAD_DOCS:,} x {DIMENSION} is {payload_ratio:.1f}x faster than Python "
                  f"(target >= {PAYLOAD_SPEEDUP:.0f}x)"))  # fmt: skip
    print(verdict(create_ratio <= CREATE_OVERHEAD and same_bytes,
                  f"create_index outside the poll pause takes {create_ratio:.2f}x the payload build plus one PUT "
                  f"(target <= {CREATE_OVERHEAD}x)"))  # fmt: skip
    print(verdict(body_ratio >= ADD_DOCS_SPEEDUP,
                  f"the addDocs body of {ADD_DOCS:,} documents builds {body_ratio:.1f}x faster than json.dumps "
                  f"(target >= {ADD_DOCS_SPEEDUP:.0f}x)"))  # fmt: skip
    return 0


if __name__ == "__main__":
    sys.exit(main())
