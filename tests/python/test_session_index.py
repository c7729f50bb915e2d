"""SessionIndex and PushIndexResult against the reference service, reached at
the built-in endpoint through the service as HTTPS proxy: the record beside
the index, loads, pushes and their bodies, usage reports, thread binding and
the threads a session leaves behind."""

import gc
import json
import sys
import time
import uuid

import numpy as np
import pytest

import vesk_core
from service_fixtures import BUILT_IN_HOST
from support import header, run_in_thread, thread_ids, wait_for, warm_query_pool
from vesk_core import AddDocumentsOptions, DocumentInfo, GetDocumentsOptions, PushIndexResult, SessionIndex

PROJECT, KEY = "proj-test", "key-test"
HOSTED = [
    {"id": "apple", "text": "apple pie with cinnamon", "metadata": {"kind": "fruit"}},
    {"id": "bread", "text": "fresh bread from the oven"},
]
HOSTED_VECTORS = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]
EMPTY_SESSION = "No documents in session index. Add documents before pushing."


@pytest.fixture
def svc(built_in_endpoint):
    built_in_endpoint.put_index("hosted", HOSTED, embeddings=HOSTED_VECTORS, model="vesk-compact")
    built_in_endpoint.clear_requests()
    return built_in_endpoint


def session(name="s", model_id="custom", key=KEY):
    return SessionIndex(name, model_id, PROJECT, key)


def manage_records(service, action=None, name=None):
    """The manage requests recorded, with their body parsed, in arrival order;
    with `name`, the usage reports of other sessions left out (a session that
    a failed test keeps alive may still report)."""
    out = []
    for record in service.requests():
        if record["path"] == "/v1/manage":
            body = json.loads(record["body"])
            if name is not None and body["action"] == "reportUsage" and body.get("indexName") != name:
                continue
            if action is None or body["action"] == action:
                out.append({**record, "json": body})
    return out


def reports(service, name):
    """The usage reports of the session named `name`."""
    return [r["json"] for r in manage_records(service, "reportUsage", name)]


def ids(documents):
    return sorted(d.id for d in documents)


@pytest.fixture
def warm_pool():
    warm_query_pool()


# ----- the class surface ---------------------------------------------------------------------------


def test_classes_and_their_registration():
    names = [name for name in vars(vesk_core) if not name.startswith("__")]
    position = names.index("SessionIndex")
    assert names.index("IndexManager") < position < names.index("MODEL_DOWNLOAD_URL")
    assert names[position + 1] == "PushIndexResult"

    cls = SessionIndex
    assert cls.__module__ == "builtins" and cls.__doc__ == ""
    assert cls.__text_signature__ == "(name, model_id, project_id, project_key)"
    methods = ["add_docs", "delete_docs", "get_docs", "query", "load_index", "push_index"]
    assert [name for name in vars(cls) if name in methods] == methods
    signatures = {
        "add_docs": "($self, docs, embeddings, options=None)",
        "delete_docs": "($self, doc_ids)",
        "get_docs": "($self, options=None)",
        "query": "($self, query, top_k, query_embedding, alpha=None, filter=None)",
        "load_index": "($self, index_name)",
        "push_index": "($self)",
    }
    for name, text in signatures.items():
        assert getattr(cls, name).__text_signature__ == text and getattr(cls, name).__doc__ is None
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})

    assert PushIndexResult.__module__ == "builtins" and PushIndexResult.__doc__ == ""
    attributes = ["job_id", "index_name", "doc_count", "status"]
    assert [name for name in vars(PushIndexResult) if name in attributes] == attributes
    with pytest.raises(TypeError, match=r"^cannot create 'builtins.PushIndexResult' instances$"):
        PushIndexResult()


@pytest.mark.parametrize("model_id", ["", "Custom", " custom", "vesk-compact ", "other"])
def test_an_unknown_model_is_a_bare_value_error(model_id):
    with pytest.raises(ValueError) as error:
        session(model_id=model_id)
    assert str(error.value) == f"Invalid model_id '{model_id}'. Expected 'vesk-compact', 'vesk-standard', or 'custom'."


def test_arguments_are_converted_with_their_names(svc):
    with pytest.raises(TypeError, match=r"^argument 'project_key': "):
        SessionIndex("s", "custom", PROJECT, 7)
    with pytest.raises(TypeError, match="missing 1 required positional argument"):
        session().query("text", 5)  # no default for the embedding
    with pytest.raises(TypeError, match="missing 2 required positional arguments"):
        session().query("text")
    with pytest.raises(TypeError, match="takes 0 positional arguments but 1 was given"):
        session().push_index(1)
    with pytest.raises(OverflowError):
        session().query("text", -1, [1.0])
    assert svc.requests() == []  # constructors send nothing


# ----- the record beside the index ----------------------------------------------------------------


NAN = "Embedding at index {} component {} cannot be NaN"
# A new document, then a replacement of the kept one: refused whole.
NEW_THEN_KEPT = [DocumentInfo("a", "x"), DocumentInfo("kept", "changed")]


@pytest.mark.parametrize(
    "docs, vectors, message",
    [
        ([DocumentInfo("a", "x"), DocumentInfo("b", "y")], [[1.0, 0.0], []], "Embedding vectors must be non-empty"),
        ([DocumentInfo("a", "x"), DocumentInfo("b", "y")], [[1.0, 0.0], [1.0, 0.0, 0.0]],
         "Invalid embedding length: expected 2 but received 3."),
        ([DocumentInfo("a", "x")], [[1.0, 0.0], [0.0, 1.0]], "Length of embeddings must match length of docs"),
        (NEW_THEN_KEPT, [[1.0, 0.0], [0.0, float("nan")]], NAN.format(1, 1)),
        (NEW_THEN_KEPT, np.array([[1.0, 0.0], [np.nan, np.inf]], np.float32), NAN.format(1, 0)),
        (NEW_THEN_KEPT, np.array([[1.0, 0.0], [-np.inf, np.nan]], np.float64), NAN.format(1, 1)),
    ],
    ids=["empty", "length", "count", "nan list", "nan float32", "nan float64"],
)  # fmt: skip
def test_a_refused_batch_changes_neither_the_record_nor_the_index(svc, docs, vectors, message):
    s = session()
    s.add_docs([DocumentInfo("kept", "kept text")], [[1.0, 0.0]])
    with pytest.raises(ValueError) as error:
        s.add_docs(docs, vectors)
    assert str(error.value) == message
    assert [(d.id, d.text) for d in s.get_docs()] == [("kept", "kept text")] and s.doc_count == 1
    assert [(h.id, h.text) for h in s.query("x", 10, [1.0, 0.0]).docs] == [("kept", "kept text")]
    s.push_index()
    [push] = manage_records(svc, "pushLocalIndex")
    assert [(d["id"], d["text"], d["embedding"]) for d in push["json"]["docs"]] == [("kept", "kept text", [1.0, 0.0])]


def test_upsert_rules_deletes_and_fetches(svc):
    s = session()
    assert s.add_docs([DocumentInfo("a", "first"), DocumentInfo("a", "second")], [[1.0], [2.0]]) == (1, 1)
    assert s.add_docs([DocumentInfo("a", "third"), DocumentInfo("b", "bee")], [[3.0], [4.0]],
                      AddDocumentsOptions(upsert=False)) == (1, 0)  # fmt: skip
    assert [d.text for d in s.get_docs(GetDocumentsOptions(["a"]))] == ["second"]
    assert s.get_docs(GetDocumentsOptions([])) == []
    assert ids(s.get_docs(GetDocumentsOptions(None))) == ids(s.get_docs(None)) == ["a", "b"]
    assert all(d.embedding is None for d in s.get_docs())
    assert s.delete_docs(["a", "missing"]) == 1
    assert s.delete_docs(["a"]) == 0
    assert ids(s.get_docs()) == ["b"] and s.doc_count == 1


def test_load_replaces_the_index_and_adds_to_the_record(svc):
    s = session("mine")
    s.add_docs([DocumentInfo("early", "added before the load"), DocumentInfo("apple", "old apple")],
               [[0.5, 0.5], [0.0, 0.0]])  # fmt: skip
    assert s.load_index("hosted") == 2
    [urls] = manage_records(svc)
    assert urls["body"] == b'{"action":"getIndexUrl","projectId":"proj-test","indexName":"hosted"}'
    assert header(urls, "X-Project-Key") == KEY and urls["serverName"] == BUILT_IN_HOST

    assert s.name == "mine" and s.doc_count == 2
    assert ids(s.get_docs()) == ["apple", "bread", "early"]
    apple = s.get_docs(GetDocumentsOptions(["apple"]))[0]
    assert (apple.text, dict(apple.metadata), apple.embedding) == ("apple pie with cinnamon", {"kind": "fruit"}, None)
    result = s.query("apple", 10, [1.0, 0.0, 0.0])
    assert result.index_name == "hosted" and "early" not in [h.id for h in result.docs]

    pushed = s.push_index()
    assert (pushed.index_name, pushed.doc_count) == ("mine", 3)
    docs = {d["id"]: d for d in manage_records(svc, "pushLocalIndex")[0]["json"]["docs"]}
    assert docs["apple"]["embedding"] == [1.0, 0.0, 0.0] and docs["early"]["embedding"] == [0.5, 0.5]


@pytest.mark.parametrize(
    "fault, message",
    [
        (None, None),  # a name the service does not know: 0, nothing changed
        ({"action": "getIndexUrl", "status": 500, "body": "down"},
         "Cloud error: Invalid response: HTTP 500 Internal Server Error: down"),
        ({"path": "index.vesk", "status": 503, "body": "later"},
         "Cloud error: Invalid response: Failed to download index binary - HTTP 503 Service Unavailable: later"),
        ({"path": "index.vesk", "status": 200, "body": "not a vesk file"}, "Deserialization error: "),
    ],
)  # fmt: skip
def test_a_load_that_finds_or_reads_nothing_changes_nothing(svc, fault, message):
    s = session()
    s.add_docs([DocumentInfo("kept", "text")], [[1.0, 0.0]])
    if fault is None:
        assert s.load_index("unknown") == 0
    else:
        if fault.get("path") == "index.vesk":  # the binary's own path: the documents are fetched at the same time
            fault = {**fault, "path": f"/files/{svc.state()['indexes'][0]['id']}/index.vesk"}
        svc.fault(**fault)
        with pytest.raises(RuntimeError) as error:
            s.load_index("hosted")
        assert str(error.value).startswith(message)
    assert ids(s.get_docs()) == ["kept"] and s.doc_count == 1
    assert s.query("text", 5, [1.0, 0.0]).index_name == "s"


# ----- push -------------------------------------------------------------------------------------------


def test_push_body_bytes_and_result(svc):
    s = session('the "s"')
    s.add_docs([DocumentInfo("b1", "text", {"zeta": "1", "Alpha": "2", "alpha": "3"})], [[0.1, float("inf"), 1.0, -2.5e-8]])
    pushed = s.push_index()
    assert isinstance(pushed, PushIndexResult)
    assert (pushed.index_name, pushed.doc_count, pushed.status) == ('the "s"', 1, "completed")
    [push] = manage_records(svc, "pushLocalIndex")
    assert push["method"] == "POST" and push["serverName"] == BUILT_IN_HOST
    assert header(push, "X-Project-Key") == KEY and header(push, "Content-Type") == "application/json"
    assert push["body"] == (
        b'{"action":"pushLocalIndex","docs":[{"embedding":[0.10000000149011612,null,1.0,-2.5000000292152436e-8],'
        b'"id":"b1","metadata":{"Alpha":"2","alpha":"3","zeta":"1"},"text":"text"}],'
        b'"indexName":"the \\"s\\"","projectId":"proj-test"}'
    )
    assert pushed.job_id == svc.state()["jobs"][0]["jobId"]


def sorted_docs(push):
    return sorted(push["json"]["docs"], key=lambda d: d["id"])


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_float_arrays_push_and_answer_like_their_lists(svc, dtype):
    rng = np.random.default_rng(5)
    vectors = rng.normal(size=(8, 4)).astype(dtype)
    vectors[2, 1] = np.inf
    docs = [DocumentInfo(f"d{i}", f"word{i % 3} text") for i in range(8)]
    from_lists, from_array = session("lists"), session("array")
    assert from_array.add_docs(docs, vectors) == from_lists.add_docs(docs, vectors.tolist())
    query = rng.normal(size=4)
    for vector in (query, query.astype(np.float32)):
        expected = [(h.id, h.score) for h in from_lists.query("word1", 5, vector.tolist(), alpha=0.5).docs]
        assert [(h.id, h.score) for h in from_array.query("word1", 5, vector, alpha=0.5).docs] == expected
    from_lists.push_index()
    from_array.push_index()
    lists_push, array_push = manage_records(svc, "pushLocalIndex")
    assert sorted_docs(array_push) == sorted_docs(lists_push)


def test_push_result_is_read_only_and_has_its_repr(svc):
    s = session("s")
    s.add_docs([DocumentInfo(i, "x") for i in "abc"], [[1.0]] * 3)
    svc.fault(action="pushLocalIndex", status=200, body='{"jobId":"j1","status":"queued"}')
    pushed = s.push_index()
    assert repr(pushed) == "PushIndexResult(job_id='j1', index_name='s', doc_count=3, status='queued')"
    for name in ("job_id", "index_name", "doc_count", "status"):
        with pytest.raises(AttributeError):
            setattr(pushed, name, getattr(pushed, name))
        with pytest.raises(AttributeError):
            delattr(pushed, name)


def test_failed_pushes_and_the_key_that_is_never_shown(svc):
    s = session(key="s3cret-key")
    with pytest.raises(RuntimeError, match=f"^{EMPTY_SESSION}$"):
        s.push_index()
    assert manage_records(svc) == []
    s.add_docs([DocumentInfo("a", "x")], [[1.0]])
    with pytest.raises(RuntimeError) as error:
        s.push_index()  # the service knows another key
    assert str(error.value).startswith("Cloud error: Invalid response: Authentication failed (HTTP 401 Unauthorized)")
    assert "s3cret" not in str(error.value) and "s3cret" not in repr(s)


# ----- usage reports ----------------------------------------------------------------------------------


REPORT_KEYS = ["action", "docsEmbedded", "eventType", "indexName", "isLocal", "modelId", "projectId",
               "queryCount", "sessionId", "tokensEstimated"]  # fmt: skip


def test_counts_flush_before_a_push_and_the_push_event(svc):
    s = session("mine", "custom")
    v = [1.0, 0.0, 0.0]
    s.add_docs([DocumentInfo("a", "abc"), DocumentInfo("b", "abcdefghi")], [v, v])  # 0 + 2 tokens
    s.add_docs([DocumentInfo("a", "\u20ac\u20ac")], [v], AddDocumentsOptions(upsert=False))  # skipped, still counted
    s.query("abc", 5, v)
    with pytest.raises(ValueError):
        s.query("abc", 5, [1.0])  # not counted
    with pytest.raises(ValueError):
        s.add_docs([DocumentInfo("c", "abcdefgh")], [[1.0]])  # not counted
    with pytest.raises(TypeError):
        s.query("abc", 5, v, filter="not a dict")  # not counted
    assert s.load_index("hosted") == 2  # "hosted", "vesk-compact": the reports keep the constructor's
    s.push_index()

    assert wait_for(lambda: len(reports(svc, "mine")) == 2)
    order = [(r["json"]["action"], r["json"].get("eventType")) for r in manage_records(svc, name="mine")]
    assert order == [("getIndexUrl", None), ("reportUsage", "session.usage.final_flush"), ("pushLocalIndex", None),
                     ("reportUsage", "session.push_index")]  # fmt: skip
    final, event = reports(svc, "mine")
    assert [list(r) for r in (final, event)] == [REPORT_KEYS, REPORT_KEYS]
    assert final["eventType"] == "session.usage.final_flush"
    assert (final["docsEmbedded"], final["tokensEstimated"], final["queryCount"]) == (3, 3, 1)
    assert event["eventType"] == "session.push_index"
    assert (event["docsEmbedded"], event["tokensEstimated"], event["queryCount"]) == (4, 0, 0)
    for report in (final, event):
        assert (report["indexName"], report["modelId"], report["isLocal"], report["projectId"]) == (
            "mine", "custom", True, PROJECT)  # fmt: skip
        assert len(report["sessionId"]) == 36 and report["sessionId"] == report["sessionId"].lower()
    assert final["sessionId"] == event["sessionId"]
    record = manage_records(svc, "reportUsage", "mine")[0]
    assert header(record, "x-project-key") == KEY and record["serverName"] == BUILT_IN_HOST
    assert record["body"] == json.dumps(final, separators=(",", ":"), ensure_ascii=False).encode()


def test_a_push_that_fails_still_flushes_first_and_sends_no_event(svc):
    s = session("failing")
    s.add_docs([DocumentInfo("a", "abcd")], [[1.0]])
    s.delete_docs(["a"])
    with pytest.raises(RuntimeError, match=f"^{EMPTY_SESSION}$"):
        s.push_index()
    [final] = reports(svc, "failing")
    assert (final["eventType"], final["docsEmbedded"], final["tokensEstimated"]) == ("session.usage.final_flush", 1, 1)
    with pytest.raises(RuntimeError):
        s.push_index()  # nothing counted since: nothing sent
    time.sleep(0.2)
    assert len(reports(svc, "failing")) == 1


def test_the_variable_steers_reports_only(svc, monkeypatch):
    monkeypatch.setenv("VESK_CLOUD_API_MANAGE_URL", svc.url + "/v1/manage")
    s = session("steered")
    s.add_docs([DocumentInfo("a", "x")], [[1.0]])
    s.push_index()
    assert wait_for(lambda: len(reports(svc, "steered")) == 2)
    by_action = {r["json"]["action"] + " " + r["json"].get("eventType", ""): r["serverName"]
                 for r in manage_records(svc, name="steered")}  # fmt: skip
    assert by_action == {
        "reportUsage session.usage.final_flush": None,  # plain http, straight to the variable's URL
        "pushLocalIndex ": BUILT_IN_HOST,
        "reportUsage session.push_index": None,
    }

    monkeypatch.setenv("VESK_CLOUD_API_MANAGE_URL", "")
    svc.clear_requests()
    quiet = session("quiet")
    quiet.add_docs([DocumentInfo("a", "x")], [[1.0]])
    quiet.push_index()  # an empty endpoint: every report fails unseen
    del quiet
    assert [r["json"]["action"] for r in manage_records(svc, name="quiet")] == ["pushLocalIndex"]


def test_the_final_flush_on_free_is_waited_for(svc):
    s = session("freed")
    s.add_docs([DocumentInfo("a", "abcdefgh")], [[1.0]])
    s.query("a", 1, [1.0])
    del s
    gc.collect()
    [final] = reports(svc, "freed")  # already there: the free waited for it
    assert (final["eventType"], final["docsEmbedded"], final["tokensEstimated"], final["queryCount"]) == (
        "session.usage.final_flush", 1, 2, 1)  # fmt: skip


def test_a_session_that_only_loads_and_pushes_starts_no_flush_task(svc, warm_pool):
    s = session("loads")
    created = thread_ids()
    assert s.load_index("hosted") == 2
    s.get_docs()
    s.delete_docs(["nothing"])
    s.push_index()
    assert wait_for(lambda: len(reports(svc, "loads")) == 1)  # the push event alone
    assert wait_for(lambda: not thread_ids() - created, limit=2)  # the event's thread is gone, no other came
    svc.fault(action="reportUsage", delay=10)  # a report now would hold the free
    start = time.monotonic()
    del s
    assert time.monotonic() - start < 2
    assert len(reports(svc, "loads")) == 1


def test_freeing_a_session_ends_all_its_threads(svc, warm_pool):
    before = thread_ids()
    s = session()
    s.add_docs([DocumentInfo("a", "x")], [[1.0, 0.0, 0.0]])  # starts the flush task
    s.load_index("hosted")
    s.query("apple", 1, [1.0, 0.0, 0.0])
    s.push_index()  # and an event task, perhaps still running
    assert thread_ids() - before
    del s
    assert wait_for(lambda: not thread_ids() - before, limit=2)


# ----- thread binding ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "use",
    [
        lambda s: s.doc_count,
        lambda s: s.name,
        lambda s: s.add_docs([DocumentInfo("b", "y")], [[2.0]]),
        lambda s: s.query("x", 1, [1.0]),
        lambda s: s.push_index(),
    ],
)
def test_use_from_another_thread_panics(svc, use):
    # A name of its own: the sessions of the other cases may still send their
    # final reports while this one runs.
    name = f"bound-{uuid.uuid4().hex}"
    s = session(name)
    s.add_docs([DocumentInfo("a", "x")], [[1.0]])
    kind, error = run_in_thread(lambda: use(s))
    assert kind == "raised" and type(error).__bases__ == (BaseException,)
    assert "vesk_core::sessionindex::PySessionIndex is unsendable, but sent to another thread" in str(error)
    assert ids(s.get_docs()) == ["a"] and s.doc_count == 1
    assert manage_records(svc, name=name) == []


def test_freed_on_another_thread_nothing_is_released_and_no_final_flush(svc, monkeypatch):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    holder = [session("foreign")]
    holder[0].add_docs([DocumentInfo("a", "abcd")], [[1.0]])
    started = time.monotonic()
    kind, _ = run_in_thread(lambda: holder.clear())
    assert kind == "ok" and holder == []
    [report] = unraisable
    assert report.exc_type is RuntimeError
    assert str(report.exc_value) == (
        "vesk_core::sessionindex::PySessionIndex is unsendable, but is being dropped on another thread"
    )
    time.sleep(0.3)
    assert reports(svc, "foreign") == []  # no final flush
    # The runtime lives on, and its flush task sends the counts 5 s after it started.
    assert wait_for(lambda: reports(svc, "foreign"), limit=8)
    [periodic] = reports(svc, "foreign")
    assert periodic["eventType"] == "session.usage.periodic_flush" and periodic["docsEmbedded"] == 1
    assert time.monotonic() - started > 4.5
