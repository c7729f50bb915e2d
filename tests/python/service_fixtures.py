"""Fixtures that run the reference service (tests/service) in its own process."""

import pathlib
import sys
import urllib.parse

import pytest

import vesk_core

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


# The host of the built-in manage endpoint (a build setting).
BUILT_IN_HOST = urllib.parse.urlsplit(vesk_core.CLOUD_API_MANAGE_URL).hostname


@pytest.fixture(scope="session")
def intercepting_service(tmp_path_factory):
    """The plain-HTTP service that, used as the HTTPS proxy, answers the
    built-in endpoint's host itself with TLS from its CA (`ca_file`)."""
    with ServiceProcess().start(cert_dir=tmp_path_factory.mktemp("intercept"), intercept_hosts=[BUILT_IN_HOST]) as running:
        yield running


@pytest.fixture
def built_in_endpoint(intercepting_service, no_proxy_settings, monkeypatch):
    """`intercepting_service`, reset, with the environment that objects made
    from now on read: it is their HTTPS proxy and its CA is trusted; reports
    go to the built-in endpoint too."""
    monkeypatch.delenv("SSL_CERT_DIR", raising=False)
    monkeypatch.delenv("VESK_CLOUD_API_MANAGE_URL", raising=False)
    monkeypatch.setenv("HTTPS_PROXY", intercepting_service.proxy_url)
    monkeypatch.setenv("SSL_CERT_FILE", intercepting_service.ca_file)
    intercepting_service.reset()
    return intercepting_service
