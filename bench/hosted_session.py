"""The session index's hosted figures: push_index of an N x 384 session and
SessionIndex.load_index of the same index hosted on the reference service
(tests/service, its own process, 127.0.0.1).

    python3 bench/hosted_session.py [--quick] [--n N] [--rounds R] [--program PATH]

Needs the program vesk_bench_session (`cmake --build build/py --target
vesk_bench_session`), which times the core directly; this file starts the
service, puts the index there, drives the program round by round and times
Python's json.dumps in between, so the peers alternate. Standard library
only. Targets:
  - the push body is built at least 5 x faster than json.dumps of the same
    documents as lists of floats;
  - push_index takes at most 1.5 x (building the body + one POST of the same
    bytes with the HTTP layer);
  - load_index takes at most 1.3 x the sum of its parts timed alone (the
    "getIndexUrl" request, the two downloads, the decoding, the rebuild).
"""

from __future__ import annotations

import argparse
import array
import json
import os
import platform
import random
import statistics
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tests" / "service"))

import corpus as corpus_module  # noqa: E402
from harness import ServiceProcess  # noqa: E402

DIMENSION = 384
DEFAULT_PROGRAM = ROOT / "build" / "py" / "bench" / "vesk_bench_session"
INDEX_NAME = "session-bench"
BODY_SPEEDUP = 5.0  # json.dumps time / push body time, at least
PUSH_MARGIN = 1.5  # push_index within this multiple of body + POST
LOAD_MARGIN = 1.3  # load_index within this multiple of the sum of its parts
PUSH_ANSWER = '{"jobId":"bench-job","status":"queued"}'
COMMAND_TIME_LIMIT_S = 600


def documents(n: int) -> list[dict]:
    """N documents of the corpus in order, copies beyond it with ids 'name#k'."""
    docs = corpus_module.load(allow_apt_update=False).docs
    out = []
    for row in range(n):
        doc = docs[row % len(docs)]
        doc_id = doc.id if row < len(docs) else f"{doc.id}#{row // len(docs)}"
        out.append({"id": doc_id, "text": doc.text, "metadata": doc.metadata})
    return out


def vectors(n: int, seed: int = 7) -> list[list[float]]:
    """Seeded random components, rounded to 32-bit floats."""
    rng = random.Random(seed)
    flat = array.array("f", (rng.random() - 0.5 for _ in range(n * DIMENSION))).tolist()
    return [flat[i * DIMENSION : (i + 1) * DIMENSION] for i in range(n)]


class Program:
    """vesk_bench_session, one command and one JSON answer at a time."""

    def __init__(self, path: Path, service: ServiceProcess, sink_url: str):
        self.process = subprocess.Popen([str(path), service.manage_url, INDEX_NAME, sink_url],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)  # fmt: skip
        self.ready = self.read()

    def read(self) -> dict:
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"vesk_bench_session ended (status {self.process.wait(COMMAND_TIME_LIMIT_S)})")
        return json.loads(line)

    def run(self, command: str) -> dict:
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.read()

    def close(self):
        self.process.stdin.close()
        self.process.wait(COMMAND_TIME_LIMIT_S)


def machine() -> str:
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as info:
            model = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return f"{model}, {os.cpu_count()} logical CPUs, {memory:.0f} GiB, {platform.system()} {platform.release()}"


def load_average() -> str:
    return "/".join(f"{x:.2f}" for x in os.getloadavg())


def verdict(ok: bool) -> str:
    return "PASS" if ok else "MISS"


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="N = 20,000 and 3 rounds")
    parser.add_argument("--n", type=int)
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--program", type=Path, default=DEFAULT_PROGRAM)
    args = parser.parse_args(argv)
    n = args.n or (20_000 if args.quick else 100_000)
    rounds = args.rounds or (3 if args.quick else 5)
    if not args.program.exists():
        print(f"missing {args.program}: cmake --build build/py --target vesk_bench_session", file=sys.stderr)
        return 2

    print(f"machine: {machine()}; load average at start {load_average()}")
    start = time.perf_counter()
    docs, vecs = documents(n), vectors(n)
    with ServiceProcess().start() as service:
        service.put_index(INDEX_NAME, docs, embeddings=vecs, model="custom")
        sink_url = f"{service.url}/_test/status/200?type=application/json&body={urllib.parse.quote(PUSH_ANSWER)}"
        program = Program(args.program, service, sink_url)
        print(f"session of {program.ready['ready']} documents x {DIMENSION}; set up in {time.perf_counter() - start:.0f} s")
        # json.dumps gets the documents as the push sends them: every member, lists of floats.
        body = {"action": "pushLocalIndex", "projectId": "proj-test", "indexName": "bench-session",
                "docs": [{"embedding": v, **d} for d, v in zip(docs, vecs)]}  # fmt: skip
        figures: dict[str, list[float]] = {}

        def add(name, seconds):
            figures.setdefault(name, []).append(seconds)

        program.run("load")  # untimed: connections open, caches of both sides warm
        for round_number in range(rounds):
            answer = program.run("body")
            add("push body", answer["body"])
            body_bytes = answer["bytes"]
            began = time.perf_counter()
            json.dumps(body, separators=(",", ":"))
            add("json.dumps", time.perf_counter() - began)
            # The order of push and POST alternates between rounds.
            for command in ("push", "post") if round_number % 2 == 0 else ("post", "push"):
                add(command, program.run(command)[command])
                service.clear_requests()  # the service records every body
            for command in ("load", "parts") if round_number % 2 == 0 else ("parts", "load"):
                for name, seconds in program.run(command).items():
                    add(name, seconds)
            print(f"round {round_number + 1}/{rounds}: push body {figures['push body'][-1]:.3f} s, json.dumps "
                  f"{figures['json.dumps'][-1]:.2f} s, push {figures['push'][-1]:.3f} s, load_index "
                  f"{figures['load_index'][-1]:.3f} s; load average {load_average()}")  # fmt: skip
        program.close()

    median = {name: statistics.median(values) for name, values in figures.items()}
    parts = ["getIndexUrl", "binary download", "documents download", "binary decode", "index rebuild"]
    print(f"\nmedians of {rounds} rounds, N = {n}, push body {body_bytes / 1e6:.0f} MB:")
    for name in ["push body", "json.dumps", "post", "push", "load_index", *parts]:
        print(f"  {name:<20} {median[name]:8.3f} s")
    speedup = median["json.dumps"] / median["push body"]
    push_ratio = median["push"] / (median["push body"] + median["post"])
    parts_sum = sum(median[p] for p in parts)
    load_ratio = median["load_index"] / parts_sum
    print(f"{verdict(speedup >= BODY_SPEEDUP)} push body {speedup:.1f} x faster than json.dumps (target >= {BODY_SPEEDUP:g} x)")
    print(f"{verdict(push_ratio <= PUSH_MARGIN)} push_index {push_ratio:.2f} x (body + one POST) "
          f"(target <= {PUSH_MARGIN:g} x)")  # fmt: skip
    print(f"{verdict(load_ratio <= LOAD_MARGIN)} load_index {load_ratio:.2f} x the sum of its parts "
          f"{parts_sum:.3f} s (target <= {LOAD_MARGIN:g} x)")  # fmt: skip
    print(f"load average at end {load_average()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
