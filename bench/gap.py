"""Where an embedding query from Python spends the time that the same search
in C++ does not: `Index.query("", 10, q, alpha=1.0)` with q a list of 384
floats, at N = 100,000 by default, in several processes that differ only in
what else they have loaded:

  bare           vesk_core and the standard library only (also with
                 VESK_POOL_SPIN_US=0: the pool's workers not kept warm)
  numpy          numpy imported (its BLAS pool started), never called
  numpy+faiss    numpy and faiss imported, their pools started once
  peers called   numpy+faiss, and a peer search runs just before the timed
                 query (as in run.py's interleaved rounds); also with
                 VESK_POOL_SPIN_US=0
  peers called, passive waits
                 the same with OMP_WAIT_POLICY=passive and OpenBLAS threads
                 told to sleep at once (OPENBLAS_THREAD_TIMEOUT=4)

and inside each process, query cases: back to back, after 200 us of Python
work, on a 10-document index (the fixed cost of a call: argument and result
conversion), and in the peer processes after numpy's `M @ q` or faiss's
search, and numpy's `M @ q` itself timed just after a query (what the
pool's spinning workers cost a peer). The C++ micro-benchmark of the same
query (BM_QueryEmbeddingOnly100k) runs once per round beside them when
vesk_bench is built. Every process builds its index once and then answers rounds on
request: in a round, every process (shuffled order) runs every one of its
cases (shuffled order) over all queries, and each case keeps the median of
its calls; the table shows the median of the round medians and their range.

    PYTHONPATH=build/py/python bench/.venv/bin/python bench/gap.py [--n 100000] [--rounds 7]
"""

from __future__ import annotations

import argparse
import array
import hashlib
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
TOP_K = 10
DIMENSION = 384
PAUSE_S = 200e-6

CPP = "C++ Index::query (vesk_bench, random vectors; the mean of a run)"

NO_SPIN = {"VESK_POOL_SPIN_US": "0"}

PROCESSES = {
    "bare": {"imports": [], "env": {}},
    "bare, workers not kept warm": {"imports": [], "env": NO_SPIN},
    "numpy": {"imports": ["numpy"], "env": {}},
    "numpy+faiss": {"imports": ["numpy", "faiss"], "env": {}},
    "peers called": {"imports": ["numpy", "faiss"], "env": {}, "peers": True},
    "peers called, workers not kept warm": {"imports": ["numpy", "faiss"], "env": NO_SPIN, "peers": True},
    "peers called, passive waits": {"imports": ["numpy", "faiss"], "env": {"OMP_WAIT_POLICY": "passive",
                                                              "OPENBLAS_THREAD_TIMEOUT": "4"}, "peers": True},
}


# -- the parent --------------------------------------------------------------------------


def write_data(n: int, path: Path) -> int:
    """The bench's vectors (the cached corpus, replicated with noise to n) and
    its query vectors, as raw float32: n rows then the queries. Returns the
    query count."""
    import numpy as np

    sys.path.insert(0, str(HERE))
    import embed

    def cached(prefix):
        files = sorted((HERE / "cache").glob(f"{prefix}-*.npy"), key=lambda p: p.stat().st_size)
        if not files:
            sys.exit(f"gap.py: no {prefix} vectors in bench/cache; run `make bench` once first")
        return np.load(files[-1])

    docs, queries = cached("docs"), cached("queries")
    with open(path, "wb") as fh:
        embed.replicate(docs, n).astype(np.float32).tofile(fh)
        queries.astype(np.float32).tofile(fh)
    return len(queries)


def start(name: str, data: Path, n: int, queries: int) -> subprocess.Popen:
    config = PROCESSES[name]
    env = {**os.environ, **config["env"]}
    return subprocess.Popen([sys.executable, __file__, "--child", name, "--data", str(data), "--n", str(n),
                             "--queries", str(queries)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True, env=env)


def ask(child: subprocess.Popen, line: str) -> dict:
    child.stdin.write(line + "\n")
    child.stdin.flush()
    answer = child.stdout.readline()
    if not answer:
        sys.exit("gap.py: a child process ended early")
    return json.loads(answer)


def cpp_query_us(program: Path) -> float:
    """One run of the C++ micro-benchmark of the same query (Index::query
    back to back on 100,000 random vectors): its mean time per call in us."""
    out = subprocess.run([str(program), "--benchmark_filter=^BM_QueryEmbeddingOnly100k/",
                          "--benchmark_min_time=1", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True).stdout
    run = json.loads(out)["benchmarks"][0]
    assert run["time_unit"] == "us"
    return run["real_time"]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--processes", default=";".join(PROCESSES), help="a subset, separated by ';'")
    parser.add_argument("--cpp", type=Path, default=HERE.parent / "build" / "py" / "bench" / "vesk_bench",
                        help="vesk_bench, whose Index::query figure joins every round when it exists (N = 100,000)")
    parser.add_argument("--child")
    parser.add_argument("--data")
    parser.add_argument("--queries", type=int)
    args = parser.parse_args()
    if args.child:
        return child_main(args.child, Path(args.data), args.n, args.queries)

    names = args.processes.split(";")
    load_before = os.getloadavg()
    with tempfile.TemporaryDirectory() as tmp:
        data = Path(tmp) / "vectors.f32"
        queries = write_data(args.n, data)
        children = {name: start(name, data, args.n, queries) for name in names}
        digests = {ask(child, "ready")["answers"] for child in children.values()}
        rng = random.Random(1)
        medians: dict[str, dict[str, list[float]]] = {name: {} for name in names}
        cpp = CPP if args.cpp.exists() and args.n == 100_000 else None
        if cpp:
            medians[cpp] = {"back to back": []}
        loads = []
        for r in range(args.rounds):
            order = list(medians)
            rng.shuffle(order)
            for name in order:
                if name == cpp:
                    medians[cpp]["back to back"].append(cpp_query_us(args.cpp) / 1e3)
                    continue
                for case, ms in ask(children[name], f"round {r}").items():
                    medians[name].setdefault(case, []).append(ms)
            loads.append(os.getloadavg()[0])
            print(f"round {r + 1}/{args.rounds} done, load average {loads[-1]:.1f}", file=sys.stderr, flush=True)
        for child in children.values():
            child.stdin.close()
            child.wait()

    print(f"\nIndex.query(\"\", 10, q, alpha=1.0) from Python, N = {args.n:,} x {DIMENSION}, {queries} query "
          f"vectors as lists; us per call: median of {args.rounds} interleaved rounds of the median of the "
          f"{queries} queries (min - max of the rounds)")
    for name in medians:
        env = PROCESSES[name]["env"] if name in PROCESSES else {}
        print(f"process: {name}" + "".join(f"  {k}={v}" for k, v in env.items()))
        for case, values in medians[name].items():
            print(f"  {case:34s} {statistics.median(values) * 1e3:9.1f}  "
                  f"({min(values) * 1e3:.1f} - {max(values) * 1e3:.1f})")
    print(f"answers (ids and scores of every query's hits) identical in all processes: {len(digests) == 1}")
    print(f"load average before {' '.join(f'{x:.1f}' for x in load_before)}, after each round "
          f"{' '.join(f'{x:.1f}' for x in loads)}; {os.cpu_count()} cores")


# -- a child process ---------------------------------------------------------------------


def child_main(name: str, data: Path, n: int, query_count: int) -> None:
    config = PROCESSES[name]
    modules = {m: __import__(m) for m in config["imports"]}
    import vesk_core

    floats = array.array("f")
    with open(data, "rb") as fh:
        floats.fromfile(fh, (n + query_count) * DIMENSION)
    rows = lambda start, stop: [floats[i * DIMENSION:(i + 1) * DIMENSION].tolist() for i in range(start, stop)]
    queries = rows(n, n + query_count)

    def index_of(count: int):
        index = vesk_core.Index("gap", "vesk-compact")
        for begin in range(0, count, 10_000):
            end = min(count, begin + 10_000)
            docs = [vesk_core.DocumentInfo(f"doc-{i}", "", {}) for i in range(begin, end)]
            index.add_documents(docs, rows(begin, end))
        return index

    large, tiny = index_of(n), index_of(10)

    def pause():
        until = time.perf_counter() + PAUSE_S
        while time.perf_counter() < until:
            pass

    def query(index):
        return lambda q: index.query("", TOP_K, q, alpha=1.0)

    # Each case: (the timed call of query vector q, an untimed step before it).
    cases = {
        "back to back": (query(large), None),
        "after 200 us of Python": (query(large), pause),
        "10 documents": (query(tiny), None),
    }
    if "numpy" in modules:
        np = modules["numpy"]
        matrix = np.frombuffer(floats, dtype=np.float32, count=n * DIMENSION).reshape(n, DIMENSION)
        query_array = np.frombuffer(floats, dtype=np.float32, offset=n * DIMENSION * 4).reshape(-1, DIMENSION)
        numpy_search = lambda: matrix @ query_array[0]
        numpy_search()  # starts the BLAS pool
    if "faiss" in modules:
        flat = modules["faiss"].IndexFlatIP(DIMENSION)
        flat.add(matrix)
        faiss_search = lambda: flat.search(query_array[:1], TOP_K)
        faiss_search()  # starts the OpenMP pool
    if config.get("peers"):
        cases["after numpy M @ q"] = (query(large), numpy_search)
        cases["after faiss search"] = (query(large), faiss_search)
        # The other way round: what the pool's warm workers cost a peer that follows.
        cases["numpy M @ q itself, after a query"] = (lambda q: numpy_search(), lambda: query(large)(queries[0]))

    rng = random.Random(name)
    for line in sys.stdin:
        if line.strip() == "ready":
            # Every query's hits, ids and scores bit for bit, as one digest.
            answers = hashlib.sha256()
            for q in queries:
                for hit in large.query("", TOP_K, q, alpha=1.0).docs:
                    answers.update(f"{hit.id} {hit.score.hex()};".encode())
            print(json.dumps({"answers": answers.hexdigest()}), flush=True)
            continue
        order = list(cases.items())
        rng.shuffle(order)
        out = {}
        for case, (call, before) in order:
            times = []
            for q in queries:
                if before:
                    before()
                start = time.perf_counter()
                call(q)
                times.append(time.perf_counter() - start)
            out[case] = statistics.median(times) * 1e3
        print(json.dumps({case: out[case] for case in cases}), flush=True)


if __name__ == "__main__":
    main()
