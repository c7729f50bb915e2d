"""The project key never shows in the text of an exception, whether the
service echoes it back or the caller put it in the endpoint URL."""

import urllib.parse

import pytest

from vesk_core import DocumentInfo, IndexManager, SessionIndex

PROJECT = "proj-test"
# Its "/" gives it a percent-encoded form of its own.
KEY = "sk-s3cret/k"
ENCODED_KEY = urllib.parse.quote(KEY, safe="")
ECHO = f"refused: {KEY} ({ENCODED_KEY})"

pytestmark = pytest.mark.usefixtures("no_proxy_settings")


def echo_key(service, status, **where):
    service.fault(status=status, body=ECHO, **where)


def load(base_url, key=KEY):
    IndexManager(PROJECT, key, base_url).load_index("docs")


def refresh(service):
    manager = IndexManager(PROJECT, KEY, service.manage_url)
    manager.load_index("docs")
    echo_key(service, 500, action="getIndexUrl")
    manager.refresh_index("docs")


def session_push():
    session = SessionIndex("s", "custom", PROJECT, KEY)
    session.add_docs([DocumentInfo("a", "alpha")], [[1.0]])
    session.push_index()


# (fixture, what fails); nothing listens on port 1 of loopback.
CASES = {
    "load": ("clean_service", lambda s: (echo_key(s, 401, action="getIndex"), load(s.manage_url))),
    "refresh": ("clean_service", refresh),
    "download": ("clean_service", lambda s: (echo_key(s, 403, path="/files/"), load(s.manage_url))),
    "key in the path": ("clean_service", lambda s: load(f"http://127.0.0.1:1/{ENCODED_KEY}/v1/manage")),
    "key in the query": ("clean_service", lambda s: load(f"http://127.0.0.1:1/v1/manage?key={KEY}")),
    "key in the user info": ("clean_service", lambda s: load(f"http://me:{ENCODED_KEY}@127.0.0.1:1/v1/manage")),
    # *.localhost is loopback without a resolver; a host name holds no "/".
    "key in the host": ("clean_service", lambda s: load("http://sk-s3cret.localhost:1/v1/manage", key="sk-s3cret")),
    "session load": ("built_in_endpoint",
                     lambda s: (echo_key(s, 401, action="getIndexUrl"),
                                SessionIndex("s", "custom", PROJECT, KEY).load_index("docs"))),
    "session push": ("built_in_endpoint", lambda s: (echo_key(s, 500, action="pushLocalIndex"), session_push())),
}  # fmt: skip


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_the_key_never_shows_in_an_error(request, case):
    fixture, fail = CASES[case]
    service = request.getfixturevalue(fixture)
    service.credentials(projectKey=KEY)
    service.put_index("docs", [{"id": "a", "text": "alpha"}], embeddings=[[1.0]])

    with pytest.raises(RuntimeError) as error:
        fail(service)
    for text in (str(error.value), repr(error.value)):
        assert "sk-s3cret" not in text
        assert "***" in text


def test_the_echoed_text_around_the_key_stays(clean_service):
    clean_service.credentials(projectKey=KEY)
    echo_key(clean_service, 401, action="getIndex")
    with pytest.raises(RuntimeError) as error:
        load(clean_service.manage_url)
    assert str(error.value) == (
        "Cloud error: Invalid response: Authentication failed (HTTP 401 Unauthorized): refused: *** (***)"
    )
