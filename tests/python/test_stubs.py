"""The type stubs (python/vesk_core.pyi) against the module itself."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import vesk_core

STUBS = pathlib.Path(__file__).resolve().parents[2] / "python" / "vesk_core.pyi"


def test_stubs_name_exactly_the_public_names_with_the_text_signatures(tmp_path):
    # mypy's stubtest imports the module and reports every public name missing
    # from the stubs or only in them, and every parameter list that differs
    # from the one the module's text signature gives.
    pytest.importorskip("mypy")
    shutil.copy(STUBS, tmp_path / "vesk_core.pyi")
    env = {**os.environ, "MYPYPATH": str(tmp_path), "PYTHONPATH": os.path.dirname(vesk_core.__file__)}
    check = subprocess.run([sys.executable, "-m", "mypy.stubtest", "vesk_core"], cwd=tmp_path, env=env,
                           capture_output=True, text=True, timeout=300)  # fmt: skip
    assert check.returncode == 0, check.stdout + check.stderr
