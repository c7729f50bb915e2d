"""The demo's documents: a few thousand Debian package descriptions.

They come from apt's package lists, read by the benchmark's parser
(bench/corpus.py), which also fetches the English descriptions when they are
missing and it may. Without apt lists the small bundled sample of
examples/data/packages.json stands in. Each document gets a made-up mirror
city as metadata ("mirror" and its "location" as "lat,lng"), so that a `$near`
filter has something to match.
"""

from __future__ import annotations

import json
import sys
import zlib
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "bench"))

import corpus as apt_corpus  # noqa: E402  (bench/corpus.py)

SIZE = 3_000
BUNDLED = HERE / "data" / "packages.json"

# Sections made mostly of libraries, translations or documentation: a sample
# of applications and tools reads better.
SKIPPED_SECTIONS = {
    "libs", "libdevel", "oldlibs", "doc", "debug", "localization", "introspection", "metapackages", "tasks",
    "haskell", "rust", "golang", "javascript", "perl", "ruby", "java", "ocaml", "php", "gnu-r", "cli-mono", "lisp",
}  # fmt: skip
SKIPPED_SUFFIXES = ("-dev", "-doc", "-data", "-common", "-dbg", "-dbgsym")

MIRRORS = {
    "Paris": "48.8566,2.3522", "Berlin": "52.5200,13.4050", "Madrid": "40.4168,-3.7038",
    "Rome": "41.9028,12.4964", "Amsterdam": "52.3676,4.9041", "Vienna": "48.2082,16.3738",
    "Stockholm": "59.3293,18.0686", "Lisbon": "38.7223,-9.1393", "Prague": "50.0755,14.4378",
    "Dublin": "53.3498,-6.2603", "Zurich": "47.3769,8.5417", "Warsaw": "52.2297,21.0122",
}  # fmt: skip


@dataclass(frozen=True)
class Package:
    id: str
    text: str
    metadata: dict[str, str]

    @property
    def summary(self) -> str:
        return self.text.split(". ", 1)[0]


def _with_mirror(name: str, metadata: dict[str, str]) -> dict[str, str]:
    city = list(MIRRORS)[zlib.crc32(name.encode()) % len(MIRRORS)]
    return {**metadata, "mirror": city, "location": MIRRORS[city]}


def _apt_sample() -> list[Package]:
    apt_corpus.ensure_apt_lists()
    docs = [
        d for d in apt_corpus.debian_documents()
        if d.metadata["section"] not in SKIPPED_SECTIONS and not d.id.endswith(SKIPPED_SUFFIXES)
    ]  # fmt: skip
    step = max(1, len(docs) // SIZE)
    return [
        Package(d.id, d.text, _with_mirror(d.id, {"section": d.metadata["section"], "installed_size": d.metadata["installed_size"]}))
        for d in docs[::step][:SIZE]
    ]  # fmt: skip


def _bundled() -> list[Package]:
    entries = json.loads(BUNDLED.read_text(encoding="utf-8"))
    return [Package(e["id"], e["text"], _with_mirror(e["id"], e["metadata"])) for e in entries]


def load(cache_dir: Path) -> tuple[str, list[Package]]:
    """("debian", the sample) or ("bundled", the fallback); the sample is kept
    in `cache_dir` so that a second run skips parsing apt's lists."""
    cached = cache_dir / "packages.json"
    if cached.exists():
        entries = json.loads(cached.read_text(encoding="utf-8"))
        return "debian", [Package(e["id"], e["text"], e["metadata"]) for e in entries]
    packages = _apt_sample()
    if len(packages) < 1_000:
        return "bundled", _bundled()
    cache_dir.mkdir(parents=True, exist_ok=True)
    cached.write_text(json.dumps([vars(p) for p in packages]), encoding="utf-8")
    return "debian", packages
