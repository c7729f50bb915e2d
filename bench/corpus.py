"""The benchmark corpus: Debian's package descriptions, and the queries.

One document per package name: id = package name, text = summary and long
description, metadata = section, priority, installed size and architecture
(all texts). The long descriptions live in apt's Translation-en lists, which
this machine's apt may be configured not to fetch; `ensure_apt_lists` fetches
them (as root) when they are missing. Without any apt lists a small synthetic
corpus of the same shape stands in, so the harness still runs anywhere.

Queries: the summaries of every k-th document in id order (k = corpus size //
QUERY_COUNT, starting at k // 2), lower-cased, with parenthesised remarks
removed ("Real-time strategy game of ancient warfare (data files)" becomes
"real-time strategy game of ancient warfare").
"""

from __future__ import annotations

import glob
import os
import random
import re
import subprocess
from dataclasses import dataclass

QUERY_COUNT = 200
APT_LISTS = "/var/lib/apt/lists"
APT_HELPER = "/usr/lib/apt/apt-helper"


@dataclass(frozen=True)
class Document:
    id: str
    summary: str
    text: str
    metadata: dict[str, str]


@dataclass(frozen=True)
class Corpus:
    source: str  # "debian" or "synthetic"
    docs: list[Document]
    queries: list[str]


# -- apt lists -------------------------------------------------------------------


def _lists(kind: str) -> list[str]:
    return sorted(p for p in glob.glob(os.path.join(APT_LISTS, f"*_{kind}*")) if not p.endswith(".diff_Index"))


def ensure_apt_lists() -> None:
    """Runs `apt-get update` (with English translations) when the package or
    translation lists are missing and we may; BENCH_NO_APT_UPDATE=1 skips it."""
    if _lists("Packages") and _lists("Translation-en"):
        return
    if os.environ.get("BENCH_NO_APT_UPDATE") == "1" or os.geteuid() != 0:
        return
    print("corpus: fetching apt package lists with English descriptions (apt-get update)")
    subprocess.run(["apt-get", "-qq", "-o", "Acquire::Languages=en", "update"], check=False)


def _read_list(path: str) -> str:
    """A list file as text, whatever apt compressed it with."""
    if os.path.exists(APT_HELPER):
        out = subprocess.run([APT_HELPER, "cat-file", path], capture_output=True, check=False)
        if out.returncode == 0:
            return out.stdout.decode("utf-8", "replace")
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def _stanzas(text: str):
    """Deb822 paragraphs as dicts; continuation lines stay in the value."""
    for block in text.split("\n\n"):
        fields: dict[str, str] = {}
        key = None
        for line in block.split("\n"):
            if not line:
                continue
            if line[0] in " \t" and key is not None:
                fields[key] += "\n" + line
            else:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        if fields:
            yield fields


def _long_description(lines: list[str]) -> str:
    """Debian's continuation lines: ' .' is a blank line, the rest is text."""
    out = []
    for line in lines:
        line = line.strip()
        out.append("" if line == "." else line)
    return " ".join(part for part in out if part)


def _split_description(value: str) -> tuple[str, str]:
    summary, *rest = value.split("\n")
    return summary.strip(), _long_description(rest)


def debian_documents() -> list[Document]:
    translations: dict[str, str] = {}  # Description-md5 -> full description text
    for path in _lists("Translation-en"):
        for stanza in _stanzas(_read_list(path)):
            if "Description-md5" in stanza and "Description-en" in stanza:
                translations[stanza["Description-md5"]] = stanza["Description-en"]
    docs: dict[str, Document] = {}
    for path in _lists("Packages"):
        for stanza in _stanzas(_read_list(path)):
            name = stanza.get("Package")
            if not name or name in docs:
                continue
            full = translations.get(stanza.get("Description-md5", ""), stanza.get("Description", ""))
            summary, long = _split_description(full)
            metadata = {
                "section": stanza.get("Section", ""),
                "priority": stanza.get("Priority", ""),
                "installed_size": stanza.get("Installed-Size", "0"),
                "architecture": stanza.get("Architecture", ""),
            }
            docs[name] = Document(name, summary, f"{summary}. {long}" if long else summary, metadata)
    return [docs[name] for name in sorted(docs)]


# -- synthetic fallback ------------------------------------------------------------

_WORDS = ("library tool server client daemon editor viewer plugin driver font theme "
          "documentation development headers utilities python perl ruby java rust go "
          "network audio video image text file system kernel shell graphics database "
          "web mail terminal game science math data parser compiler debugger").split()
_SECTIONS = ["libs", "utils", "devel", "python", "doc", "net", "games", "admin", "text", "web"]


def synthetic_documents(count: int = 5_000, seed: int = 11) -> list[Document]:
    rng = random.Random(seed)
    docs = []
    for i in range(count):
        summary = " ".join(rng.choice(_WORDS) for _ in range(6))
        long = " ".join(rng.choice(_WORDS) for _ in range(rng.randint(20, 80)))
        metadata = {"section": rng.choice(_SECTIONS), "priority": "optional",
                    "installed_size": str(rng.randint(10, 50_000)), "architecture": "amd64"}
        docs.append(Document(f"pkg-{i:05d}", summary, f"{summary}. {long}", metadata))
    return docs


# -- queries ------------------------------------------------------------------------


def query_text(summary: str) -> str:
    text = re.sub(r"\([^)]*\)", " ", summary).lower()
    return " ".join(text.split())


def pick_queries(docs: list[Document], count: int = QUERY_COUNT) -> list[str]:
    step = max(1, len(docs) // count)
    picked = [query_text(d.summary) for d in docs[step // 2 :: step]][:count]
    return [q if q else "library" for q in picked]


def load(allow_apt_update: bool = True) -> Corpus:
    if allow_apt_update:
        ensure_apt_lists()
    docs = debian_documents() if _lists("Packages") else []
    source = "debian"
    if len(docs) < 1_000:
        docs, source = synthetic_documents(), "synthetic"
    return Corpus(source, docs, pick_queries(docs))


if __name__ == "__main__":
    corpus = load()
    with_long = sum(1 for d in corpus.docs if d.text != d.summary)
    print(f"{corpus.source}: {len(corpus.docs)} documents, {with_long} with a long description")
    print("first queries:", corpus.queries[:5])
