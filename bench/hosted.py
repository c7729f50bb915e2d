"""The hosted section of `make bench`: an index served by the reference
service (tests/service, its own process, 127.0.0.1) loaded by the index
manager, its queries during refreshes, and the cost of IndexManager.query.

`run.py` runs it after the local sizes, or alone with --hosted-only.
The index: N documents of the corpus (N = 100,000, or 20,000 with --quick;
copies beyond the corpus get ids with '#k') with seeded random unit vectors of
384 floats, served as a version-2 binary. The C++ program (hosted_*.cpp)
times load_index and its parts and the queries during refreshes on the core
directly and prints JSON; the call overhead is timed here, from Python.
"""

from __future__ import annotations

import gc
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import timeit
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tests" / "service"))

import vesk_core  # noqa: E402
from harness import ServiceProcess  # noqa: E402
from machine import Activity, machine  # noqa: E402

DIMENSION = 384
DEFAULT_PROGRAM = ROOT / "build" / "py" / "bench" / "vesk_bench_hosted"
INDEX_NAME = "hosted-bench"
TEN_DOCS_NAME = "ten-docs"
LOAD_MARGIN = 1.3  # load_index within this multiple of the sum of its parts
P99_MARGIN = 2.0  # queries' p99 during refreshes within this multiple of the idle p99
OVERHEAD_US = 10.0  # IndexManager.query at most this much above Index.query
PROGRAM_TIME_LIMIT_S = 900


def settings(quick: bool) -> dict:
    if quick:
        return {"n": 20_000, "load_rounds": 3, "query_rounds": 2, "idle_queries": 400, "refreshes_per_round": 2,
                "overhead_rounds": 7, "overhead_calls": 2_000}
    return {"n": 100_000, "load_rounds": 9, "query_rounds": 4, "idle_queries": 600, "refreshes_per_round": 2,
            "overhead_rounds": 15, "overhead_calls": 2_000}


# -- data ----------------------------------------------------------------------------------


def documents(corpus, n: int) -> list[dict]:
    """N documents of the corpus in order, copies beyond it with ids 'name#k'."""
    base = len(corpus.docs)
    out = []
    for row in range(n):
        doc = corpus.docs[row % base]
        doc_id = doc.id if row < base else f"{doc.id}#{row // base}"
        out.append({"id": doc_id, "text": doc.text, "metadata": doc.metadata})
    return out


def unit_vectors(n: int, seed: int = 5) -> np.ndarray:
    vectors = np.random.default_rng(seed).normal(size=(n, DIMENSION)).astype(np.float32)
    vectors /= np.linalg.norm(vectors, axis=1, keepdims=True)
    return vectors


# -- the parts -------------------------------------------------------------------------------


def run_program(program: Path, service: ServiceProcess, queries: list[str], s: dict) -> dict:
    """The C++ half: load_index and its parts, queries during refreshes."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt", prefix="vesk-hosted-queries-") as file:
        file.write("\n".join(q.replace("\n", " ") for q in queries) + "\n")
        file.flush()
        command = [str(program), f"--base-url={service.manage_url}", f"--project-id={service.project_id}",
                   f"--project-key={service.project_key}", f"--index={INDEX_NAME}", f"--queries={file.name}",
                   f"--dimension={DIMENSION}", f"--load-rounds={s['load_rounds']}",
                   f"--query-rounds={s['query_rounds']}", f"--idle-queries={s['idle_queries']}",
                   f"--refreshes-per-round={s['refreshes_per_round']}", f"--time-limit={PROGRAM_TIME_LIMIT_S}"]
        # stderr passes through: the program's progress lines.
        done = subprocess.run(command, stdout=subprocess.PIPE, timeout=PROGRAM_TIME_LIMIT_S + 120, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{program.name} ended with status {done.returncode}")
    return json.loads(done.stdout)


def query_overhead(service: ServiceProcess, s: dict) -> dict:
    """IndexManager.query against Index.query on the same 10 documents and
    vectors, one hybrid query ("free software", 384 floats, top 10), in
    interleaved rounds of timeit; µs per call."""
    rng = np.random.default_rng(3)
    words = ["free", "software", "library", "tool", "python", "audio", "daemon", "editor", "font", "game"]
    docs = [{"id": f"d{i}", "text": f"{w} package number {i}", "metadata": {"section": "misc"}}
            for i, w in enumerate(words)]
    vectors = rng.normal(size=(len(docs), DIMENSION)).astype(np.float32).tolist()
    query = rng.normal(size=DIMENSION).astype(np.float32).tolist()
    service.put_index(TEN_DOCS_NAME, docs, embeddings=vectors, model="vesk-compact")

    manager = vesk_core.IndexManager(service.project_id, service.project_key, base_url=service.manage_url)
    manager.load_index(TEN_DOCS_NAME)
    index = vesk_core.Index(TEN_DOCS_NAME, "vesk-compact")
    index.add_documents([vesk_core.DocumentInfo(d["id"], d["text"], d["metadata"]) for d in docs], vectors)
    calls = {"IndexManager.query": lambda: manager.query(TEN_DOCS_NAME, "free software", query, 10, 0.8),
             "Index.query": lambda: index.query("free software", 10, query, 0.8)}
    same = [[(hit.id, hit.score) for hit in call().docs] for call in calls.values()]
    if same[0] != same[1]:
        raise RuntimeError(f"the manager's index and the local one disagree: {same}")
    for call in calls.values():
        timeit.timeit(call, number=s["overhead_calls"] // 10)  # warm-up
    per_round: dict[str, list[float]] = {name: [] for name in calls}
    for round_ in range(s["overhead_rounds"]):
        for name in calls if round_ % 2 == 0 else reversed(calls):
            per_round[name].append(timeit.timeit(calls[name], number=s["overhead_calls"]) / s["overhead_calls"] * 1e6)
    del manager, calls  # its final usage report goes out while the service still runs
    gc.collect()
    return {"us_per_round": per_round, "calls_per_round": s["overhead_calls"],
            "median_us": {name: statistics.median(values) for name, values in per_round.items()}}


# -- the section ------------------------------------------------------------------------------


def run(corpus, quick: bool, program: Path = DEFAULT_PROGRAM) -> dict:
    if not program.exists():
        raise SystemExit(f"hosted: {program} is missing; build it with "
                         "`cmake --build build/py --target vesk_bench_hosted` (make bench does)")
    s = settings(quick)
    n = s["n"]
    activity = Activity()
    print(f"\n== hosted: N = {n:,} x {DIMENSION}, reference service on 127.0.0.1 ==", flush=True)
    with ServiceProcess() as service:
        started = time.perf_counter()
        docs = documents(corpus, n)
        block = unit_vectors(n).astype("<f4").tobytes()
        service.put_index(INDEX_NAME, docs, vector_block=block, dimension=DIMENSION, model="vesk-compact")
        del docs, block
        gc.collect()
        print(f"hosted: index put on the service in {time.perf_counter() - started:.1f} s", flush=True)
        core = run_program(program, service, corpus.queries, s)
        overhead = query_overhead(service, s)
    result = {"n": n, "dimension": DIMENSION, "settings": s, "core": core, "call_overhead": overhead,
              "activity": activity.finish(), "machine": machine()}
    result["targets"] = targets(result)
    return result


def median(values: list[float]) -> float:
    return statistics.median(values) if values else float("nan")


def targets(r: dict) -> list[dict]:
    load, queries, overhead = r["core"]["load"], r["core"]["queries"], r["call_overhead"]["median_us"]
    parts_sum = sum(median(v) for v in load["parts"].values())
    whole = median(load["load_index"])
    idle, busy = queries["idle"], queries["during_refreshes"]
    failures = busy["failures"] + idle["failures"] + queries["refreshes"]["failures"]
    difference = overhead["IndexManager.query"] - overhead["Index.query"]
    checks = [
        (f"load_index within {LOAD_MARGIN}x the sum of its parts", whole / parts_sum, f"<= {LOAD_MARGIN}",
         whole <= LOAD_MARGIN * parts_sum),
        ("no query or refresh fails during refreshes", failures, "0", failures == 0 and len(queries["refreshes"]["seconds"]) > 0),
        (f"query p99 during refreshes within {P99_MARGIN}x idle", busy["p99_ms"] / idle["p99_ms"], f"<= {P99_MARGIN}",
         busy["p99_ms"] <= P99_MARGIN * idle["p99_ms"]),
        (f"IndexManager.query at most {OVERHEAD_US:g} us over Index.query", difference, f"<= {OVERHEAD_US:g} us",
         difference <= OVERHEAD_US),
    ]
    return [{"target": name, "value": value, "goal": goal, "pass": ok} for name, value, goal, ok in checks]


def report(r: dict) -> str:
    load, queries, overhead = r["core"]["load"], r["core"]["queries"], r["call_overhead"]
    sizes = load["sizes"]
    rows = [f"hosted: N = {r['n']:,} x {r['dimension']} on the reference service (127.0.0.1), version-2 binary "
            f"{sizes['binary file'] / 1e6:.1f} MB, documents file {sizes['documents file'] / 1e6:.1f} MB",
            "-" * 78,
            f"load_index and its parts timed alone, median of {load['rounds']} interleaved rounds (min - max), s"]

    def spread(values):
        return f"{median(values):8.3f}  ({min(values):.3f} - {max(values):.3f})"

    labels = {"service requests": "service requests (getIndex, getIndexUrl)",
              "binary download": "binary download",
              "documents download": "documents download (transfer + parse)",
              "binary decode": "binary decode (deserialize_from_binary)",
              "index rebuild": "index rebuild (Index::deserialize)"}
    slowest = max(load["parts"], key=lambda k: median(load["parts"][k]))
    for key, label in labels.items():
        mark = "  <- slowest part" if key == slowest else ""
        rows.append(f"  {label:<44}{spread(load['parts'][key])}{mark}")
    parts_sum = sum(median(v) for v in load["parts"].values())
    whole = median(load["load_index"])
    rows.append(f"  {'sum of the parts':<44}{parts_sum:8.3f}")
    rows.append(f"  {'load_index':<44}{spread(load['load_index'])}  = {whole / parts_sum:.2f}x the sum")
    rows.append("  the files alone, s: received into memory by the HTTP client / body thrown away (plain libcurl)")
    for name in ("binary file", "documents file"):
        received, discarded = (median(load["transfers"][f"{name}, {how}"]) for how in ("received", "discarded"))
        rows.append(f"    {name:<16}{received:8.3f} ({sizes[name] / received / 1e6:,.0f} MB/s) / "
                    f"{discarded:.3f} ({sizes[name] / discarded / 1e6:,.0f} MB/s)")

    rows += [f"hybrid queries (top 10, {queries['query_texts']} texts in turn) on the idle manager, during "
             "back-to-back refreshes, and during rebuilds alone (Index::deserialize on another thread, no service, "
             "no manager), ms",
             f"  {'':<20}{'count':>7}{'p50':>9}{'p90':>9}{'p99':>9}{'max':>9}  failures"]
    for label, key in (("idle manager", "idle"), ("during refreshes", "during_refreshes"),
                       ("during rebuilds", "during_rebuilds")):
        q = queries[key]
        rows.append(f"  {label:<20}{q['count']:>7}{q['p50_ms']:9.3f}{q['p90_ms']:9.3f}{q['p99_ms']:9.3f}"
                    f"{q['max_ms']:9.3f}  {q['failures']}")
        if "first_failure" in q:
            rows.append(f"    first failure: {q['first_failure']}")
    for label, key in (("refreshes", "refreshes"), ("rebuilds alone", "rebuilds")):
        e = queries[key]
        rows.append(f"  {label}: {len(e['seconds'])}, median {median(e['seconds']):.3f} s, failures {e['failures']}"
                    + (f" (first: {e['first_failure']})" if "first_failure" in e else ""))

    m, per_round = overhead["median_us"], overhead["us_per_round"]
    rows.append(f"one hybrid query on 10 documents, median of {len(per_round['Index.query'])} interleaved rounds "
                f"of {overhead['calls_per_round']:,} calls (min - max), us per call")
    for name in ("Index.query", "IndexManager.query"):
        rows.append(f"  {name:<44}{m[name]:8.2f}  ({min(per_round[name]):.2f} - {max(per_round[name]):.2f})")
    rows.append(f"  {'difference of the medians':<44}{m['IndexManager.query'] - m['Index.query']:8.2f}")
    return "\n".join(rows)


def print_targets(r: dict) -> None:
    print(f"hosted targets at N = {r['n']:,}" + ("" if r["n"] >= 100_000 else " (the targets are set for N = 100,000)"))
    for t in r["targets"]:
        print(f"  {'PASS' if t['pass'] else 'MISS'}  {t['target']:<58} {t['value']:8.2f}  (goal {t['goal']})")
