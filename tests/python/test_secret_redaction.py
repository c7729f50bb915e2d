"""The project key never shows in the text of an exception, whether the
service echoes it back or the caller put it in the endpoint URL."""

import json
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


def json_escaped(text, slash=False):
    """The key as an ASCII-only JSON encoder writes it, `/` escaped if asked."""
    written = json.dumps(text)[1:-1]
    return written.replace("/", "\\/") if slash else written


# (key, how it is written, where): "echo" answers the first call with a 401
# whose JSON body holds the written key; "url" puts it in the query of an
# endpoint where nothing listens.
WRITTEN = {
    "json escaped slash": ("AbC/dE+f==", json_escaped("AbC/dE+f==", slash=True), "echo"),
    "json ascii only": ("clé-secrète", json_escaped("clé-secrète"), "echo"),
    "json quote and backslash": ('sk"q\\uote', json_escaped('sk"q\\uote'), "echo"),
    "json surrogate pair": ("sk-\U0001f511-key", json_escaped("sk-\U0001f511-key"), "echo"),
    "url all but slash": ("AbC/dE+f==", urllib.parse.quote("AbC/dE+f==", safe="/"), "url"),
    "url lower-case hex": ("AbC/dE+f==", "AbC%2fdE%2bf%3d%3d", "url"),
    "url plus for space": ("sk secret key", urllib.parse.quote_plus("sk secret key"), "url"),
}  # fmt: skip


@pytest.mark.parametrize("key, written, where", WRITTEN.values(), ids=WRITTEN.keys())
def test_the_key_is_hidden_however_it_is_written(clean_service, key, written, where):
    assert written != key
    if where == "echo":
        body = '{"error": "invalid key %s"}' % written
        clean_service.fault(action="getIndex", status=401, body=body)
        base_url = clean_service.manage_url
    else:
        base_url = f"http://127.0.0.1:1/v1/manage?key={written}"

    with pytest.raises(RuntimeError) as error:
        load(base_url, key=key)
    for text in (str(error.value), repr(error.value)):
        assert key not in text and written not in text
        assert "***" in text
