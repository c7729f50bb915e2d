"""The reference service that the HTTP tests talk to: its manage actions,
object storage, bulk upload and jobs, fault injection, request record, test
routes, HTTPS mode and proxy, driven with the standard library's clients."""

import base64
import http.client
import json
import math
import socket
import ssl
import struct
import time
import urllib.error
import urllib.request

import pytest

import service_fixtures
import vesk_core
from harness import ServiceProcess
from vesk_files import scramble

DOCS = [{"id": "a", "text": "first", "metadata": {"k": "v"}}, {"id": "b", "text": "second"}]
VECTORS = [[0.5, -1.0, 0.1], [2.0, float("inf"), -0.0]]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bulk_payload(docs, vectors):
    dimension = len(vectors[0]) if vectors else 0
    text = json.dumps(docs, separators=(",", ":")).encode()
    block = b"".join(struct.pack(f"<{dimension}f", *v) for v in vectors)
    return b"VESK" + struct.pack("<IIII", 1, len(docs), dimension, len(text)) + text + block


@pytest.fixture
def svc(clean_service):
    clean_service.put_index("docs", DOCS, embeddings=VECTORS, model="vesk-compact")
    return clean_service


def post_json(connection, body):
    """One manage request on an open connection: (status, JSON or text)."""
    connection.request("POST", "/v1/manage", json.dumps(body).encode(),
                       {"Content-Type": "application/json", "X-Project-Key": "key-test"})  # fmt: skip
    answer = connection.getresponse()
    data = answer.read()
    try:
        return answer.status, json.loads(data)
    except ValueError:
        return answer.status, data.decode()


def open_direct(url, context=None):
    """GET with urllib, bounded, never through a proxy of the environment."""
    handlers = [urllib.request.ProxyHandler({})]
    if context is not None:
        handlers.append(urllib.request.HTTPSHandler(context=context))
    return urllib.request.build_opener(*handlers).open(url, timeout=10)


def download(svc, name):
    status, urls = svc.manage("getIndexUrl", indexName=name)
    assert status == 200
    return svc.get(urls["indexUrl"])[2], json.loads(svc.get(urls["jsonUrl"])[2])


def run_job(svc, job_id, limit=10):
    """Status answers of a job until it ends (bounded)."""
    statuses = []
    for _ in range(limit):
        status, answer = svc.manage("getJobStatus", jobId=job_id)
        assert status == 200
        statuses.append(answer)
        if answer["status"] in ("completed", "failed"):
            return statuses
    raise AssertionError(f"job {job_id} did not end: {statuses}")


# ----- manage actions ------------------------------------------------------


def test_get_index_and_list_describe_the_hosted_index(svc):
    status, info = svc.manage("getIndex", indexName="docs")
    assert status == 200
    assert list(info) == ["id", "name", "version", "status", "docCount", "createdAt", "updatedAt", "model"]
    assert (info["name"], info["status"], info["docCount"]) == ("docs", "Ready", 2)
    assert info["model"]["id"] == "vesk-compact"
    svc.put_index("other", [])
    assert [i["name"] for i in svc.manage("listIndexes")[1]] == ["docs", "other"]


def test_updated_at_grows_with_every_change(svc):
    stamps = [svc.manage("getIndex", indexName="docs")[1]["updatedAt"]]
    svc.put_index("docs", DOCS)
    stamps.append(svc.manage("getIndex", indexName="docs")[1]["updatedAt"])
    _, job = svc.manage("deleteDocs", indexName="docs", docIds=["a"])
    stamps.append(svc.manage("getIndex", indexName="docs")[1]["updatedAt"])  # not applied yet
    run_job(svc, job["jobId"])
    stamps.append(svc.manage("getIndex", indexName="docs")[1]["updatedAt"])
    assert stamps[0] < stamps[1] == stamps[2] < stamps[3]
    assert svc.put_index("docs", DOCS, updated_at="2000-01-01T00:00:00Z")["updatedAt"] == "2000-01-01T00:00:00Z"


@pytest.mark.parametrize(
    "options,ids",
    [(None, ["a", "b"]), ({}, ["a", "b"]), ({"docIds": ["b", "zz"]}, ["b"]), ({"docIds": []}, [])],
)
def test_get_docs_selects_by_ids(svc, options, ids):
    fields = {} if options is None else {"options": options}
    status, docs = svc.manage("getDocs", indexName="docs", **fields)
    assert status == 200 and [d["id"] for d in docs] == ids
    assert all(d == DOCS[0] or d == DOCS[1] for d in docs)


def test_delete_index_answers_a_json_boolean(svc):
    status, headers, body = svc.request(
        "POST", "/v1/manage", json.dumps({"action": "deleteIndex", "projectId": "proj-test", "indexName": "docs"}),
        {"X-Project-Key": "key-test"},
    )  # fmt: skip
    assert (status, body) == (200, b"true")
    assert svc.manage("deleteIndex", indexName="docs") == (200, False)
    assert svc.manage("getIndex", indexName="docs")[0] == 404


def test_validate_credentials_and_usage_reports(clean_service):
    assert clean_service.manage("validateCredentials") == (
        200, {"valid": True, "projectName": "Test project", "projectId": "proj-test"},
    )  # fmt: skip
    report = {"docsEmbedded": 0, "eventType": "index.load", "indexName": "docs", "queryCount": 0}
    assert clean_service.manage("reportUsage", **report)[0] == 200
    assert clean_service.state()["usageReports"] == [{"action": "reportUsage", "projectId": "proj-test", **report}]


def test_changed_credentials_hold_until_reset(clean_service):
    clean_service.credentials(projectId="p2", projectKey="k2", projectName="Other")
    assert clean_service.manage("validateCredentials")[0] == 403
    assert clean_service.manage("validateCredentials", project_id="p2", key="k2")[1]["projectName"] == "Other"
    clean_service.reset()
    assert clean_service.manage("validateCredentials")[0] == 200


ACTIONS = ["getIndex", "getIndexUrl", "pushLocalIndex", "initUpload", "startBuild", "addDocs", "deleteDocs",
           "getJobStatus", "getDocs", "listIndexes", "deleteIndex", "validateCredentials", "reportUsage"]  # fmt: skip


@pytest.mark.parametrize("action", ACTIONS)
@pytest.mark.parametrize(
    "project_id,key,status", [("someone-else", None, 403), (None, "wrong", 401), (None, False, 401), ("x", "y", 403)]
)
def test_credentials_are_checked_on_every_action(svc, action, project_id, key, status):
    code, body = svc.manage(action, project_id=project_id, key=key, indexName="docs")
    assert code == status and isinstance(body, str) and body


def test_key_header_name_is_case_insensitive(svc):
    body = json.dumps({"action": "getIndex", "projectId": "proj-test", "indexName": "docs"})
    assert svc.request("POST", "/v1/manage", body, {"x-project-key": "key-test"})[0] == 200


@pytest.mark.parametrize(
    "action,fields",
    [
        ("getIndex", {}),
        ("getIndexUrl", {}),
        ("getDocs", {}),
        ("addDocs", {"docs": []}),
        ("deleteDocs", {"docIds": []}),
    ],
)
def test_unknown_index_is_404_with_an_empty_body(svc, action, fields):
    assert svc.manage(action, indexName="missing", **fields) == (404, "")


@pytest.mark.parametrize(
    "body,status",
    [
        (b'{"action":"explode","projectId":"proj-test"}', 400),
        (b'{"projectId":"proj-test"}', 400),
        (b"not json", 400),
        (b'{"action":"addDocs","projectId":"proj-test","indexName":"docs","docs":[{"id":1}]}', 400),
        (b'{"action":"initUpload","projectId":"proj-test","indexName":"n","modelId":"m","docCount":-1,"dimension":0}', 400),
        (b'{"action":"getJobStatus","projectId":"proj-test","jobId":"job-404"}', 404),
        (b'{"action":"startBuild","projectId":"proj-test","jobId":"job-404"}', 404),
    ],
)
def test_malformed_or_unknown_requests(svc, body, status):
    assert svc.request("POST", "/v1/manage", body, {"X-Project-Key": "key-test"})[0] == status


def test_manage_endpoint_takes_post_only(svc):
    assert svc.request("GET", "/v1/manage")[0] == 405


# ----- object storage --------------------------------------------------------


@pytest.mark.parametrize("version", [1, 2])
@pytest.mark.parametrize("vectors", [VECTORS, None], ids=["vectors", "no-vectors"])
def test_index_binary_reads_back_into_the_same_index(clean_service, version, vectors):
    clean_service.put_index("docs", DOCS, embeddings=vectors, model="vesk-standard", version=version)
    blob, documents = download(clean_service, "docs")
    assert blob[:8] == b"VESK" + struct.pack("<I", version)
    back = vesk_core.deserializeFromBinary(blob)
    assert (back.name, back.model.id, back.doc_ids) == ("docs", "vesk-standard", ["a", "b"])
    if vectors:
        assert back.dimension == 3
        assert back.embeddings == [[f32(x) for x in v] for v in vectors]
    else:
        assert back.dimension == 0
        assert back.embeddings == ([[], []] if version == 2 else [])
    assert documents == DOCS


def test_version_2_layout_scrambles_only_the_meta(svc):
    blob, _ = download(svc, "docs")
    _, dimension, meta_length = struct.unpack("<III", blob[8:20])
    meta = json.loads(scramble(blob[20 : 20 + meta_length]))
    assert list(meta) == ["name", "version", "model", "dimension", "docIds"]
    assert (dimension, meta["dimension"], meta["docIds"]) == (3, 3, ["a", "b"])
    block = struct.unpack("<6f", blob[20 + meta_length :])
    assert block[:3] == tuple(f32(x) for x in VECTORS[0]) and math.isinf(block[4])
    assert len(blob) == 20 + meta_length + 4 * 3 * 2


def test_index_urls_follow_the_host_the_request_came_in_on(svc):
    body = json.dumps({"action": "getIndexUrl", "projectId": "proj-test", "indexName": "docs"})
    _, _, answer = svc.request("POST", "/v1/manage", body, {"X-Project-Key": "key-test", "Host": f"localhost:{svc.port}"})
    urls = json.loads(answer)
    assert urls["indexUrl"].startswith(f"http://localhost:{svc.port}/files/")
    assert open_direct(urls["jsonUrl"]).read().startswith(b"[")


def test_unknown_file_is_404(svc):
    assert svc.request("GET", "/files/idx-999/index.vesk")[0] == 404


BLOCK = struct.pack("<6f", *VECTORS[0], *VECTORS[1])


@pytest.mark.parametrize("version", [1, 2])
def test_index_from_a_vector_block_serves_the_same_floats(clean_service, version):
    clean_service.put_index("docs", DOCS, vector_block=BLOCK, dimension=3, version=version)
    blob, documents = download(clean_service, "docs")
    back = vesk_core.deserializeFromBinary(blob)
    assert (back.dimension, back.embeddings, documents) == (3, [[f32(x) for x in v] for v in VECTORS], DOCS)
    if version == 2:
        assert blob.endswith(BLOCK)


def test_index_from_a_vector_block_takes_later_changes(clean_service):
    svc = clean_service
    svc.put_index("docs", DOCS, vector_block=BLOCK, dimension=3)
    download(svc, "docs")  # both files built and kept before the change
    _, job = svc.manage("addDocs", indexName="docs", docs=[{"id": "c", "text": "third", "embedding": [1, 2, 3]}])
    run_job(svc, job["jobId"])
    blob, documents = download(svc, "docs")
    assert vesk_core.deserializeFromBinary(blob).embeddings[::2] == [[f32(x) for x in VECTORS[0]], [1.0, 2.0, 3.0]]
    assert [d["id"] for d in documents] == ["a", "b", "c"]


@pytest.mark.parametrize(
    "fields",
    [
        {"embeddingsBase64": base64.b64encode(BLOCK).decode(), "dimension": 2},
        {"embeddingsBase64": base64.b64encode(BLOCK[:-4]).decode(), "dimension": 3},
        {"embeddingsBase64": "not base64!", "dimension": 3},
        {"embeddingsBase64": base64.b64encode(BLOCK).decode()},
        {"embeddingsBase64": base64.b64encode(BLOCK).decode(), "dimension": 3, "embeddings": VECTORS},
    ],
    ids=["rows", "short", "not-base64", "no-dimension", "both"],
)
def test_malformed_vector_block_is_refused_with_400(clean_service, fields):
    body = json.dumps({"name": "docs", "documents": DOCS, **fields}).encode()
    status, _, answer = clean_service.request("POST", "/_control/index", body)
    assert status == 400 and answer
    assert clean_service.state()["indexes"] == []


# ----- pushes, uploads and jobs ------------------------------------------------


def test_push_local_index_replaces_the_hosted_index(svc):
    docs = [
        {"embedding": [0.10000000149011612, None], "id": "x", "metadata": None, "text": "pushed"},
        {"embedding": [1.0, 2.0], "id": "y", "metadata": {"a": "b"}, "text": "too"},
    ]
    status, answer = svc.manage("pushLocalIndex", indexName="docs", docs=docs)
    assert status == 200 and set(answer) == {"jobId", "status"} and answer["status"] == "completed"
    blob, documents = download(svc, "docs")
    back = vesk_core.deserializeFromBinary(blob)
    assert back.doc_ids == ["x", "y"] and back.embeddings[0][0] == f32(0.1) and math.isnan(back.embeddings[0][1])
    assert documents == [{"id": "x", "metadata": None, "text": "pushed"}, {"id": "y", "metadata": {"a": "b"}, "text": "too"}]


def test_bulk_upload_builds_an_index_step_by_step(clean_service):
    svc = clean_service
    svc.jobs(steps=2)
    docs = [{"id": "a", "text": "b"}, {"id": "c", "metadata": {"m": "1"}, "text": "d"}]
    vectors = [[0.5, 1.0], [-2.0, 0.25]]
    payload = bulk_payload(docs, vectors)
    status, init = svc.manage("initUpload", indexName="built", modelId="vesk-compact", docCount=2, dimension=2)
    assert status == 200 and init["uploadUrl"] == f"{svc.url}/upload/{init['jobId']}" and init["expiresIn"] > 0
    job_id = init["jobId"]
    assert svc.manage("getJobStatus", jobId=job_id)[1]["status"] == "pending_upload"
    assert svc.manage("startBuild", jobId=job_id)[0] == 400  # nothing uploaded yet
    status, _, _ = svc.request("PUT", f"/upload/{job_id}", payload, {"Content-Type": "application/octet-stream"})
    assert status == 200
    assert svc.state()["uploads"] == [
        {"jobId": job_id, "documents": docs, "embeddings": vectors, "dimension": 2, "bytes": len(payload)}
    ]
    assert svc.manage("getJobStatus", jobId=job_id)[1]["status"] == "uploading"
    assert svc.manage("getIndex", indexName="built")[0] == 404
    assert svc.manage("startBuild", jobId=job_id) == (200, {"jobId": job_id, "status": "building"})
    answers = run_job(svc, job_id)
    assert [(a["status"], a["currentPhase"]) for a in answers] == [
        ("building", "building_index"), ("building", "building_index"), ("completed", None),
    ]  # fmt: skip
    assert answers[-1]["completedAt"] and answers[-1]["progress"] == 1.0
    assert run_job(svc, job_id)[-1]["status"] == "completed"  # stays ended
    info = svc.manage("getIndex", indexName="built")[1]
    assert (info["docCount"], info["model"]["id"]) == (2, "vesk-compact")
    blob, documents = download(svc, "built")
    assert vesk_core.deserializeFromBinary(blob).embeddings == vectors and documents == docs


def test_empty_bulk_upload_without_vectors(clean_service):
    svc = clean_service
    _, init = svc.manage("initUpload", indexName="empty", modelId="vesk-compact", docCount=0, dimension=0)
    payload = bulk_payload([], [])
    assert len(payload) == 22
    assert svc.request("PUT", f"/upload/{init['jobId']}", payload)[0] == 200
    svc.manage("startBuild", jobId=init["jobId"])
    assert run_job(svc, init["jobId"])[-1]["status"] == "completed"
    assert svc.manage("getIndex", indexName="empty")[1]["docCount"] == 0


GOOD = bulk_payload([{"id": "a", "text": "b"}], [[1.0, 2.0]])


@pytest.mark.parametrize(
    "payload",
    [
        GOOD[:19],
        b"KSEV" + GOOD[4:],
        GOOD[:4] + struct.pack("<I", 2) + GOOD[8:],
        GOOD + b"\0",
        GOOD[:-1],
        bulk_payload([{"id": "a", "text": "b"}, {"id": "c", "text": "d"}], [[1.0, 2.0], [3.0, 4.0]]),
        bulk_payload([{"id": "a", "text": "b"}], [[1.0]]),
        bulk_payload([{"id": "a"}], [[1.0, 2.0]]),
        bulk_payload([{"id": "a", "text": "b", "embedding": [1.0, 2.0]}], [[1.0, 2.0]]),
        GOOD[:20] + b"{" + GOOD[21:],
    ],
    ids=["short", "magic", "version", "long", "truncated", "count", "dimension", "no-text", "embedding-in-json", "json"],
)
def test_malformed_upload_is_refused_with_400(clean_service, payload):
    _, init = clean_service.manage("initUpload", indexName="n", modelId="custom", docCount=1, dimension=2)
    status, _, body = clean_service.request("PUT", f"/upload/{init['jobId']}", payload)
    assert status == 400 and body
    assert clean_service.state()["uploads"] == []


def test_upload_to_an_unknown_job_is_404(clean_service):
    assert clean_service.request("PUT", "/upload/job-999", GOOD)[0] == 404


def test_mutations_apply_when_their_job_completes(svc):
    _, added = svc.manage("addDocs", indexName="docs", docs=[{"id": "a", "text": "new"}, {"id": "c", "text": "third"}],
                          options={"upsert": False})  # fmt: skip
    assert added["status"] == "building"
    assert len(svc.manage("getDocs", indexName="docs")[1]) == 2
    assert run_job(svc, added["jobId"])[-1]["status"] == "completed"
    docs = svc.manage("getDocs", indexName="docs")[1]
    assert [(d["id"], d["text"]) for d in docs] == [("a", "first"), ("b", "second"), ("c", "third")]
    _, deleted = svc.manage("deleteDocs", indexName="docs", docIds=["a", "zz"])
    run_job(svc, deleted["jobId"])
    assert [d["id"] for d in svc.manage("getDocs", indexName="docs")[1]] == ["b", "c"]
    back = vesk_core.deserializeFromBinary(download(svc, "docs")[0])
    assert back.embeddings[1] == [0.0, 0.0, 0.0]  # added without a vector


@pytest.mark.parametrize("error", ["disk full", None, ""])
def test_a_job_can_be_made_to_fail(svc, error):
    svc.jobs(outcome="failed", error=error)
    _, job = svc.manage("addDocs", indexName="docs", docs=[{"id": "c", "text": "third"}])
    last = run_job(svc, job["jobId"])[-1]
    assert (last["status"], last["error"]) == ("failed", error)
    assert svc.manage("getIndex", indexName="docs")[1]["docCount"] == 2


# ----- faults ---------------------------------------------------------------------


def test_fault_answers_the_next_count_requests_of_an_action(svc):
    svc.fault(action="getIndex", count=2, status=503, body="try later", content_type="text/plain; charset=utf-8")
    for _ in range(2):
        status, headers, body = svc.request(
            "POST", "/v1/manage", json.dumps({"action": "getIndex", "projectId": "proj-test", "indexName": "docs"}),
            {"X-Project-Key": "key-test"},
        )  # fmt: skip
        assert (status, headers["Content-Type"], body) == (503, "text/plain; charset=utf-8", b"try later")
        assert svc.manage("listIndexes")[0] == 200  # other actions unaffected
    assert svc.manage("getIndex", indexName="docs")[0] == 200
    assert svc.state()["faults"] == []


def test_fault_by_path_prefix_with_raw_bytes(svc):
    svc.fault(path="/files/", status=200, body_bytes=b"\xff\x00garbage")
    blob, _ = download(svc, "docs")
    assert blob == b"\xff\x00garbage"
    assert download(svc, "docs")[0].startswith(b"VESK")


def test_fault_without_status_only_delays(svc):
    svc.fault(path="/_test/echo", delay=0.5)
    started = time.monotonic()
    assert svc.request("GET", "/_test/echo")[0] == 200
    assert time.monotonic() - started >= 0.5


def test_dropped_request_gets_no_answer(svc):
    svc.fault(action="getIndex", drop=True)
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        svc.manage("getIndex", indexName="docs")
    assert svc.manage("getIndex", indexName="docs")[0] == 200


def test_control_routes_are_neither_faulted_nor_recorded(svc):
    svc.clear_requests()
    svc.fault(status=500, count=3)  # matches any request
    assert svc.state()["indexes"][0]["name"] == "docs"
    assert svc.requests() == []
    assert [svc.request("GET", "/_test/echo")[0] for _ in range(4)] == [500, 500, 500, 200]


# ----- request record ----------------------------------------------------------------


def test_record_keeps_every_request_in_order(svc):
    svc.clear_requests()
    before = time.time()
    svc.manage("getIndex", indexName="docs")
    svc.request("PUT", "/_test/echo?x=1", b"\x00\x01", {"X-Extra": "yes"})
    first, second = svc.requests()
    assert before <= first["time"] <= second["time"] <= time.time()
    assert (first["method"], first["path"], first["proxied"]) == ("POST", "/v1/manage", False)
    assert json.loads(first["body"]) == {"action": "getIndex", "projectId": "proj-test", "indexName": "docs"}
    assert ["X-Project-Key", "key-test"] in first["headers"]
    assert (second["method"], second["path"], second["body"]) == ("PUT", "/_test/echo?x=1", b"\x00\x01")
    assert ["X-Extra", "yes"] in second["headers"]
    svc.clear_requests()
    assert svc.requests() == []


# ----- test routes -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "path,status,content_type,body",
    [
        ("/_test/status/418?body=short%20and%20stout&type=text/plain", 418, "text/plain", b"short and stout"),
        ("/_test/status/599", 599, None, b""),
        ("/_test/status/204", 204, None, b""),
        ("/_test/bytes?hex=efbbbf41ff&type=text/plain;charset=latin1", 200, "text/plain;charset=latin1", b"\xef\xbb\xbfA\xff"),
        ("/_test/redirect/0", 200, "text/plain", b"done"),
        ("/_test/slow?seconds=0.1", 200, "text/plain", b"slow"),
    ],
)
def test_fixed_answers(svc, path, status, content_type, body):
    code, headers, data = svc.request("GET", path)
    assert (code, headers.get("Content-Type"), data) == (status, content_type, body)
    assert int(headers.get("Content-Length", "0")) == len(body)


def test_redirects_lead_to_done(svc):
    svc.clear_requests()
    status, headers, _ = svc.request("GET", "/_test/redirect/3")
    assert (status, headers["Location"]) == (302, "/_test/redirect/2")
    assert open_direct(f"{svc.url}/_test/redirect/3").read() == b"done"
    assert [r["path"] for r in svc.requests()][1:] == [f"/_test/redirect/{n}" for n in (3, 2, 1, 0)]


def test_echo_returns_the_request(svc):
    _, _, data = svc.request("POST", "/_test/echo?q=1", "héllo".encode(), {"X-Thing": "1"})
    echo = json.loads(data)
    assert (echo["method"], echo["path"], echo["body"]) == ("POST", "/_test/echo?q=1", "héllo")
    assert ["X-Thing", "1"] in echo["headers"]


def test_truncated_body_ends_early(svc):
    with pytest.raises(http.client.IncompleteRead) as error:
        svc.request("GET", "/_test/truncated")
    assert error.value.partial == b"0123456789"


def test_connections_are_kept_alive(svc):
    connection = svc.connection()
    try:
        for path in ("/_test/status/404", "/_test/echo", "/_test/bytes?hex=00"):
            connection.request("GET", path)
            answer = connection.getresponse()
            assert answer.getheader("Content-Length") is not None and answer.getheader("Connection") is None
            answer.read()
        assert svc.requests()[-1]["path"] == "/_test/bytes?hex=00"
    finally:
        connection.close()


# ----- HTTPS -----------------------------------------------------------------------------------


def test_https_is_trusted_with_the_generated_ca(https_service):
    https_service.reset()
    https_service.put_index("docs", DOCS)
    assert https_service.manage("validateCredentials")[0] == 200
    _, urls = https_service.manage("getIndexUrl", indexName="docs")
    assert urls["indexUrl"].startswith(f"https://127.0.0.1:{https_service.port}/files/")
    for host in ("127.0.0.1", "localhost"):
        url = urls["jsonUrl"].replace("127.0.0.1", host)
        with open_direct(url, https_service.ssl_context()) as answer:
            assert json.loads(answer.read()) == DOCS


def test_https_is_refused_without_the_ca(https_service):
    with pytest.raises(urllib.error.URLError) as error:
        open_direct(f"{https_service.url}/_test/echo", ssl.create_default_context())
    assert isinstance(error.value.reason, ssl.SSLCertVerificationError)
    assert https_service.request("GET", "/_test/echo")[0] == 200  # the failed handshake hurt nothing


# ----- proxy ----------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def proxy():
    with ServiceProcess().start() as running:
        yield running


def test_absolute_url_requests_are_forwarded(svc, proxy):
    proxy.clear_requests()
    svc.clear_requests()
    target = f"{svc.url}/_test/echo?via=proxy"
    status, _, data = proxy.request("POST", target, b"payload", {"Proxy-Authorization": "Basic eDp5", "X-Mine": "1"})
    echo = json.loads(data)
    assert (status, echo["path"], echo["body"]) == (200, "/_test/echo?via=proxy", "payload")
    assert ["X-Mine", "1"] in echo["headers"]
    assert not any(name.lower() == "proxy-authorization" for name, _ in echo["headers"])
    (seen,) = proxy.requests()
    assert (seen["method"], seen["path"], seen["proxied"], seen["body"]) == ("POST", target, True, b"payload")
    assert [r["proxied"] for r in svc.requests()] == [False]


def test_proxied_answers_keep_their_status(svc, proxy):
    status, headers, data = proxy.request("GET", f"{svc.url}/_test/status/503?body=busy&type=text/plain")
    assert (status, headers["Content-Type"], data) == (503, "text/plain", b"busy")


def test_proxy_refuses_other_hosts(proxy):
    assert proxy.request("GET", "http://example.invalid/")[0] == 502


def test_connect_opens_a_tunnel(svc, proxy, https_service):
    proxy.clear_requests()
    connection = http.client.HTTPConnection("127.0.0.1", proxy.port, timeout=10)
    connection.set_tunnel("127.0.0.1", svc.port)
    try:
        connection.request("GET", "/_test/echo")
        assert json.loads(connection.getresponse().read())["path"] == "/_test/echo"
    finally:
        connection.close()
    tls = http.client.HTTPSConnection("127.0.0.1", proxy.port, timeout=10, context=https_service.ssl_context())
    tls.set_tunnel("127.0.0.1", https_service.port)
    try:
        tls.request("GET", "/_test/bytes?hex=6f6b")
        assert tls.getresponse().read() == b"ok"
    finally:
        tls.close()
    tunnels = [(r["method"], r["path"], r["proxied"]) for r in proxy.requests()]
    assert tunnels == [("CONNECT", f"127.0.0.1:{svc.port}", True), ("CONNECT", f"127.0.0.1:{https_service.port}", True)]


def test_connect_can_be_refused_by_a_fault(svc, proxy):
    proxy.fault(path="127.0.0.1:", status=403, body="no tunnels")
    connection = http.client.HTTPConnection("127.0.0.1", proxy.port, timeout=10)
    connection.set_tunnel("127.0.0.1", svc.port)
    try:
        with pytest.raises(OSError, match="403"):
            connection.request("GET", "/_test/echo")
    finally:
        connection.close()


def test_connect_to_an_intercepted_host_is_served_by_the_service_itself(intercepting_service):
    service = intercepting_service
    service.reset()
    service.put_index("docs", DOCS, embeddings=VECTORS)
    host = service_fixtures.BUILT_IN_HOST
    service.fault(path="/_test/status/201", status=418, body="faulted inside")
    context = ssl.create_default_context(cafile=service.ca_file)
    tls = http.client.HTTPSConnection("127.0.0.1", service.port, timeout=10, context=context)
    tls.set_tunnel(host, 443)
    try:
        status, urls = post_json(tls, {"action": "getIndexUrl", "projectId": "proj-test", "indexName": "docs"})
        assert status == 200 and urls["jsonUrl"].startswith(f"https://{host}/files/")  # back through the tunnel
        tls.request("GET", "/_test/status/201")
        answer = tls.getresponse()
        assert (answer.status, answer.read()) == (418, b"faulted inside")
    finally:
        tls.close()
    recorded = [(r["method"], r["path"], r["proxied"], r["serverName"]) for r in service.requests()]
    assert recorded == [
        ("CONNECT", f"{host}:443", True, None),
        ("POST", "/v1/manage", False, host),
        ("GET", "/_test/status/201", False, host),
    ]
    # Only port 443 of the named hosts is intercepted.
    plain = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
    plain.set_tunnel(host, 8443)
    try:
        with pytest.raises(OSError, match="502"):
            plain.request("GET", "/_test/echo")
    finally:
        plain.close()


# ----- process life -----------------------------------------------------------------------------------


def test_service_ends_when_its_stdin_closes():
    running = ServiceProcess().start()
    try:
        running.process.stdin.close()
        assert running.process.wait(10) == 0
        with pytest.raises(OSError):
            socket.create_connection(("127.0.0.1", running.port), timeout=2).close()
    finally:
        running.stop()


def test_service_ends_on_sigterm():
    running = ServiceProcess().start()
    process = running.process
    try:
        process.terminate()
        assert process.wait(10) == 0
    finally:
        running.stop()
