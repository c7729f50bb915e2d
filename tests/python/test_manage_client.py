"""ManageClient against the reference service in its own process: the exact
request of every action, the bulk payload the service received, results and
their classes, upload retries and job polling with the real pauses (2 s before
each status request, 1 s and 2 s between upload attempts), error texts."""

import array
import gc
import json
import struct
import sys
import threading
import time
import urllib.parse

import pytest

import vesk_core
from vesk_core import DocumentInfo, GetDocumentsOptions, ManageClient, MutationOptions

from support import header, thread_ids, wait_for, warm_query_pool

PROJECT, KEY = "proj-test", "key-test"
POLL_PAUSE = 2.0

pytestmark = pytest.mark.usefixtures("no_proxy_settings")


@pytest.fixture
def svc(clean_service):
    clean_service.put_index("docs", [{"id": "a", "text": "alpha"}, {"id": "b", "text": "beta", "metadata": {"k": "v"}}])
    clean_service.clear_requests()
    return clean_service


def client_for(service, key=KEY):
    return ManageClient(PROJECT, key, service.manage_url)


def manage_records(service):
    return [r for r in service.requests() if r["path"] == "/v1/manage"]


def only_manage_body(service):
    [record] = manage_records(service)
    assert record["method"] == "POST"
    assert header(record, "Content-Type") == "application/json"
    assert header(record, "X-Project-Key") == KEY
    return record["body"]


def bulk_payload(docs, vectors):
    """The bulk payload built independently: header, sorted-key JSON of the
    documents without embeddings, raw little-endian float32 rows."""
    objects = [{k: v for k, v in d.items() if k in ("id", "text", "metadata")} for d in docs]
    part = json.dumps(objects, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()
    block = array.array("f", [x for v in vectors for x in v])
    if sys.byteorder == "big":
        block.byteswap()
    dimension = len(vectors[0]) if vectors else 0
    return b"VESK" + struct.pack("<IIII", 1, len(docs), dimension, len(part)) + part + block.tobytes()


# ----- construction -------------------------------------------------------------------------------


def test_constructor_sends_nothing_and_a_wrong_key_shows_at_the_first_call(svc):
    client = ManageClient(project_id=PROJECT, project_key="wrong", base_url=svc.manage_url)
    assert svc.requests() == []
    with pytest.raises(RuntimeError) as error:
        client.list_indexes()
    assert str(error.value) == "Invalid response: Authentication failed (HTTP 401 Unauthorized): invalid project key"
    assert type(error.value) is RuntimeError and error.value.args == (str(error.value),)


def test_class_surface():
    assert ManageClient.__text_signature__ == "(project_id, project_key, base_url=None)"
    assert ManageClient.__doc__ == ""
    signatures = {
        "create_index": "($self, name, docs, model_id)",
        "add_docs": "($self, name, docs, options=None)",
        "delete_docs": "($self, name, doc_ids)",
        "get_job_status": "($self, job_id)",
        "get_index": "($self, name)",
        "list_indexes": "($self)",
        "delete_index": "($self, name)",
        "get_docs": "($self, name, options=None)",
        "validate_credentials": "($self)",
    }
    assert [n for n in vars(ManageClient) if not n.startswith("__")] == list(signatures)
    for name, signature in signatures.items():
        method = getattr(ManageClient, name)
        assert method.__text_signature__ == signature
        assert method.__doc__ is None
    with pytest.raises(TypeError):
        type("Sub", (ManageClient,), {})


@pytest.mark.parametrize("base_url", [None, "omitted"])
def test_without_base_url_actions_go_to_the_built_in_endpoint(clean_service, monkeypatch, base_url):
    # The service, as the proxy, records the tunnel to the built-in host and
    # refuses it (it reaches loopback targets only).
    monkeypatch.setenv("HTTPS_PROXY", clean_service.url)
    monkeypatch.setenv("VESK_CLOUD_API_MANAGE_URL", clean_service.manage_url)  # plays no part
    client = ManageClient(PROJECT, KEY) if base_url == "omitted" else ManageClient(PROJECT, KEY, base_url)
    with pytest.raises(RuntimeError) as error:
        client.validate_credentials()
    built_in = urllib.parse.urlsplit(vesk_core.CLOUD_API_MANAGE_URL)
    assert str(error.value).startswith(f"HTTP request failed: error sending request for url ({built_in.geturl()})")
    [record] = clean_service.requests()
    assert (record["method"], record["path"], record["proxied"]) == ("CONNECT", f"{built_in.hostname}:443", True)


# ----- the requests of the actions that do not poll ------------------------------------------------


@pytest.mark.parametrize(
    "call, body",
    [
        (lambda c: c.list_indexes(), b'{"action":"listIndexes","projectId":"proj-test"}'),
        (lambda c: c.validate_credentials(), b'{"action":"validateCredentials","projectId":"proj-test"}'),
        (lambda c: c.get_index("docs"), b'{"action":"getIndex","indexName":"docs","projectId":"proj-test"}'),
        (lambda c: c.delete_index("gone"), b'{"action":"deleteIndex","indexName":"gone","projectId":"proj-test"}'),
        (lambda c: c.get_docs("docs"), b'{"action":"getDocs","indexName":"docs","projectId":"proj-test"}'),
        (lambda c: c.get_docs("docs", None), b'{"action":"getDocs","indexName":"docs","projectId":"proj-test"}'),
        (lambda c: c.get_docs("docs", GetDocumentsOptions()),
         b'{"action":"getDocs","indexName":"docs","options":{},"projectId":"proj-test"}'),
        (lambda c: c.get_docs(name="docs", options=GetDocumentsOptions(["b", "x"])),
         b'{"action":"getDocs","indexName":"docs","options":{"docIds":["b","x"]},"projectId":"proj-test"}'),
        (lambda c: c.get_docs("docs", GetDocumentsOptions([])),
         b'{"action":"getDocs","indexName":"docs","options":{"docIds":[]},"projectId":"proj-test"}'),
    ],
    ids=["list", "validate", "get_index", "delete_index", "get_docs", "get_docs_none", "get_docs_empty_options",
         "get_docs_ids", "get_docs_no_ids"],  # fmt: skip
)
def test_request_body_and_headers(svc, call, body):
    call(client_for(svc))
    assert only_manage_body(svc) == body


def test_answers_become_the_module_classes(svc):
    client = client_for(svc)
    svc.put_index("second", [], model="vesk-compact", status="Building")
    infos = client.list_indexes()
    assert type(infos) is list and [i.name for i in infos] == ["docs", "second"]
    assert isinstance(infos[0], vesk_core.IndexInfo) and infos[1].status == "Building"
    assert (infos[1].model.id, infos[1].doc_count) == ("vesk-compact", 0)
    info = client.get_index("docs")
    assert (info.id, info.name, info.doc_count, info.status) == (infos[0].id, "docs", 2, "Ready")

    docs = client.get_docs("docs", GetDocumentsOptions(["b", "missing"]))
    assert [type(d) for d in docs] == [DocumentInfo]
    assert (docs[0].id, docs[0].text, docs[0].metadata, docs[0].embedding) == ("b", "beta", {"k": "v"}, None)
    assert client.get_docs("docs", GetDocumentsOptions([])) == []

    credentials = client.validate_credentials()
    assert type(credentials) is vesk_core.CredentialsInfo
    assert (credentials.project_name, credentials.project_id) == ("Test project", PROJECT)
    with pytest.raises(AttributeError):
        credentials.project_id = "other"

    assert client.delete_index("second") is True
    assert client.delete_index("second") is False


@pytest.mark.parametrize(
    "call, fault, text",
    [
        (lambda c: c.get_index("nope"), None, "Invalid response: HTTP 404 Not Found: "),
        (lambda c: c.delete_index("docs"), dict(action="deleteIndex", status=200, body='{"deleted":true}'),
         "Invalid response: Failed to parse response for 'deleteIndex': error decoding response body: "
         "invalid type: map, expected a boolean at line 1 column 0"),
        (lambda c: c.validate_credentials(),
         dict(action="validateCredentials", status=200, body='{"valid":false,"projectName":"n","projectId":"p"}'),
         "Invalid project credentials: project key does not match the project"),
        (lambda c: c.validate_credentials(), dict(action="validateCredentials", status=403, body="no"),
         "Invalid response: Authentication failed (HTTP 403 Forbidden): no"),
        (lambda c: c.list_indexes(), dict(action="listIndexes", status=204),
         "Invalid response: HTTP 204: No Content - expected JSON response body"),
        (lambda c: c.get_job_status("job-x"), None, "Invalid response: HTTP 404 Not Found: unknown job: job-x"),
    ],
    ids=["not_found_is_a_rejected_status", "delete_answer_not_a_boolean", "credentials_not_valid",
         "credentials_refused", "no_content", "unknown_job"],  # fmt: skip
)
def test_failures_are_runtime_errors_with_the_service_text(svc, call, fault, text):
    if fault:
        svc.fault(**fault)
    with pytest.raises(RuntimeError) as error:
        call(client_for(svc))
    assert str(error.value) == text


def test_the_project_key_is_never_shown(svc):
    secret = "s3cret-key"
    svc.credentials(projectKey=secret)
    client = client_for(svc, key=secret)
    assert secret not in repr(client)
    svc.fault(action="getIndex", status=401, body=f"key {secret} refused")
    with pytest.raises(RuntimeError) as error:
        client.get_index("docs")
    assert str(error.value) == "Invalid response: Authentication failed (HTTP 401 Unauthorized): key *** refused"


# ----- the requests of the changes, stopped before any poll ----------------------------------------


DOC_A = DocumentInfo("a", "alpha")
DOC_B = DocumentInfo("b", "é \"quoted\"", {"z": "1", "Z": "2", "a": ""}, [0.1, 1.0, float("nan"), float("-inf")])
DOCS_JSON = ('[{"id":"a","text":"alpha"},{"embedding":[0.10000000149011612,1.0,null,null],"id":"b",'
             '"metadata":{"Z":"2","a":"","z":"1"},"text":"é \\"quoted\\""}]')  # fmt: skip


@pytest.mark.parametrize(
    "options, member",
    [(None, ""), (MutationOptions(), ""), (MutationOptions(False), ',"options":{"upsert":false}'),
     (MutationOptions(upsert=True), ',"options":{"upsert":true}')],  # fmt: skip
    ids=["no_options", "upsert_unset", "upsert_false", "upsert_true"],
)
def test_add_docs_request(svc, options, member):
    svc.fault(action="addDocs", status=500, body="stop here")
    with pytest.raises(RuntimeError, match=r"^Invalid response: HTTP 500 Internal Server Error: stop here$"):
        client_for(svc).add_docs("docs", (DOC_A, DOC_B), options)  # a tuple is a sequence too
    expected = '{"action":"addDocs","docs":' + DOCS_JSON + ',"indexName":"docs"' + member + ',"projectId":"proj-test"}'
    assert only_manage_body(svc) == expected.encode()


def test_delete_docs_and_create_index_requests(svc):
    client = client_for(svc)
    svc.fault(action="deleteDocs", status=500, body="stop")
    with pytest.raises(RuntimeError):
        client.delete_docs("docs", ["b", "a"])
    assert only_manage_body(svc) == b'{"action":"deleteDocs","docIds":["b","a"],"indexName":"docs","projectId":"proj-test"}'

    svc.clear_requests()
    svc.fault(action="initUpload", status=500, body="stop")
    with pytest.raises(RuntimeError):
        client.create_index("fresh", [DocumentInfo("a", "x", None, [1.0, 2.0])], "Vesk-Compact")
    assert only_manage_body(svc) == (b'{"action":"initUpload","dimension":2,"docCount":1,"indexName":"fresh",'
                                     b'"modelId":"Vesk-Compact","projectId":"proj-test"}')  # fmt: skip


@pytest.mark.parametrize(
    "docs, model, text",
    [
        ([], "custom", "Validation error: Model 'custom' requires all documents to have embeddings"),
        ([DocumentInfo("a", "x", None, [1.0]), DocumentInfo("b", "y")], "vesk-compact",
         "Validation error: Mixed embeddings: either all documents must have embeddings or none"),
        ([DocumentInfo("a", "x", None, [0.0] * 384), DocumentInfo("b", "y", None, [0.0] * 512),
          DocumentInfo("c", "z", None, [])], "vesk-compact",
         "Validation error: Inconsistent embedding dimensions: expected 384, got 512 in doc 'b'"),
    ],
    ids=["custom_without_embeddings", "mixed", "inconsistent"],
)
def test_create_index_refuses_documents_before_sending_anything(svc, docs, model, text):
    with pytest.raises(RuntimeError) as error:
        client_for(svc).create_index("fresh", docs, model)
    assert str(error.value) == text
    assert svc.requests() == []


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.add_docs("docs", "not a list"),
        lambda c: c.add_docs("docs", [DOC_A, {"id": "b", "text": "t"}]),
        lambda c: c.create_index("fresh", [vesk_core.QueryResultDocumentInfo("a", "t")], "custom"),
        lambda c: c.add_docs("docs", [DOC_A], vesk_core.AddDocumentsOptions()),
        lambda c: c.delete_docs("docs", ["a", 1]),
        lambda c: c.get_docs("docs", MutationOptions()),
    ],
    ids=["docs_str", "docs_item_dict", "docs_item_other_class", "options_other_class", "doc_ids_item",
         "get_docs_options_class"],  # fmt: skip
)
def test_arguments_that_do_not_convert_send_nothing(svc, call):
    with pytest.raises(TypeError, match=r"^argument '(docs|options|doc_ids)': "):
        call(client_for(svc))
    assert svc.requests() == []


# ----- changes followed to their end (real pauses) ------------------------------------------------


def test_add_docs_polls_the_job_holding_the_interpreter(svc):
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.05)
    start = time.monotonic()
    try:
        result = client_for(svc).add_docs("docs", [DocumentInfo("c", "gamma", {"n": "1"})], MutationOptions())
    finally:
        end = time.monotonic()
        stop.set()
        ticker.join()
    assert end - start >= POLL_PAUSE
    # While the call waited, no other Python thread ran.
    assert not [t for t in ticks if start + 0.1 < t < end - 0.1]

    assert type(result) is vesk_core.MutationResult
    assert result.job_id.startswith("job-") and result.index_name == "docs"
    assert type(result.doc_count) is int and result.doc_count == 1
    for name in ("job_id", "index_name", "doc_count"):
        with pytest.raises(AttributeError):
            setattr(result, name, None)
    [index] = svc.state()["indexes"]
    assert [d["id"] for d in index["documents"]] == ["a", "b", "c"]
    actions = [json.loads(r["body"])["action"] for r in manage_records(svc)]
    assert actions == ["addDocs", "getJobStatus"]


def test_create_index_uploads_the_payload_and_polls_the_build(svc):
    docs = [
        {"id": "p1", "text": "Zürich \"lake\"", "metadata": {"b": "2", "a": "1"}},
        {"id": "p2", "text": "second"},
        {"id": "p3", "text": "", "metadata": {}},
    ]
    vectors = [[0.5, -1.0, 0.1], [2.0, 0.25, 1e-7], [-0.0, 3.5, 1e30]]
    start = time.monotonic()
    result = client_for(svc).create_index(
        "fresh", [DocumentInfo(d["id"], d["text"], d.get("metadata"), v) for d, v in zip(docs, vectors)], "custom"
    )
    assert time.monotonic() - start >= POLL_PAUSE
    assert (result.index_name, result.doc_count) == ("fresh", 3)

    records = svc.requests()
    assert [(r["method"], r["path"].split("?")[0]) for r in records] == [
        ("POST", "/v1/manage"), ("PUT", f"/upload/{result.job_id}"), ("POST", "/v1/manage"), ("POST", "/v1/manage"),
    ]  # fmt: skip
    put = records[1]
    assert put["body"] == bulk_payload(docs, vectors)
    assert [k for k, _ in put["headers"]] == ["Host", "Accept", "Content-Type", "Content-Length"]
    assert header(put, "Content-Type") == "application/octet-stream"
    assert records[2]["body"] == f'{{"action":"startBuild","jobId":"{result.job_id}","projectId":"proj-test"}}'.encode()
    assert records[3]["body"] == f'{{"action":"getJobStatus","jobId":"{result.job_id}","projectId":"proj-test"}}'.encode()
    hosted = [i for i in svc.state()["indexes"] if i["name"] == "fresh"][0]
    assert [d["id"] for d in hosted["documents"]] == ["p1", "p2", "p3"] and hosted["dimension"] == 3


def test_create_index_without_documents_sends_the_empty_payload(svc):
    svc.fault(action="startBuild", status=500, body="stop")
    with pytest.raises(RuntimeError, match=r"^Invalid response: HTTP 500 Internal Server Error: stop$"):
        client_for(svc).create_index("empty", [], "vesk-compact")
    put = [r for r in svc.requests() if r["method"] == "PUT"][0]
    assert put["body"] == b"VESK" + struct.pack("<IIII", 1, 0, 0, 2) + b"[]"
    assert b'"dimension":0,"docCount":0,' in svc.requests()[0]["body"]


def test_poll_goes_on_through_a_failed_status_request(svc):
    svc.fault(action="getJobStatus", status=503, body="busy")
    start = time.monotonic()
    result = client_for(svc).delete_docs("docs", ["a"])
    assert time.monotonic() - start >= 2 * POLL_PAUSE
    assert result.doc_count == 1
    polls = [r for r in manage_records(svc) if b"getJobStatus" in r["body"]]
    assert len(polls) == 2
    assert polls[1]["time"] - polls[0]["time"] >= POLL_PAUSE


def test_a_failed_job_without_error_text_fails_the_change(svc):
    svc.jobs(outcome="failed", error=None)
    with pytest.raises(RuntimeError) as raised:
        client_for(svc).delete_docs("docs", ["a"])
    assert str(raised.value) == "Job failed: Unknown error"
    assert [d["id"] for d in svc.state()["indexes"][0]["documents"]] == ["a", "b"]


# ----- upload retries (real pauses) -------------------------------------------------------------


def test_upload_server_errors_are_retried_after_one_and_two_seconds(svc):
    svc.fault(path="/upload/", count=3, status=500, body="try later")
    with pytest.raises(RuntimeError) as error:
        client_for(svc).create_index("fresh", [DocumentInfo("a", "x", None, [1.0])], "custom")
    assert str(error.value) == "Upload failed: Failed after 3 retries: HTTP 500 Internal Server Error: try later"
    times = [r["time"] for r in svc.requests() if r["method"] == "PUT"]
    assert len(times) == 3
    assert 1.0 <= times[1] - times[0] < 1.9
    assert 2.0 <= times[2] - times[1] < 2.9
    actions = [json.loads(r["body"])["action"] for r in manage_records(svc)]
    assert actions == ["initUpload"]


def test_upload_client_errors_are_not_retried(svc):
    svc.fault(path="/upload/", count=3, status=403, body="signature expired")
    start = time.monotonic()
    with pytest.raises(RuntimeError) as error:
        client_for(svc).create_index("fresh", [DocumentInfo("a", "x", None, [1.0])], "custom")
    assert time.monotonic() - start < 1.0
    assert str(error.value) == "Upload failed: HTTP 403 Forbidden: signature expired"
    assert len([r for r in svc.requests() if r["method"] == "PUT"]) == 1


# ----- threads ------------------------------------------------------------------------------------


def test_usable_and_freed_on_another_thread(svc, monkeypatch):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    client = client_for(svc)
    outcome = []

    def use():
        outcome.append(client.get_index("docs").name)

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    assert outcome == ["docs"]

    holder = [client_for(svc)]
    del client
    freer = threading.Thread(target=holder.clear)
    freer.start()
    freer.join()
    assert holder == [] and unraisable == []


def test_freeing_a_client_ends_all_its_threads(svc):
    warm_query_pool()
    before = thread_ids()
    client = client_for(svc)
    client.validate_credentials()
    client.add_docs("docs", [DocumentInfo("n1", "new text", None, [1.0, 0.0, 0.0])])  # a job polled on the runtime
    assert thread_ids() - before
    del client
    gc.collect()
    assert wait_for(lambda: not thread_ids() - before, limit=2)
