"""The project key follows a service redirect only within its origin
(scheme, host in any case, and port): a 307 to another host, or from https to plain http,
arrives without it; a redirect within the origin stays authenticated."""

import pytest

from vesk_core import IndexManager, ManageClient

from support import header

PROJECT, KEY = "proj-test", "key-test"

pytestmark = pytest.mark.usefixtures("no_proxy_settings")

# Both send "getIndex" first.
CALLERS = {
    "IndexManager.load_index": lambda url: IndexManager(PROJECT, KEY, url).load_index("docs"),
    "ManageClient.get_index": lambda url: ManageClient(PROJECT, KEY, url).get_index("docs"),
}
REFUSED = r"Invalid response: Authentication failed \(HTTP 401 Unauthorized\): missing project key$"


@pytest.fixture
def svc(clean_service):
    clean_service.put_index("docs", [{"id": "a", "text": "alpha"}], embeddings=[[1.0, 0.0]])
    clean_service.clear_requests()
    return clean_service


def redirect_get_index(service, location):
    service.fault(action="getIndex", status=307, headers={"Location": location})


def manage_records(service):
    return [r for r in service.requests()
            if r["path"].partition("?")[0] == "/v1/manage" and b"reportUsage" not in r["body"]]  # fmt: skip


@pytest.mark.parametrize("call", CALLERS.values(), ids=CALLERS.keys())
def test_another_host_gets_no_key(svc, call):
    redirect_get_index(svc, f"http://localhost:{svc.port}/v1/manage")
    with pytest.raises(RuntimeError, match=REFUSED):
        call(svc.manage_url)
    sent, redirected = manage_records(svc)[:2]
    assert (header(sent, "Host"), header(sent, "X-Project-Key")) == (f"127.0.0.1:{svc.port}", KEY)
    assert (header(redirected, "Host"), header(redirected, "X-Project-Key")) == (f"localhost:{svc.port}", None)
    assert redirected["body"] == sent["body"]  # a 307 repeats the request, only the key stayed behind


def test_https_to_plain_http_gets_no_key(svc, https_service, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", https_service.ca_file)
    https_service.reset()
    redirect_get_index(https_service, svc.manage_url)
    with pytest.raises(RuntimeError, match=REFUSED):
        CALLERS["ManageClient.get_index"](https_service.manage_url)
    [sent] = manage_records(https_service)
    [redirected] = manage_records(svc)
    assert header(sent, "X-Project-Key") == KEY
    assert header(redirected, "X-Project-Key") is None


@pytest.mark.parametrize("call", CALLERS.values(), ids=CALLERS.keys())
def test_a_host_in_other_case_is_the_same_origin(svc, call):
    redirect_get_index(svc, f"http://LOCALHOST:{svc.port}/v1/manage?moved=1")
    call(f"http://localhost:{svc.port}/v1/manage")
    sent, redirected = manage_records(svc)[:2]
    assert header(redirected, "Host") == f"LOCALHOST:{svc.port}"
    assert header(sent, "X-Project-Key") == header(redirected, "X-Project-Key") == KEY


@pytest.mark.parametrize("call", CALLERS.values(), ids=CALLERS.keys())
def test_same_origin_keeps_the_key(svc, call):
    redirect_get_index(svc, svc.manage_url)
    call(svc.manage_url)
    sent, redirected = manage_records(svc)[:2]
    assert header(sent, "X-Project-Key") == header(redirected, "X-Project-Key") == KEY
