"""The wheel: built offline from the source tree as the README says,
installed into a fresh virtual environment of the same Python, imported and
type-checked from outside the source tree."""

import os
import pathlib
import subprocess
import sys
import textwrap
import zipfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LIMIT = 600  # seconds for any one step; the build reuses build/py


def run(command, cwd):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return subprocess.run([str(c) for c in command], cwd=cwd, env=env, capture_output=True, text=True, timeout=LIMIT)


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """(python of a fresh venv holding the wheel, the wheel's file names)."""
    pytest.importorskip("scikit_build_core")
    base = tmp_path_factory.mktemp("wheel")
    build = run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index",
                 "--wheel-dir", base / "dist", "."], cwd=ROOT)  # fmt: skip
    assert build.returncode == 0, build.stdout + build.stderr
    (wheel,) = (base / "dist").glob("vesk_core-*.whl")
    venv = base / "venv"
    created = run([sys.executable, "-m", "venv", "--without-pip", venv], cwd=base)
    assert created.returncode == 0, created.stderr
    python = venv / "bin" / "python"
    install = run([sys.executable, "-m", "pip", "--python", python, "install", "--no-index", "--no-deps", wheel],
                  cwd=base)  # fmt: skip
    assert install.returncode == 0, install.stdout + install.stderr
    with zipfile.ZipFile(wheel) as archive:
        return python, archive.namelist()


def test_wheel_holds_the_module_and_its_stubs(installed):
    _, names = installed
    assert any(n.startswith("vesk_core.") and n.endswith(".so") for n in names)
    assert "vesk_core-stubs/__init__.pyi" in names


def test_installed_module_imports_and_queries_outside_the_source_tree(installed, tmp_path):
    python, _ = installed
    script = textwrap.dedent("""
        import vesk_core
        index = vesk_core.Index("i", "custom")
        index.add_documents([vesk_core.DocumentInfo("a", "red apples"), vesk_core.DocumentInfo("b", "green pears")],
                            [[1.0, 0.0], [0.0, 1.0]])
        print(vesk_core.__file__)
        print(index.query("pears", 1, [0.0, 1.0]).docs[0].id)
    """)
    result = run([python, "-c", script], cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    location, hit = result.stdout.split()
    assert pathlib.Path(location).is_relative_to(python.parent.parent)
    assert hit == "b"


def test_type_checker_finds_the_installed_stubs(installed, tmp_path):
    pytest.importorskip("mypy")
    python, _ = installed
    (tmp_path / "use.py").write_text(textwrap.dedent("""
        import vesk_core
        index = vesk_core.Index("i", "custom")
        reveal_type(index.query("q", 5, [0.5]).docs[0].score)
        index.query("q", "5", [0.5])
    """))
    check = run([sys.executable, "-m", "mypy", "--python-executable", python, "--no-incremental", "use.py"],
                cwd=tmp_path)  # fmt: skip
    assert 'Revealed type is "float"' in check.stdout, check.stdout + check.stderr
    assert 'Argument 2 to "query" of "Index" has incompatible type "str"; expected "int"' in check.stdout
    assert "Found 1 error in 1 file" in check.stdout
