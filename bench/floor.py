"""The memory-bandwidth floor of an exact embedding scan: the time to read an
N x d float32 matrix once, on one thread and on all threads, measured by the
C++ program vesk_bench_floor (bench/floor_main.cpp) in the same run as the
queries. A thread pool in Python pays for its own dispatch, which at small N
costs more than the read; the C++ figure is the one an exact scan can't beat."""

from __future__ import annotations

import json
import subprocess
from pathlib import Path


def cpp_floor(program: Path, rows: int, dimension: int, repeats: int) -> dict:
    """Times in ms of `repeats` reads of a rows x dimension matrix, per mode."""
    out = subprocess.run([str(program), str(rows), str(dimension), str(repeats)],
                         capture_output=True, text=True, check=True, timeout=300)
    return json.loads(out.stdout)
