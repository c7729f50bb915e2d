import os
import textwrap

import pytest

import vesk_core
from service_fixtures import (  # noqa: F401
    built_in_endpoint,
    clean_service,
    https_service,
    intercepting_service,
    no_proxy_settings,
    service,
)


@pytest.fixture
def run_in_subinterpreter():
    """Runs `body` in a fresh sub-interpreter that sees the same vesk_core
    file as this one; returns what the body assigned to `result` (as str)."""
    subinterpreters = pytest.importorskip("_xxsubinterpreters")
    module_dir = os.path.dirname(vesk_core.__file__)

    def run(body):
        read_end, write_end = os.pipe()
        code = "import os, sys\n"
        code += f"sys.path.insert(0, {module_dir!r})\n"
        code += "result = ''\n"
        code += textwrap.dedent(body)
        code += f"\nos.write({write_end}, str(result).encode())\nos.close({write_end})\n"
        interp = subinterpreters.create()
        try:
            subinterpreters.run_string(interp, code)
        finally:
            subinterpreters.destroy(interp)
        with os.fdopen(read_end, "rb") as pipe:
            return pipe.read().decode()

    return run
