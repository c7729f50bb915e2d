"""vesk_core's local index beside its peers, in one process: `make bench`.

    python bench/run.py [--quick] [--sizes 10000,100000] [--hosted-only]

BENCH_N (a size or a comma list) overrides the default sizes; --quick runs
N = 10,000 only with fewer repeats. Prints a table per N and the targets, and
writes everything to bench/results/latest.json. Then the hosted section
(hosted.py): an index loaded from the reference service; --hosted-only runs
it alone (results in bench/results/hosted.json).
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import sys
import time
from contextlib import nullcontext
from pathlib import Path

import numpy as np
from threadpoolctl import threadpool_limits

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import corpus as corpus_module  # noqa: E402
import embed  # noqa: E402
import numpy_input  # noqa: E402
import peers  # noqa: E402
from floor import scan_floor  # noqa: E402
from machine import Activity, activity_line, machine, machine_line  # noqa: E402
from timing import once_seconds, per_query_ms  # noqa: E402

try:
    import hosted  # noqa: E402  (imports vesk_core)
    import vesk  # noqa: E402
except ImportError as error:
    sys.exit(f"run.py: cannot import vesk_core ({error}); build it first (make build) and put it on PYTHONPATH")

DEFAULT_SIZES = (10_000, 100_000)


# -- data --------------------------------------------------------------------------------


def dataset(corpus, doc_vectors: np.ndarray, query_vectors: np.ndarray, n: int):
    """N documents: a seeded random subset of the corpus when it is larger,
    otherwise the corpus plus copies (ids suffixed '#k', vectors with noise)."""
    base = len(corpus.docs)
    if n <= base:
        rows = np.sort(np.random.default_rng(1).choice(base, n, replace=False))
        docs = [corpus.docs[r] for r in rows]
        ids = [d.id for d in docs]
        vectors = np.ascontiguousarray(doc_vectors[rows])
    else:
        docs = [corpus.docs[r % base] for r in range(n)]
        ids = [d.id if r < base else f"{d.id}#{r // base}" for r, d in enumerate(docs)]
        vectors = embed.replicate(doc_vectors, n)
    data = peers.Data(ids, [d.text for d in docs], vectors, corpus.queries, query_vectors)
    return data, [d.metadata for d in docs]


# -- one size ------------------------------------------------------------------------------


def run_size(n: int, corpus, doc_vectors, query_vectors, quick: bool) -> dict:
    data, metadata = dataset(corpus, doc_vectors, query_vectors, n)
    print(f"\n== N = {n:,} ==", flush=True)
    result: dict = {"n": n, "dimension": int(data.vectors.shape[1]), "queries": len(data.query_texts)}

    result["floor"] = scan_floor(data.vectors, data.query_vectors[0], repeat=10 if quick else 30)
    print(f"floor: {result['floor']['one_thread_ms']:.2f} ms one thread, "
          f"{result['floor']['all_threads_ms']:.2f} ms {result['floor']['threads']} threads", flush=True)

    # vesk_core first, while the Python lists it needs are alive.
    docs = vesk.document_infos(data.ids, data.texts, metadata)
    vector_lists = data.vectors.tolist()
    result["build"], index = vesk.build(docs, vector_lists)
    print(f"build: {result['build']['one_batch_s']:.2f} s one batch, "
          f"{result['build']['batches_of_1000_s']:.2f} s in batches of 1,000", flush=True)
    del vector_lists
    gc.collect()
    queries = vesk.query_kinds(index, data.query_texts, data.query_vectors.tolist())
    result["vesk_ms"] = queries["ms"]
    print("vesk_core: " + ", ".join(f"{k} {v:.3f} ms" for k, v in queries["ms"].items()), flush=True)
    result["round_trip"] = vesk.round_trip(index, repeat=1 if quick else 3)
    print("round trip: " + ", ".join(f"{k} {v:.3g}" for k, v in result["round_trip"].items()
                                     if isinstance(v, float)), flush=True)
    result["numpy_input"] = numpy_input.figures(index, docs, data.vectors, data.query_texts, data.query_vectors, quick)
    print("\n".join(numpy_input.table_lines(result["numpy_input"])), flush=True)
    del index, docs
    gc.collect()

    # Peers.
    numpy_peer, tantivy_peer = peers.NumpyExact(), peers.Tantivy()
    line_up = [numpy_peer, peers.NumpyExactOneThread(), peers.FaissFlatIP(), peers.UsearchExact(), peers.Hnswlib(), tantivy_peer,
               peers.Bm25s(), peers.SqliteFts5(), peers.LanceDbHybrid(),
               peers.NumpyThenTantivy(numpy_peer, tantivy_peer)]
    result["peers"] = {}
    for peer in line_up:
        build_s, _ = once_seconds(lambda: peer.build(data))
        with threadpool_limits(limits=1) if getattr(peer, "one_thread", False) else nullcontext():
            ms, found = per_query_ms(peer.search, len(data.query_texts))
        entry = {"kind": peer.kind, "ms": ms, "build_s": build_s}
        if peer.kind == "embedding":
            entry["recall_at_10"] = peers.recall_at_k(found, data)
        result["peers"][peer.name] = entry
        print(f"{peer.name}: {ms:.3f} ms per query (built in {build_s:.1f} s)", flush=True)

    # The embedding half should find what an exact scan finds.
    row_of = {doc_id: row for row, doc_id in enumerate(data.ids)}
    vesk_rows = [[row_of[doc_id] for doc_id in hits] for hits in queries["hits"]["embedding"]]
    result["vesk_embedding_recall_at_10"] = peers.recall_at_k(vesk_rows, data)
    return result


# -- report ------------------------------------------------------------------------------------


def ratio(peer_ms: float, vesk_ms: float) -> str:
    return f"{peer_ms / vesk_ms:7.2f}x" if vesk_ms > 0 else "      -"


def table(r: dict) -> str:
    v, p, f = r["vesk_ms"], r["peers"], r["floor"]
    rows = [f"N = {r['n']:,} x {r['dimension']}, top 10, median of {r['queries']} queries (ms per query); "
            f"ratio = peer / vesk_core", "-" * 78]

    def line(label, ms, against=None, note=""):
        rows.append(f"  {label:<36}{ms:10.3f}  {ratio(ms, against) if against else '':>8}  {note}")

    for kind, title in (("embedding", "embedding half (alpha 1.0)"), ("keyword", "keyword half (alpha 0.0)"),
                        ("hybrid", "hybrid (alpha 0.8)")):
        rows.append(title)
        line("vesk_core", v[kind])
        line("vesk_core, filter section = libs", v[kind + " + filter"])
        if kind == "embedding":
            line("floor: scan, 1 thread", f["one_thread_ms"], v[kind], f"{f['one_thread_gb_s']:.1f} GB/s")
            line(f"floor: scan, {f['threads']} threads", f["all_threads_ms"], v[kind],
                 f"{f['all_threads_gb_s']:.1f} GB/s")
        for name, e in p.items():
            if e["kind"] == kind:
                note = f"recall@10 {e['recall_at_10']:.3f}" if "recall_at_10" in e else ""
                line(name, e["ms"], v[kind], note)
    b, t = r["build"], r["round_trip"]
    rows += ["building (s)",
             f"  one add_documents of {r['n']:,}: {b['one_batch_s']:.2f}   in batches of 1,000: "
             f"{b['batches_of_1000_s']:.2f}   ratio {b['batch_ratio']:.2f}",
             f".vesk round trip (s), file {t['file_bytes'] / 1e6:.1f} MB, JSON text {t['json_text_bytes'] / 1e6:.1f} MB",
             f"  serialize {t['serialize_s']:.3f}   serializeToBinary {t['serializeToBinary_s']:.3f}   "
             f"deserializeFromBinary {t['deserializeFromBinary_s']:.3f}   Index.deserialize {t['Index.deserialize_s']:.3f}",
             f"  json.loads of the JSON text {t['json_loads_s']:.3f}  = "
             f"{t['json_loads_over_deserializeFromBinary']:.1f}x deserializeFromBinary",
             f"  peak memory growth: deserializeFromBinary {t['peak_deserializeFromBinary_x_json']:.2f}x the JSON text, "
             f"json.loads {t['peak_json_loads_x_json']:.2f}x ({t['peak_method']})",
             f"embedding half recall@10 against the exact top 10: {r['vesk_embedding_recall_at_10']:.3f}"]
    rows += numpy_input.table_lines(r["numpy_input"])
    return "\n".join(rows)


def targets(r: dict, overhead: dict) -> list[dict]:
    v, p, f, b, t = r["vesk_ms"], r["peers"], r["floor"], r["build"], r["round_trip"]
    emb, kw, hyb = v["embedding"], v["keyword"], v["hybrid"]
    numpy_ms = min(p["numpy exact"]["ms"], p["numpy exact, 1 thread"]["ms"])
    checks = [
        ("embedding half within 1.5x the all-threads floor", emb / f["all_threads_ms"], "<= 1.5", emb <= 1.5 * f["all_threads_ms"]),
        ("embedding half >= 3x faster than numpy (its faster row)", numpy_ms / emb, ">= 3", numpy_ms >= 3 * emb),
        ("embedding half faster than faiss IndexFlatIP", p["faiss IndexFlatIP"]["ms"] / emb, "> 1", emb < p["faiss IndexFlatIP"]["ms"]),
        ("embedding half faster than usearch exact", p["usearch exact"]["ms"] / emb, "> 1", emb < p["usearch exact"]["ms"]),
        ("keyword half no slower than tantivy", p["tantivy"]["ms"] / kw, ">= 1", kw <= p["tantivy"]["ms"]),
        ("keyword half >= 10x faster than FTS5", p["SQLite FTS5 bm25()"]["ms"] / kw, ">= 10", p["SQLite FTS5 bm25()"]["ms"] >= 10 * kw),
        ("hybrid >= 5x faster than LanceDB hybrid", p["LanceDB hybrid (RRF)"]["ms"] / hyb, ">= 5", p["LanceDB hybrid (RRF)"]["ms"] >= 5 * hyb),
        ("hybrid faster than numpy + tantivy", p["numpy + tantivy"]["ms"] / hyb, "> 1", hyb < p["numpy + tantivy"]["ms"]),
        ("batches of 1,000 at most 2x one batch", b["batch_ratio"], "<= 2", b["batch_ratio"] <= 2),
        ("deserializeFromBinary >= 5x faster than json.loads", t["json_loads_over_deserializeFromBinary"], ">= 5",
         t["json_loads_over_deserializeFromBinary"] >= 5),
        ("deserializeFromBinary peak <= 3x the JSON text", t["peak_deserializeFromBinary_x_json"], "<= 3",
         t["peak_deserializeFromBinary_x_json"] <= 3),
        ("query on an empty index under 20 us", overhead["empty_index_us"], "< 20 us", overhead["empty_index_us"] < 20),
        ("query on a 10-document index under 20 us", overhead["ten_docs_us"], "< 20 us", overhead["ten_docs_us"] < 20),
    ] + numpy_input.checks(r["numpy_input"])
    return [{"target": name, "value": value, "goal": goal, "pass": ok} for name, value, goal, ok in checks]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="N = 10,000 only, fewer repeats (hosted: N = 20,000)")
    parser.add_argument("--sizes", help="comma-separated N values (default 10000,100000; or BENCH_N)")
    parser.add_argument("--hosted-only", action="store_true", help="the hosted section alone")
    parser.add_argument("--hosted-program", type=Path, default=hosted.DEFAULT_PROGRAM,
                        help="the hosted section's C++ program (target vesk_bench_hosted)")
    parser.add_argument("--out", help="default bench/results/latest.json (hosted.json with --hosted-only)")
    args = parser.parse_args()
    out = Path(args.out or HERE / "results" / ("hosted.json" if args.hosted_only else "latest.json"))
    spec = args.sizes or os.environ.get("BENCH_N")
    sizes = [int(s) for s in spec.replace("_", "").split(",")] if spec else ([10_000] if args.quick else DEFAULT_SIZES)

    started = time.time()
    activity = Activity()
    corpus = corpus_module.load()
    print(f"corpus: {corpus.source}, {len(corpus.docs):,} documents, {len(corpus.queries)} queries", flush=True)
    report = {"corpus": {"source": corpus.source, "documents": len(corpus.docs), "queries": len(corpus.queries)}}
    runs = []
    if not args.hosted_only:
        doc_vectors = embed.embed([d.text for d in corpus.docs], "docs")
        query_vectors = embed.embed(corpus.queries, "queries")
        overhead = vesk.call_overhead(embed.DIMENSION)
        print(f"query call overhead: empty index {overhead['empty_index_us']:.2f} us, "
              f"10 documents {overhead['ten_docs_us']:.2f} us", flush=True)
        runs = [run_size(n, corpus, doc_vectors, query_vectors, args.quick) for n in sizes]
        report.update(call_overhead_us=overhead, sizes=runs)
        del doc_vectors, query_vectors
        gc.collect()
    report["hosted"] = hosted.run(corpus, args.quick, args.hosted_program)
    report.update(machine=machine(), activity=activity.finish(), seconds=round(time.time() - started))

    print()
    for r in runs:
        print(table(r), end="\n\n")
        r["targets"] = targets(r, overhead)
    if runs:
        largest = runs[-1]
        note = "" if largest["n"] >= 100_000 else " (the targets are set for N = 100,000)"
        print(f"targets at N = {largest['n']:,}{note}")
        for t in largest["targets"]:
            print(f"  {'PASS' if t['pass'] else 'MISS'}  {t['target']:<58} {t['value']:8.2f}  (goal {t['goal']})")
        print()
    print(hosted.report(report["hosted"]), end="\n\n")
    hosted.print_targets(report["hosted"])
    print("\n" + machine_line(report["machine"]))
    print(activity_line("hosted section", report["hosted"]["activity"]))
    if runs:
        print(activity_line("whole run", report["activity"]))
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps(report, indent=1))
    print(f"results: {out}")


if __name__ == "__main__":
    main()
