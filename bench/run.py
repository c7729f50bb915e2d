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
import statistics
import sys
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import corpus as corpus_module  # noqa: E402
import embed  # noqa: E402
import numpy_input  # noqa: E402
import peers  # noqa: E402
from floor import cpp_floor  # noqa: E402
from machine import Activity, activity_line, blas_config, blas_line, machine, machine_line  # noqa: E402
from timing import System, interleaved_ms, interleaved_seconds, spread  # noqa: E402

try:
    import hosted  # noqa: E402  (imports vesk_core)
    import vesk  # noqa: E402
except ImportError as error:
    sys.exit(f"run.py: cannot import vesk_core ({error}); build it first (make build) and put it on PYTHONPATH")

DEFAULT_SIZES = (10_000, 100_000)
ROUNDS, QUICK_ROUNDS = 5, 3
BUILD_ROUNDS = ROUND_TRIP_ROUNDS = 3
OVERHEAD_ROUNDS, QUICK_OVERHEAD_ROUNDS = 15, 7
DEFAULT_FLOOR_PROGRAM = HERE.parent / "build" / "py" / "bench" / "vesk_bench_floor"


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


def as_ids(result, ids: list[str]) -> list[str]:
    """A peer's top 10 as ids, whether it answered rows or ids."""
    return [x if isinstance(x, str) else ids[int(x)] for x in list(result)[:peers.TOP_K]]


def overlap_at_10(a: list[list[str]], b: list[list[str]]) -> float:
    """Mean share of the top 10 that two systems have in common."""
    shared = sum(len(set(x[:peers.TOP_K]) & set(y[:peers.TOP_K])) for x, y in zip(a, b))
    return shared / (len(a) * peers.TOP_K)


def build_all(data, docs, metadata, rounds: int) -> tuple[dict, object, dict]:
    """vesk_core's builds and every indexing peer's, all in the same
    interleaved rounds, each into a fresh index. Returns the seconds per
    build, vesk_core's index built in one call, and the peers as built in the
    last round."""
    vector_lists = data.vectors.tolist()
    calls = vesk.builders(docs, vector_lists, data.ids, data.texts, metadata, data.vectors)
    calls.update({cls.name: (lambda cls=cls: peers.built(cls, data)) for cls in peers.INDEXING_PEERS})
    seconds, kept = interleaved_seconds(calls, rounds, keep=True)
    index = kept.pop(vesk.ONE_BATCH)
    del vector_lists
    gc.collect()
    return seconds, index, {name: peer for name, peer in kept.items() if isinstance(peer, peers.Peer)}


def line_up(indexed: dict) -> list:
    """Every peer that answers queries: the ones just built, and the ones that
    search the matrix as it is or another peer's index."""
    numpy_peer, numpy_one_thread = peers.NumpyExact(), peers.NumpyExactOneThread()
    faiss_peer, tantivy_peer = indexed[peers.FaissFlatIP.name], indexed[peers.Tantivy.name]
    return [numpy_peer, numpy_one_thread, faiss_peer, peers.FaissFlatIPOneThread(faiss_peer), peers.UsearchExact(),
            peers.UsearchExactOneThread(), indexed[peers.Hnswlib.name], tantivy_peer, indexed[peers.Bm25s.name],
            indexed[peers.SqliteFts5.name], indexed[peers.LanceDbHybrid.name],
            peers.NumpyThenTantivy(numpy_peer, tantivy_peer), peers.NumpyThenTantivy(numpy_one_thread, tantivy_peer)]


def run_size(n: int, corpus, doc_vectors, query_vectors, quick: bool, floor_program: Path) -> dict:
    data, metadata = dataset(corpus, doc_vectors, query_vectors, n)
    print(f"\n== N = {n:,} ==", flush=True)
    result: dict = {"n": n, "dimension": int(data.vectors.shape[1]), "queries": len(data.query_texts), "activity": {}}

    docs = vesk.document_infos(data.ids, data.texts, metadata)
    activity = Activity()
    result["build_s"], index, indexed = build_all(data, docs, metadata, BUILD_ROUNDS)
    result["activity"]["building"] = activity.finish()
    one, batched = (result["build_s"][name]["median"] for name in (vesk.ONE_BATCH, vesk.IN_BATCHES))
    result["build"] = {"one_batch_s": one, "batches_of_1000_s": batched, "batch_ratio": batched / one,
                       "rounds": BUILD_ROUNDS}
    print(f"built in {BUILD_ROUNDS} interleaved rounds: "
          + ", ".join(f"{name} {t['median']:.2f} s" for name, t in result["build_s"].items()), flush=True)

    activity = Activity()
    result["round_trip"] = vesk.round_trip(index, rounds=ROUND_TRIP_ROUNDS, peak_rounds=QUICK_ROUNDS if quick else ROUNDS)
    result["activity"]["round trip"] = activity.finish()
    print("round trip: " + ", ".join(f"{k} {v:.3g}" for k, v in result["round_trip"].items()
                                     if isinstance(v, float)), flush=True)
    activity = Activity()
    result["numpy_input"] = numpy_input.figures(index, docs, data.vectors, data.query_texts, data.query_vectors, quick)
    result["activity"]["float arrays in"] = activity.finish()
    print("\n".join(numpy_input.table_lines(result["numpy_input"])), flush=True)
    del docs
    gc.collect()

    # Every system built, then all of them answer the queries in interleaved rounds.
    answering = line_up(indexed)
    for peer in answering:
        peer.prepare(data)
    systems = vesk.query_systems(index, data.query_texts, data.query_vectors.tolist())
    systems += [System(p.name, p.search, p.before, p.after) for p in answering]

    rounds = QUICK_ROUNDS if quick else ROUNDS
    floors = []

    def floor_between_rounds(_round):
        floors.append(cpp_floor(floor_program, n, data.vectors.shape[1], repeats=20))

    print(f"queries: {len(systems)} systems, {rounds} interleaved rounds of {len(data.query_texts)} queries", flush=True)
    activity = Activity()
    timed = interleaved_ms(systems, len(data.query_texts), rounds, floor_between_rounds)
    result["activity"]["queries"] = activity.finish()
    result["ms"] = {name: t["ms"] for name, t in timed.items()}
    result["kind"] = {**{s.name: s.name.split()[1] for s in systems[:6]}, **{p.name: p.kind for p in answering}}
    result["floor"] = {
        "threads": floors[0]["threads"],
        "one_thread_ms": spread([statistics.median(f["one_thread_ms"]) for f in floors]),
        "all_threads_ms": spread([statistics.median(f["all_threads_ms"]) for f in floors]),
        "plain_scan_ms": spread([statistics.median(f["plain_scan_ms"]) for f in floors]),
        "compact_scan_ms": spread([statistics.median(f["compact_scan_ms"]) for f in floors]),
        "compact_kept": floors[0]["compact_kept"],
    }

    # The answers: recall of the embedding searches, overlap with a peer, the filter.
    hits = {name: t["hits"] for name, t in timed.items()}
    row_of = {doc_id: row for row, doc_id in enumerate(data.ids)}
    checks = {"recall_at_10": {}}
    for name, kind in result["kind"].items():
        if kind == "embedding" and "filter" not in name:
            rows = [[row_of[i] for i in as_ids(h, data.ids)] for h in hits[name]]
            checks["recall_at_10"][name] = peers.recall_at_k(rows, data)
    checks["keyword_overlap_with_tantivy"] = overlap_at_10(
        hits["vesk_core keyword"], [as_ids(h, data.ids) for h in hits["tantivy"]])
    checks["hybrid_overlap_with_lancedb"] = overlap_at_10(
        hits["vesk_core hybrid"], [as_ids(h, data.ids) for h in hits["LanceDB hybrid (RRF)"]])
    metadata_of = dict(zip(data.ids, metadata))
    checks["filter_violations"] = sum(vesk.filter_violations(hits[f"vesk_core {k} + filter"], metadata_of)
                                      for k in ("embedding", "keyword", "hybrid"))
    result["checks"] = checks
    del index, indexed, answering, systems
    gc.collect()
    return result


# -- report ------------------------------------------------------------------------------------


def ratio(peer_ms: float, vesk_ms: float) -> str:
    return f"{peer_ms / vesk_ms:7.2f}x" if vesk_ms > 0 else "      -"


def block_load(r: dict, block: str) -> str:
    """The load line printed under a block's heading (and a warning when busy)."""
    return activity_line(f"{block} at N = {r['n']:,}", r["activity"][block], indent="  ")


def spread_line(label: str, t: dict, digits: int = 3, against: float | None = None, note: str = "") -> str:
    m = t["median"]
    figure = f"{m:9.{digits}f}  ({t['min']:.{digits}f} - {t['max']:.{digits}f})"
    return f"  {label:<40}{figure:<30}{ratio(m, against) if against else '':>8}  {note}".rstrip()


def build_lines(r: dict) -> list[str]:
    builds, b = r["build_s"], r["build"]
    like_for_like = builds[vesk.FROM_PEERS_INPUTS]["median"]
    rows = [f"building, s: median of {b['rounds']} interleaved rounds (min - max), each into a fresh index; "
            f"ratio = peer / vesk_core from the peers' inputs",
            block_load(r, "building")]
    for name, t in builds.items():
        if name.startswith("vesk_core"):
            note = f"batches / one call {b['batch_ratio']:.2f}" if name == vesk.IN_BATCHES else ""
            rows.append(spread_line(name, t, note=note))
        else:
            rows.append(spread_line(name, t, against=like_for_like))
    return rows


def round_trip_lines(r: dict) -> list[str]:
    t = r["round_trip"]
    s = {name: t["seconds"][name] for name in vesk.ROUND_TRIP_CALLS}
    growth = t["peak_growth_bytes"]
    rows = [f".vesk round trip, s: median of {t['rounds']} interleaved rounds (min - max); file "
            f"{t['file_bytes'] / 1e6:.1f} MB, JSON text {t['json_text_bytes'] / 1e6:.1f} MB",
            block_load(r, "round trip")]
    rows += [spread_line(name, s[name]) for name in ("serialize", "serializeToBinary", "Index.deserialize")]
    rows += ["  lists out of both",
             spread_line("deserializeFromBinary + .embeddings", s["deserializeFromBinary + .embeddings"]),
             spread_line("json.loads", s["json.loads"], note=f"= {t['json_loads_over_binary_with_lists']:.1f}x"),
             "  arrays out of both",
             spread_line("deserializeFromBinary", s["deserializeFromBinary"]),
             spread_line("json.loads + numpy arrays", s["json.loads + numpy arrays"],
                         note=f"= {t['json_arrays_over_deserializeFromBinary']:.1f}x"),
             f"  peak memory growth, x the JSON text: median of {t['peak_rounds']} alternating rounds (min - max), "
             f"each in a fresh process ({t['peak_method']})"]
    for label, mode in (("deserializeFromBinary", "binary"), ("json.loads", "json")):
        rows.append(spread_line(label, {k: growth[mode][k] / t["json_text_bytes"] for k in ("median", "min", "max")},
                                digits=2))
    return rows


def query_lines(r: dict) -> list[str]:
    ms, f, c = r["ms"], r["floor"], r["checks"]
    rounds = len(next(iter(ms.values()))["all"])
    rows = [f"queries, ms: median over {rounds} interleaved rounds of the median of {r['queries']} queries "
            f"(min - max of the rounds); ratio = other / vesk_core",
            block_load(r, "queries")]
    gbytes = r["n"] * r["dimension"] * 4 / 1e9
    for kind, title in (("embedding", "embedding half (alpha 1.0)"), ("keyword", "keyword half (alpha 0.0)"),
                        ("hybrid", "hybrid (alpha 0.8)")):
        rows.append(title)
        own = ms[f"vesk_core {kind}"]["median"]
        rows.append(spread_line("vesk_core", ms[f"vesk_core {kind}"],
                                note=f"recall@10 {c['recall_at_10'][f'vesk_core {kind}']:.3f}" if kind == "embedding" else ""))
        rows.append(spread_line("vesk_core, filter section = libs", ms[f"vesk_core {kind} + filter"]))
        if kind == "embedding":
            for mode, label in (("one_thread_ms", "C++ floor: read, 1 thread"),
                                ("all_threads_ms", f"C++ floor: read, {f['threads']} threads")):
                rows.append(spread_line(label, f[mode], against=own,
                                        note=f"{gbytes / (f[mode]['median'] / 1e3):.1f} GB/s"))
            for mode, label in (("plain_scan_ms", "C++ embedding_search, plain scan"),
                                ("compact_scan_ms", "C++ embedding_search, compact copy")):
                rows.append(spread_line(label, f[mode], against=own, note="unit rows, top 10"))
            if f["compact_kept"]:
                rows.append(f"  compact copy: {compact_mb(r):.1f} MB beside {gbytes * 1e3:.1f} MB of float rows "
                            f"({compact_share(r):.1%})")
        for name, kind_of in r["kind"].items():
            if kind_of == kind and not name.startswith("vesk_core"):
                note = f"recall@10 {c['recall_at_10'][name]:.3f}" if name in c["recall_at_10"] else ""
                rows.append(spread_line(name, ms[name], against=own, note=note))
    rows.append(f"answers: keyword overlap@10 with tantivy {c['keyword_overlap_with_tantivy']:.3f}, "
                f"hybrid overlap@10 with LanceDB hybrid {c['hybrid_overlap_with_lancedb']:.3f}, "
                f"filtered hits outside the filter {c['filter_violations']}")
    return rows


def table(r: dict) -> str:
    rows = [f"N = {r['n']:,} x {r['dimension']}, top 10", "-" * 78]
    rows += query_lines(r) + build_lines(r) + round_trip_lines(r)
    float_arrays = numpy_input.table_lines(r["numpy_input"])
    rows += float_arrays[:1] + [block_load(r, "float arrays in")] + float_arrays[1:]
    return "\n".join(rows)


def overhead_line(o: dict) -> str:
    us = o["spread_us"]
    return (f"query call overhead, us per call: median of {o['rounds']} alternating timeit runs of "
            f"{o['calls_per_round']:,} calls (min - max): empty index {us['empty_index']['median']:.2f} "
            f"({us['empty_index']['min']:.2f} - {us['empty_index']['max']:.2f}), 10 documents "
            f"{us['ten_docs']['median']:.2f} ({us['ten_docs']['min']:.2f} - {us['ten_docs']['max']:.2f})\n"
            + activity_line("call overhead", o["activity"], indent="  "))


def best_ms(r: dict, *names: str) -> float:
    """A peer's best row: the faster of its thread settings."""
    return min(r["ms"][name]["median"] for name in names)


NUMPY_ROWS = ("numpy exact", "numpy exact, 1 thread")
FAISS_ROWS = ("faiss IndexFlatIP", "faiss IndexFlatIP, 1 thread")
USEARCH_ROWS = ("usearch exact", "usearch exact, 1 thread")
NUMPY_TANTIVY_ROWS = ("numpy exact + tantivy", "numpy exact, 1 thread + tantivy")


def compact_mb(r: dict) -> float:
    """The compact copy's size: a code byte per component and 12 bytes of
    scale and bounds per row (from the structure, not measured)."""
    return r["n"] * (r["dimension"] + 12) / 1e6


def compact_share(r: dict) -> float:
    return compact_mb(r) / (r["n"] * r["dimension"] * 4 / 1e6)


def targets(r: dict, overhead: dict, runs: list[dict]) -> list[dict]:
    ms, f, b, t, c = r["ms"], r["floor"], r["build"], r["round_trip"], r["checks"]
    emb, kw, hyb = (ms[f"vesk_core {k}"]["median"] for k in ("embedding", "keyword", "hybrid"))
    peer = {name: m["median"] for name, m in ms.items()}
    floor_ms = f["all_threads_ms"]["median"]
    worst_numpy = min(best_ms(x, *NUMPY_ROWS) / x["ms"]["vesk_core embedding"]["median"] for x in runs)
    faiss, usearch, numpy_tantivy = (best_ms(r, *rows) for rows in (FAISS_ROWS, USEARCH_ROWS, NUMPY_TANTIVY_ROWS))
    every_n = ", ".join(f"{x['n']:,}" for x in runs)
    checks = [
        ("embedding half within 1.2x the C++ all-threads floor", emb / floor_ms, "<= 1.2", emb <= 1.2 * floor_ms),
        (f"embedding half faster than numpy's best row (N = {every_n})", worst_numpy, "> 1 at every N", worst_numpy > 1),
        ("embedding half faster than faiss IndexFlatIP's best row", faiss / emb, "> 1", emb < faiss),
        ("embedding half faster than usearch exact's best row", usearch / emb, "> 1", emb < usearch),
        ("keyword half no slower than tantivy", peer["tantivy"] / kw, ">= 1", kw <= peer["tantivy"]),
        ("keyword half >= 10x faster than FTS5", peer["SQLite FTS5 bm25()"] / kw, ">= 10", peer["SQLite FTS5 bm25()"] >= 10 * kw),
        ("hybrid >= 5x faster than LanceDB hybrid", peer["LanceDB hybrid (RRF)"] / hyb, ">= 5", peer["LanceDB hybrid (RRF)"] >= 5 * hyb),
        ("hybrid faster than numpy + tantivy's best row", numpy_tantivy / hyb, "> 1", hyb < numpy_tantivy),
        ("filtered hits outside the filter", c["filter_violations"], "0", c["filter_violations"] == 0),
        ("batches of 1,000 at most 2x one batch", b["batch_ratio"], "<= 2", b["batch_ratio"] <= 2),
        ("binary + .embeddings as lists >= 5x faster than json.loads", t["json_loads_over_binary_with_lists"], ">= 5",
         t["json_loads_over_binary_with_lists"] >= 5),
        ("deserializeFromBinary >= 5x faster than json.loads to arrays", t["json_arrays_over_deserializeFromBinary"],
         ">= 5", t["json_arrays_over_deserializeFromBinary"] >= 5),
        ("deserializeFromBinary peak <= 3x the JSON text", t["peak_deserializeFromBinary_x_json"], "<= 3",
         t["peak_deserializeFromBinary_x_json"] <= 3),
        ("query on an empty index under 20 us", overhead["empty_index_us"], "< 20 us", overhead["empty_index_us"] < 20),
        ("query on a 10-document index under 20 us", overhead["ten_docs_us"], "< 20 us", overhead["ten_docs_us"] < 20),
    ]
    if r["n"] >= 100_000 and f["compact_kept"]:
        plain = f["plain_scan_ms"]["median"]
        checks += [
            ("embedding half >= 2x faster than the C++ plain scan", plain / emb, ">= 2", plain >= 2 * emb),
            ("compact copy at most 30% of the float rows' memory", compact_share(r), "<= 0.30",
             compact_share(r) <= 0.30),
        ]
    checks += numpy_input.checks(r["numpy_input"])
    return [{"target": name, "value": value, "goal": goal, "pass": ok} for name, value, goal, ok in checks]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="N = 10,000 only, fewer repeats (hosted: N = 20,000)")
    parser.add_argument("--sizes", help="comma-separated N values (default 10000,100000; or BENCH_N)")
    parser.add_argument("--hosted-only", action="store_true", help="the hosted section alone")
    parser.add_argument("--hosted-program", type=Path, default=hosted.DEFAULT_PROGRAM,
                        help="the hosted section's C++ program (target vesk_bench_hosted)")
    parser.add_argument("--floor-program", type=Path, default=DEFAULT_FLOOR_PROGRAM,
                        help="the C++ bandwidth floor (target vesk_bench_floor)")
    parser.add_argument("--out", help="default bench/results/latest.json (hosted.json with --hosted-only)")
    args = parser.parse_args()
    out = Path(args.out or HERE / "results" / ("hosted.json" if args.hosted_only else "latest.json"))
    spec = args.sizes or os.environ.get("BENCH_N")
    sizes = [int(s) for s in spec.replace("_", "").split(",")] if spec else ([10_000] if args.quick else DEFAULT_SIZES)

    started = time.time()
    activity = Activity()
    corpus = corpus_module.load()
    print(f"corpus: {corpus.source}, {len(corpus.docs):,} documents, {len(corpus.queries)} queries", flush=True)
    report = {"corpus": {"source": corpus.source, "documents": len(corpus.docs), "queries": len(corpus.queries)},
              "blas": blas_config()}
    print(blas_line(report["blas"]), flush=True)
    runs = []
    if not args.hosted_only:
        doc_vectors = embed.embed([d.text for d in corpus.docs], "docs")
        query_vectors = embed.embed(corpus.queries, "queries")
        overhead_activity = Activity()
        overhead = vesk.call_overhead(embed.DIMENSION, QUICK_OVERHEAD_ROUNDS if args.quick else OVERHEAD_ROUNDS)
        overhead["activity"] = overhead_activity.finish()
        print(overhead_line(overhead), flush=True)
        runs = [run_size(n, corpus, doc_vectors, query_vectors, args.quick, args.floor_program) for n in sizes]
        report.update(call_overhead_us=overhead, sizes=runs)
        del doc_vectors, query_vectors
        gc.collect()
    report["hosted"] = hosted.run(corpus, args.quick, args.hosted_program)
    report["blas"] = blas_config()  # again, now that every peer's libraries are loaded
    report.update(machine=machine(), activity=activity.finish(), seconds=round(time.time() - started))

    print()
    if runs:
        print(overhead_line(overhead), end="\n\n")
    for r in runs:
        print(table(r), end="\n\n")
        r["targets"] = targets(r, overhead, runs)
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
    print(blas_line(report["blas"]))
    print(activity_line("hosted section", report["hosted"]["activity"]))
    if runs:
        print(activity_line("whole run", report["activity"]))
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps(report, indent=1))
    print(f"results: {out}")


if __name__ == "__main__":
    main()
