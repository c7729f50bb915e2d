"""vesk_core end to end, as a user of the SDK runs it (`make demo`).

Debian package descriptions, embedded with all-MiniLM-L6-v2 on the CPU (the
module never computes embeddings: the caller passes them in), go through every
class against the reference hosted service, started here on 127.0.0.1:

  ManageClient   checks the credentials, creates a hosted index, adds documents
  IndexManager   loads that index with auto-refresh and queries it
  SessionIndex   builds a session index and pushes it to the service
  Index          the same documents locally, saved as .vesk and read back

Embeddings are cached in examples/.cache/; the .vesk file and its documents
are written to build/demo/.
"""

from __future__ import annotations

import json
import os
import sys
import time
import urllib.parse
from pathlib import Path

import vesk_core

import demo_corpus
import demo_embed
from demo_embed import Embedder
from demo_print import hits, note, step

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "service"))

from harness import ServiceProcess  # noqa: E402  (tests/service/harness.py)

CACHE = ROOT / "examples" / ".cache"
OUT = ROOT / "build" / "demo"
PROJECT_ID, PROJECT_KEY = "demo-project", "demo-key"
INDEX = "debian-packages"
REFRESH_SECONDS = 1  # the shortest interval IndexManager takes

QUERIES = {
    "hybrid": "play music files from the terminal",
    "keywords": "chess engine",
    "range": "edit photos and images",
    "near": "monitor network traffic",
    "new": "tide tables for sailors",
    "session": "puzzle game for children",
}
PARIS_500_KM = "48.8566,2.3522,500000"

# Documents that ManageClient.add_docs brings in while the manager serves.
NEW_PACKAGES = [
    demo_corpus.Package("tidewatch", "Tide predictions for harbours in the terminal. Prints tide tables, high and "
                        "low water times and heights for thousands of stations, offline.",
                        {"section": "science", "installed_size": "2100", "mirror": "Lisbon",
                         "location": demo_corpus.MIRRORS["Lisbon"]}),
    demo_corpus.Package("sailplan", "Passage planner for sailors. Combines tides, currents and wind forecasts into "
                        "a departure time and a route for small boats.",
                        {"section": "science", "installed_size": "4800", "mirror": "Dublin",
                         "location": demo_corpus.MIRRORS["Dublin"]}),
]  # fmt: skip


def timed(call):
    start = time.perf_counter()
    result = call()
    return result, (time.perf_counter() - start) * 1000


def documents(packages, vectors=None):
    """DocumentInfo objects; with `vectors`, each carries its embedding (the
    form ManageClient takes)."""
    return [
        vesk_core.DocumentInfo(p.id, p.text, p.metadata, None if vectors is None else vectors[i].tolist())
        for i, p in enumerate(packages)
    ]  # fmt: skip


def direct_to_loopback():
    """The local service is reached directly, whatever proxies this shell sets."""
    for name in ("no_proxy", "https_proxy", "http_proxy", "all_proxy"):
        os.environ.pop(name, None)
    os.environ["NO_PROXY"] = "127.0.0.1,localhost"


def manage(client, packages, vectors):
    step("ManageClient: credentials and a hosted index")
    credentials = client.validate_credentials()
    note(f"validate_credentials: project {credentials.project_name!r} ({credentials.project_id})")
    result, ms = timed(lambda: client.create_index(INDEX, documents(packages, vectors), "custom"))
    note(f"create_index: uploaded {result.doc_count} documents with their vectors and waited for the build job "
         f"({ms / 1000:.1f} s; it polls every 2 s)")  # fmt: skip
    status = client.get_job_status(result.job_id)
    note(f"get_job_status({result.job_id!r}): {status.status.value}, progress {status.progress:.0%}")


def hosted(service, client, queries, new_vectors):
    step(f"IndexManager: load {INDEX!r} with auto-refresh, query it")
    manager = vesk_core.IndexManager(PROJECT_ID, PROJECT_KEY, base_url=service.manage_url)
    info, ms = timed(lambda: manager.load_index(INDEX, auto_refresh=True, polling_interval_in_seconds=REFRESH_SECONDS))
    note(f"load_index: revision {info.version}, {info.doc_count} documents, in {ms:.0f} ms; checks for changes every "
         f"{REFRESH_SECONDS} s")  # fmt: skip

    def query(name, title, alpha=0.8, filter=None, extra=None, with_vector=True):
        text, vector = queries[name]
        result, ms = timed(lambda: manager.query(INDEX, text, vector if with_vector else [], top_k=3, alpha=alpha,
                                                 filter=filter))  # fmt: skip
        hits(f"{title}: {text!r}", result, ms, extra)

    query("hybrid", "hybrid, alpha 0.8")
    note("Scores fuse the ranks of the two halves (1.0: first in both); they order hits, they measure no similarity.")
    query("keywords", "keywords only, alpha 0 (no vector needed)", alpha=0.0, with_vector=False)
    query("range", "hybrid, filter 100 <= installed_size <= 2000 kB", filter={"$and": [
        {"field": "installed_size", "condition": {"$gte": 100}},
        {"field": "installed_size", "condition": {"$lte": 2000}},
    ]})  # fmt: skip
    query("near", "hybrid, filter mirror within 500 km of Paris", extra="mirror",
          filter={"field": "location", "condition": {"$near": PARIS_500_KM}})

    step("ManageClient.add_docs while the manager serves")
    query("new", "before")
    count = manager.get_index_info(INDEX).doc_count
    result, ms = timed(lambda: client.add_docs(INDEX, documents(NEW_PACKAGES, new_vectors)))
    note(f"add_docs: job {result.job_id} completed for {result.doc_count} documents in {ms / 1000:.1f} s")
    start = time.monotonic()
    while manager.get_index_info(INDEX).doc_count == count:
        if time.monotonic() - start > 10:
            note("auto-refresh did not swap the new copy in within 10 s")
            return False
        time.sleep(0.05)
    note(f"auto-refresh swapped the new copy in {time.monotonic() - start:.1f} s later; queries kept answering "
         "from the old one")  # fmt: skip
    query("new", "after")
    return True


def session(service, packages, vectors, queries):
    step("SessionIndex: build, query, push")
    note("SessionIndex always talks to the built-in https endpoint: the local service stands in for it as its HTTPS")
    note("proxy with a test CA (HTTPS_PROXY, SSL_CERT_FILE); VESK_CLOUD_API_MANAGE_URL sends usage reports there too.")
    os.environ.update(HTTPS_PROXY=service.proxy_url, SSL_CERT_FILE=service.ca_file,
                      VESK_CLOUD_API_MANAGE_URL=service.manage_url)  # fmt: skip
    games = [i for i, p in enumerate(packages) if p.metadata["section"] == "games"]
    index = vesk_core.SessionIndex("debian-games", "custom", PROJECT_ID, PROJECT_KEY)
    added, _ = index.add_docs(documents([packages[i] for i in games]), vectors[games].tolist())
    note(f"add_docs: {added} documents, the games of the corpus")
    text, vector = queries["session"]
    result, ms = timed(lambda: index.query(text, 3, vector))
    hits(f"hybrid: {text!r}", result, ms)
    pushed = index.push_index()
    note(f"push_index: {pushed!r}")


def listing(client):
    step("ManageClient.list_indexes")
    for info in client.list_indexes():
        note(f"{info.name:<18} revision {info.version:<3} {info.doc_count:>6} documents  {info.status}")


def local_file(packages, vectors, queries):
    step("Index: a local index written to .vesk and read back")
    index = vesk_core.Index(INDEX, "custom")
    (added, _), ms = timed(lambda: index.add_documents(documents(packages), vectors.tolist()))
    note(f"add_documents: {added} documents in {ms:.0f} ms")
    OUT.mkdir(parents=True, exist_ok=True)
    vesk_path, docs_path = OUT / f"{INDEX}.vesk", OUT / f"{INDEX}.documents.json"
    vesk_path.write_bytes(vesk_core.serializeToBinary(index.serialize()))
    # .vesk holds ids and vectors, not texts: the caller keeps the documents.
    docs_path.write_text(json.dumps([{"id": p.id, "text": p.text, "metadata": p.metadata} for p in packages]))
    note(f"wrote {vesk_path.relative_to(ROOT)} ({vesk_path.stat().st_size / 1e6:.1f} MB) and "
         f"{docs_path.name} ({docs_path.stat().st_size / 1e6:.1f} MB)")  # fmt: skip

    serialized = vesk_core.deserializeFromBinary(vesk_path.read_bytes())
    restored = vesk_core.Index("any name", "custom")
    restored.deserialize(serialized, [vesk_core.DocumentInfo(**d) for d in json.loads(docs_path.read_text())])
    note(f"read back into a fresh Index: {restored.doc_count} documents, named {restored.get_info().name!r} "
         "(deserialize takes the stored name)")  # fmt: skip
    text, vector = queries["hybrid"]
    same = [h.id for h in index.query(text, 10, vector).docs] == [h.id for h in restored.query(text, 10, vector).docs]
    note(f"the same query gives the same hits on both: {'yes' if same else 'NO'}")
    return same


def main() -> int:
    started = time.perf_counter()
    step("Documents and embeddings")
    source, packages = demo_corpus.load(CACHE)
    note(f"{len(packages)} package descriptions "
         + ("from apt's lists" if source == "debian" else "bundled with the demo (no apt lists here)"))  # fmt: skip
    embedder = Embedder(CACHE)
    vectors = embedder.embed([p.text for p in packages], "packages")
    texts = list(QUERIES.values())
    queries = dict(zip(QUERIES, zip(texts, embedder.embed(texts, "queries").tolist())))
    new_vectors = embedder.embed([p.text for p in NEW_PACKAGES], "new-packages")
    note(f"{vectors.shape[0]} x {vectors.shape[1]} vectors of {demo_embed.MODEL} (cached in examples/.cache)")

    direct_to_loopback()
    built_in_host = urllib.parse.urlsplit(vesk_core.CLOUD_API_MANAGE_URL).hostname
    with ServiceProcess(PROJECT_ID, PROJECT_KEY).start(intercept_hosts=[built_in_host]) as service:
        service.credentials(projectName="vesk demo")
        step(f"The reference service (tests/service) on {service.url}")
        client = vesk_core.ManageClient(PROJECT_ID, PROJECT_KEY, base_url=service.manage_url)
        manage(client, packages, vectors)
        refreshed = hosted(service, client, queries, new_vectors)
        session(service, packages, vectors, queries)
        listing(client)
    same = local_file(packages, vectors, queries)
    step(f"Done in {time.perf_counter() - started:.1f} s")
    return 0 if refreshed and same else 1


if __name__ == "__main__":
    sys.exit(main())
