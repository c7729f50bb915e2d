"""How the demo prints: step headings, notes and hits as aligned tables."""

from __future__ import annotations

import shutil

import vesk_core

WIDTH = min(110, shutil.get_terminal_size((100, 24)).columns)


def step(title: str) -> None:
    print(f"\n== {title} " + "=" * max(0, WIDTH - len(title) - 4))


def note(text: str) -> None:
    print(f"   {text}")


def _cut(text: str, width: int) -> str:
    return text if len(text) <= width else text[: width - 1] + "…"


def hits(title: str, result: vesk_core.SearchResult, elapsed_ms: float, extra: str | None = None) -> None:
    """One query: its title and time, then score, id, section, size, the
    `extra` metadata field if any, and the summary of each hit."""
    print(f"\n   {title}")
    print(f"   {len(result.docs)} hits in {elapsed_ms:.2f} ms")
    columns = [("score", 6), ("package", 22), ("section", 10), ("kB", 7)] + ([(extra, 10)] if extra else [])
    fixed = sum(width + 2 for _, width in columns) + 3
    summary_width = max(20, WIDTH - fixed)
    print("   " + "  ".join(f"{name:<{width}}" if name != "kB" else f"{name:>{width}}" for name, width in columns)
          + "  summary")  # fmt: skip
    for hit in result.docs:
        meta = hit.metadata or {}
        cells = [f"{hit.score:6.3f}", f"{_cut(hit.id, 22):<22}", f"{_cut(meta.get('section', ''), 10):<10}",
                 f"{meta.get('installed_size', ''):>7}"]  # fmt: skip
        if extra:
            cells.append(f"{_cut(meta.get(extra, ''), 10):<10}")
        summary = hit.text.split(". ", 1)[0]
        print("   " + "  ".join(cells) + "  " + _cut(summary, summary_width))
