"""Fixtures that run the reference service (tests/service) in its own process."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "service"))

from harness import ServiceProcess  # noqa: E402


@pytest.fixture(scope="session")
def service():
    """One plain-HTTP service for the whole session; tests that need it empty
    take `clean_service`."""
    with ServiceProcess().start() as running:
        yield running


@pytest.fixture
def clean_service(service):
    service.reset()
    return service


@pytest.fixture(scope="session")
def https_service(tmp_path_factory):
    """The service in HTTPS mode; its CA is `https_service.ca_file`."""
    with ServiceProcess().start(https=True, cert_dir=tmp_path_factory.mktemp("certs")) as running:
        yield running


@pytest.fixture
def no_proxy_settings(monkeypatch):
    """No proxy variable of the environment steers the test's requests."""
    for name in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)
        monkeypatch.delenv(name.lower(), raising=False)
