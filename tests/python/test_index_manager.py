"""IndexManager against the reference service in its own process: loading,
querying, refreshing and unloading hosted indexes, auto-refresh, and the
usage reports it sends."""

import gc
import json
import threading
import time

import numpy as np
import pytest

import vesk_core
from support import header, thread_ids, wait_for, warm_query_pool
from vesk_core import IndexManager

DOCS = [
    {"id": "apple", "text": "apple pie with cinnamon", "metadata": {"kind": "fruit", "price": "3"}},
    {"id": "bread", "text": "fresh bread from the oven", "metadata": {"kind": "bakery", "price": "2"}},
    {"id": "cherry", "text": "cherry tart and apple crumble", "metadata": {"kind": "fruit", "price": "5"}},
]
VECTORS = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.6, 0.0, 0.8]]
PROJECT, KEY = "proj-test", "key-test"

pytestmark = pytest.mark.usefixtures("no_proxy_settings")


@pytest.fixture
def svc(clean_service):
    clean_service.put_index("docs", DOCS, embeddings=VECTORS, model="vesk-compact",
                            updated_at="2024-01-01T00:00:00Z")  # fmt: skip
    clean_service.clear_requests()
    return clean_service


def manager_for(service):
    return IndexManager(PROJECT, KEY, service.manage_url)


def manage_requests(service, action=None):
    """The manage requests recorded, as (action, body bytes), reports left out
    unless asked for."""
    out = []
    for record in service.requests():
        if record["path"] != "/v1/manage":
            continue
        body = json.loads(record["body"])
        if (action is None and body["action"] != "reportUsage") or body["action"] == action:
            out.append((body["action"], record["body"]))
    return out


def usage_reports(service):
    return [json.loads(body) for _, body in manage_requests(service, "reportUsage")]


# ----- load, query, refresh, unload ---------------------------------------------------------------


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_load_query_unload_over_both_schemes(scheme, clean_service, https_service, monkeypatch):
    service = https_service if scheme == "https" else clean_service
    service.reset()
    hosted = service.put_index("docs", DOCS, embeddings=VECTORS, model="vesk-compact")
    service.clear_requests()
    if scheme == "https":
        monkeypatch.setenv("SSL_CERT_FILE", service.ca_file)
    manager = manager_for(service)

    info = manager.load_index("docs")
    assert (info.id, info.name, info.version, info.status) == (hosted["id"], "docs", hosted["version"], "Ready")
    assert (info.doc_count, info.created_at, info.updated_at) == (3, hosted["createdAt"], hosted["updatedAt"])
    assert (info.model.id, info.model.version) == ("vesk-compact", hosted["model"]["version"])

    records = [r for r in service.requests()
               if r["path"].startswith("/files/") or (r["path"] == "/v1/manage" and b"reportUsage" not in r["body"])]  # fmt: skip
    assert [(r["method"], r["path"]) for r in records] == [
        ("POST", "/v1/manage"),
        ("POST", "/v1/manage"),
        ("GET", f"/files/{hosted['id']}/index.vesk"),
        ("GET", f"/files/{hosted['id']}/documents.json"),
    ]
    assert records[0]["body"] == b'{"action":"getIndex","projectId":"proj-test","indexName":"docs"}'
    assert records[1]["body"] == b'{"action":"getIndexUrl","projectId":"proj-test","indexName":"docs"}'
    for record in records[:2]:
        assert header(record, "X-Project-Key") == KEY
        assert header(record, "Content-Type") == "application/json"
    for record in records[2:]:
        assert header(record, "X-Project-Key") is None and record["body"] == b""

    assert manager.has_index("docs")
    result = manager.query("docs", "apple", [1.0, 0.0, 0.0], top_k=2)
    assert [hit.id for hit in result.docs] == ["apple", "cherry"]
    assert result.index_name == "docs" and result.query == "apple"

    assert manager.unload_index("docs") is None
    assert not manager.has_index("docs")
    with pytest.raises(RuntimeError, match=r"^Index not loaded: docs$"):
        manager.unload_index("docs")
    with pytest.raises(RuntimeError, match=r"^Index not loaded: docs$"):
        manager.query("docs", "apple", [1.0, 0.0, 0.0])


@pytest.mark.parametrize("version", [1, 2])
def test_both_binary_versions_load(clean_service, version):
    hosted = clean_service.put_index("docs", DOCS, embeddings=VECTORS, model="custom", version=version)
    manager = manager_for(clean_service)
    manager.load_index("docs")
    local = manager.get_index_info("docs")
    assert (local.name, local.status, local.version, local.doc_count) == ("docs", "Ready", hosted["version"], 3)
    assert (local.model.id, local.model.version) == ("custom", "0.6.0")
    hits = manager.query("docs", "bread", [0.0, 1.0, 0.0], top_k=1, alpha=0.5).docs
    assert [h.id for h in hits] == ["bread"]
    assert dict(hits[0].metadata) == {"kind": "bakery", "price": "2"}


def test_a_binary_that_stores_another_name(clean_service):
    hosted = clean_service.put_index("alias", DOCS, embeddings=VECTORS)
    stored = vesk_core.Index("stored-name", "custom")
    stored.add_documents([vesk_core.DocumentInfo(d["id"], d["text"], d.get("metadata")) for d in DOCS], VECTORS)
    clean_service.fault(path=f"/files/{hosted['id']}/index.vesk", status=200,
                        body_bytes=bytes(vesk_core.serializeToBinary(stored.serialize())))  # fmt: skip
    manager = manager_for(clean_service)
    assert manager.load_index("alias").name == "alias"  # the service's description
    assert manager.has_index("alias") and not manager.has_index("stored-name")
    assert manager.get_index_info("alias").name == "stored-name"
    assert manager.query("alias", "apple", [1.0, 0.0, 0.0]).index_name == "stored-name"
    assert wait_for(lambda: usage_reports(clean_service))
    assert usage_reports(clean_service)[0]["indexName"] == "alias"


def test_get_index_info_is_the_local_description(svc):
    manager = manager_for(svc)
    service_info = manager.load_index("docs")
    local = manager.get_index_info("docs")
    assert local.updated_at != service_info.updated_at  # the local index's own times
    assert local.status == "Ready" and local.model.version == "0.6.0"
    with pytest.raises(RuntimeError, match=r"^Index not loaded: other$"):
        manager.get_index_info("other")


def test_query_arguments_defaults_and_filters(svc):
    manager = manager_for(svc)
    manager.load_index("docs")
    base = manager.query("docs", "apple", [1.0, 0.0, 0.0])
    assert len(base.docs) == 3  # top_k 5
    assert [h.id for h in manager.query("docs", "apple", [1.0, 0.0, 0.0], None, None, None).docs] == [
        h.id for h in base.docs
    ]
    filtered = manager.query("docs", "apple", [1.0, 0.0, 0.0],
                             filter={"field": "price", "condition": {"$gte": 3}})  # fmt: skip
    assert sorted(h.id for h in filtered.docs) == ["apple", "cherry"]
    keyword_only = manager.query("docs", "bread oven", [0.0, 0.0, 0.0], alpha=0.0)
    assert [h.id for h in keyword_only.docs] == ["bread"]


@pytest.mark.parametrize(
    "bad_filter, error",
    [
        ("price", TypeError),
        ({"field": "price"}, ValueError),
        ({"field": "price", "condition": {"$gt": object()}}, TypeError),
    ],
)
def test_a_bad_filter_fails_before_anything_is_queried_or_counted(svc, bad_filter, error):
    manager = manager_for(svc)
    # Not even loaded: the filter is parsed before the index is looked up.
    with pytest.raises(error):
        manager.query("docs", "apple", [1.0, 0.0, 0.0], filter=bad_filter)
    svc.clear_requests()
    del manager
    gc.collect()
    assert usage_reports(svc) == []


def test_a_float_array_query_vector_answers_like_its_list(svc):
    manager = manager_for(svc)
    manager.load_index("docs")
    expected = [(h.id, h.score) for h in manager.query("docs", "apple", [0.6, 0.3, 0.1], top_k=3).docs]
    for vector in (np.array([0.6, 0.3, 0.1]), np.array([0.6, 0.3, 0.1], np.float32)):
        assert [(h.id, h.score) for h in manager.query("docs", "apple", vector, top_k=3).docs] == expected
    with pytest.raises(RuntimeError, match=r"^Query error: .+"):
        manager.query("docs", "apple", np.zeros(2, np.float32))


def test_a_rejected_query_embedding_keeps_the_index_loaded(svc):
    manager = manager_for(svc)
    manager.load_index("docs")
    with pytest.raises(RuntimeError, match=r"^Query error: .+"):
        manager.query("docs", "apple", [1.0, 0.0])
    assert manager.has_index("docs")
    assert manager.query("docs", "apple", [1.0, 0.0, 0.0]).docs


def test_has_index_never_fails_for_a_str():
    manager = IndexManager(PROJECT, KEY, "http://127.0.0.1:9/v1/manage")
    assert manager.has_index("") is False
    assert manager.has_index("x" * 10_000) is False


LOAD_FAILURES = [
    # (fault, message)
    ({"action": "getIndex", "status": 404}, "Cloud error: Index not found: docs"),
    ({"action": "getIndex", "status": 404, "body": " gone "}, "Cloud error: Index not found: docs (gone)"),
    ({"action": "getIndex", "status": 401, "body": "who?"},
     "Cloud error: Invalid response: Authentication failed (HTTP 401 Unauthorized): who?"),
    ({"action": "getIndexUrl", "status": 500, "body": "boom"},
     "Cloud error: Invalid response: HTTP 500 Internal Server Error: boom"),
    ({"action": "getIndex", "status": 200, "body": "{}", "contentType": "application/json"},
     "Cloud error: Invalid response: Failed to parse IndexInfo: "),
    ({"path": "/files/", "status": 503, "body": "later"},
     "Cloud error: Invalid response: Failed to download index binary - HTTP 503 Service Unavailable: later"),
    ({"path": "/files/", "status": 200, "body": "not a vesk file"}, "Deserialization error: "),
]  # fmt: skip


@pytest.mark.parametrize("fault, message", LOAD_FAILURES)
def test_load_failures_and_their_texts(svc, fault, message):
    manager = manager_for(svc)
    svc.fault(**{"content_type" if k == "contentType" else k: v for k, v in fault.items()})
    with pytest.raises(RuntimeError) as error:
        manager.load_index("docs")
    assert str(error.value).startswith(message)
    assert not manager.has_index("docs")


def test_documents_download_failure(svc):
    manager = manager_for(svc)
    index_id = svc.state()["indexes"][0]["id"]
    svc.fault(path=f"/files/{index_id}/documents.json", status=404, body="missing")
    with pytest.raises(RuntimeError, match=r"^Cloud error: Invalid response: Failed to download documents - "
                                           r"HTTP 404 Not Found: missing$"):  # fmt: skip
        manager.load_index("docs")
    assert not manager.has_index("docs")


def test_a_slow_service_within_the_time_limits_still_loads(svc):
    # a head held back and a body that pauses, both far below the client's limits
    svc.fault(action="getIndex", delay=1.0)
    svc.fault(path="/files/", body_pause=0.5)
    manager = manager_for(svc)
    assert manager.load_index("docs").name == "docs"
    assert manager.has_index("docs")


def test_unknown_stored_model_fails_and_leaves_the_name_unloaded(clean_service):
    clean_service.put_index("odd", DOCS, embeddings=VECTORS, model="mystery-model")
    manager = manager_for(clean_service)
    with pytest.raises(RuntimeError, match=r"^Deserialization error: Unknown model id: mystery-model$"):
        manager.load_index("odd")
    assert not manager.has_index("odd")


def test_a_failed_reload_leaves_the_name_unloaded(svc):
    manager = manager_for(svc)
    manager.load_index("docs")
    svc.fault(action="getIndexUrl", status=500, body="down")
    with pytest.raises(RuntimeError, match="HTTP 500"):
        manager.load_index("docs")
    assert not manager.has_index("docs")
    with pytest.raises(RuntimeError, match=r"^Index not loaded: docs$"):
        manager.query("docs", "apple", [1.0, 0.0, 0.0])


def test_refresh_always_downloads_and_swaps(svc):
    manager = manager_for(svc)
    manager.load_index("docs")
    with pytest.raises(RuntimeError, match=r"^Index not loaded: other$"):
        manager.refresh_index("other")
    svc.clear_requests()
    same = manager.refresh_index("docs")
    assert isinstance(same, vesk_core.RefreshResult)
    assert (same.index_name, same.previous_updated_at, same.new_updated_at, same.was_updated) == (
        "docs", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", True)  # fmt: skip
    assert [a for a, _ in manage_requests(svc)] == ["getIndex", "getIndexUrl"]
    assert sum(r["path"].startswith("/files/") for r in svc.requests()) == 2

    svc.put_index("docs", DOCS[:1], embeddings=VECTORS[:1], updated_at="2024-02-01T00:00:00Z")
    newer = manager.refresh_index("docs")
    assert (newer.previous_updated_at, newer.new_updated_at) == ("2024-01-01T00:00:00Z", "2024-02-01T00:00:00Z")
    assert [h.id for h in manager.query("docs", "apple", [1.0, 0.0, 0.0]).docs] == ["apple"]


def test_a_failed_refresh_keeps_the_loaded_copy(svc):
    manager = manager_for(svc)
    manager.load_index("docs")
    svc.put_index("docs", DOCS[:1], embeddings=VECTORS[:1])
    svc.fault(path="/files/", status=500, body="no")
    with pytest.raises(RuntimeError, match="Failed to download index binary"):
        manager.refresh_index("docs")
    assert len(manager.query("docs", "apple", [1.0, 0.0, 0.0]).docs) == 3


def test_argument_errors_and_defaults(svc):
    manager = manager_for(svc)
    with pytest.raises(TypeError, match="argument 'index_name'"):
        manager.load_index(3)
    with pytest.raises(OverflowError):
        manager.load_index("docs", True, -1)
    with pytest.raises(ValueError, match="polling_interval_in_seconds"):
        manager.load_index("docs", auto_refresh=True, polling_interval_in_seconds=0)
    assert manage_requests(svc) == []  # refused before anything was asked
    manager.load_index("docs", auto_refresh=False, polling_interval_in_seconds=0)  # unused without auto-refresh
    assert manager.has_index("docs")
    with pytest.raises(TypeError):
        IndexManager(PROJECT)


def test_class_surface():
    cls = IndexManager
    names = [name for name in vars(vesk_core) if not name.startswith("__")]
    assert names.index("IndexManager") == names.index("Index") + 1
    assert cls.__module__ == "builtins" and cls.__doc__ == ""
    assert cls.__text_signature__ == "(project_id, project_key, base_url=None)"
    methods = ["load_index", "unload_index", "has_index", "query", "refresh_index", "get_index_info"]
    assert [name for name in vars(cls) if name in methods] == methods
    assert cls.load_index.__text_signature__ == "($self, index_name, auto_refresh=False, polling_interval_in_seconds=600)"
    assert cls.load_index.__doc__ == (
        "Loads an index from the cloud into memory.\n"
        "If the index is already loaded, it will be reloaded (stops any existing polling).\n"
        "Optionally enables auto-refresh polling via options."
    )
    assert cls.refresh_index.__doc__ == "Forces an immediate refresh of an index from the cloud."
    assert cls.query.__text_signature__ == "($self, index_name, query, query_embedding, top_k=5, alpha=0.8, filter=None)"
    for name in ("unload_index", "has_index", "query", "get_index_info"):
        assert getattr(cls, name).__doc__ is None
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_the_project_key_is_never_shown(svc):
    manager = IndexManager(PROJECT, "s3cret-key", svc.manage_url)
    assert "s3cret" not in repr(manager)
    with pytest.raises(RuntimeError) as error:
        manager.load_index("docs")
    assert "Authentication failed" in str(error.value) and "s3cret" not in str(error.value)


# ----- endpoints ------------------------------------------------------------------------------------


def test_without_base_url_service_calls_use_the_built_in_endpoint(svc, monkeypatch):
    # The built-in endpoint is not reachable here: the load fails with a
    # request error naming it, while the variable only steers reports.
    monkeypatch.setenv("VESK_CLOUD_API_MANAGE_URL", svc.manage_url)
    manager = IndexManager(PROJECT, KEY)
    with pytest.raises(RuntimeError) as error:
        manager.load_index("docs")
    assert vesk_core.CLOUD_API_MANAGE_URL in str(error.value)
    assert manage_requests(svc) == []


# ----- usage reports ----------------------------------------------------------------------------------


def test_load_event_report(clean_service):
    clean_service.put_index("stored-name", DOCS, embeddings=VECTORS)
    manager = manager_for(clean_service)
    manager.load_index("stored-name")
    assert wait_for(lambda: usage_reports(clean_service))
    [report] = usage_reports(clean_service)
    record = [r for r in clean_service.requests() if b"reportUsage" in r["body"]][0]
    assert header(record, "x-project-key") == KEY and header(record, "Content-Type") == "application/json"
    assert list(report) == ["action", "docsEmbedded", "eventType", "indexName", "isLocal", "projectId",
                            "queryCount", "sessionId", "tokensEstimated"]  # fmt: skip
    assert report["eventType"] == "index.load" and report["indexName"] == "stored-name"
    assert (report["queryCount"], report["docsEmbedded"], report["tokensEstimated"]) == (0, 0, 0)
    assert report["isLocal"] is True and report["projectId"] == PROJECT
    assert len(report["sessionId"]) == 36 and report["sessionId"] == report["sessionId"].lower()
    assert record["body"] == json.dumps(report, separators=(",", ":")).encode()

    clean_service.fault(action="getIndex", status=500)
    clean_service.clear_requests()
    with pytest.raises(RuntimeError):
        manager.load_index("stored-name")
    time.sleep(0.2)
    assert usage_reports(clean_service) == []  # a failed load reports nothing


def test_final_flush_on_free_carries_the_pending_queries(svc):
    manager = manager_for(svc)
    manager.load_index("docs")
    assert wait_for(lambda: usage_reports(svc))  # the load event
    svc.clear_requests()
    for _ in range(3):
        manager.query("docs", "apple", [1.0, 0.0, 0.0])
    with pytest.raises(RuntimeError):
        manager.query("missing", "apple", [1.0, 0.0, 0.0])  # not counted
    del manager
    gc.collect()
    reports = usage_reports(svc)  # the free waited for the final flush
    assert len(reports) == 1
    [report] = reports
    assert report["eventType"] == "index.usage.periodic_flush"
    assert report["queryCount"] == 3 and "indexName" not in report


def test_no_report_and_no_wait_when_no_query_succeeded(svc):
    manager = manager_for(svc)
    manager.load_index("docs")
    assert wait_for(lambda: usage_reports(svc))
    svc.clear_requests()
    svc.fault(action="reportUsage", delay=10)  # a report now would hold the free
    start = time.monotonic()
    del manager
    gc.collect()
    assert time.monotonic() - start < 2
    assert usage_reports(svc) == []


def test_a_slow_report_delays_the_free_by_its_timeout_and_loses_its_counts(svc):
    manager = manager_for(svc)
    manager.load_index("docs")
    assert wait_for(lambda: usage_reports(svc))
    manager.query("docs", "apple", [1.0, 0.0, 0.0])
    svc.fault(action="reportUsage", delay=8, status=200, body="{}")
    start = time.monotonic()
    del manager
    gc.collect()
    elapsed = time.monotonic() - start
    assert 4.5 < elapsed < 7.5


def test_periodic_flush_five_seconds_after_the_first_query_and_a_failed_one_loses_its_counts(svc):
    manager = manager_for(svc)
    manager.load_index("docs")
    assert wait_for(lambda: usage_reports(svc))
    svc.clear_requests()
    svc.fault(action="reportUsage", status=500, body="not now")
    first = time.time()
    manager.query("docs", "apple", [1.0, 0.0, 0.0])
    manager.query("docs", "bread", [0.0, 1.0, 0.0])
    assert wait_for(lambda: usage_reports(svc), limit=10)
    flush = [r for r in svc.requests() if b"reportUsage" in r["body"]][0]
    assert 4.5 < flush["time"] - first < 7
    assert usage_reports(svc)[0]["queryCount"] == 2  # answered 500: these counts are gone
    svc.clear_requests()
    manager.query("docs", "cherry", [0.6, 0.0, 0.8])
    del manager
    gc.collect()
    [final] = usage_reports(svc)
    assert final["queryCount"] == 1


def test_reports_go_to_the_base_url_whatever_the_variable_says(svc, monkeypatch):
    monkeypatch.setenv("VESK_CLOUD_API_MANAGE_URL", "http://127.0.0.1:9/nowhere")
    manager = manager_for(svc)
    manager.load_index("docs")
    assert wait_for(lambda: usage_reports(svc))


# ----- auto-refresh -----------------------------------------------------------------------------------


def downloads(service):
    return sum(r["path"].endswith("/index.vesk") for r in service.requests())


@pytest.mark.parametrize(
    "service_time, refreshed",
    [
        ("2024-01-01T00:00:01Z", True),
        ("2024-01-01T00:00:00Z", False),  # equal
        ("2023-12-31T23:59:59Z", False),  # older
        ("2024-01-01T00:00:00.5Z", False),  # a later instant whose text sorts lower
    ],
)
def test_auto_refresh_swaps_only_when_the_service_time_sorts_later(svc, service_time, refreshed):
    manager = manager_for(svc)
    manager.load_index("docs", auto_refresh=True, polling_interval_in_seconds=1)
    svc.put_index("docs", DOCS[:1], embeddings=VECTORS[:1], updated_at=service_time)
    svc.clear_requests()
    assert wait_for(lambda: len(manage_requests(svc, "getIndex")) >= (2 if refreshed else 1), limit=5)
    if refreshed:
        assert wait_for(lambda: len(manager.query("docs", "apple", [1.0, 0.0, 0.0]).docs) == 1, limit=5)
        assert downloads(svc) >= 1
    else:
        time.sleep(0.3)
        assert downloads(svc) == 0
        assert len(manager.query("docs", "apple", [1.0, 0.0, 0.0]).docs) == 3


def test_auto_refresh_waits_a_full_period_before_its_first_check(svc):
    manager = manager_for(svc)
    manager.load_index("docs", auto_refresh=True, polling_interval_in_seconds=1)
    svc.clear_requests()
    time.sleep(0.6)
    assert manage_requests(svc, "getIndex") == []
    assert wait_for(lambda: manage_requests(svc, "getIndex"), limit=3)
    manager.unload_index("docs")


def test_unload_stops_auto_refresh_even_mid_download(svc):
    manager = manager_for(svc)
    manager.load_index("docs", auto_refresh=True, polling_interval_in_seconds=1)
    svc.put_index("docs", DOCS, embeddings=VECTORS, updated_at="2025-01-01T00:00:00Z")
    svc.fault(path="/files/", delay=30)  # the task's binary download hangs
    svc.clear_requests()
    assert wait_for(lambda: any(r["path"].startswith("/files/") for r in svc.requests()) or
                    len(manage_requests(svc, "getIndexUrl")) >= 1, limit=5)  # fmt: skip
    start = time.monotonic()
    manager.unload_index("docs")
    assert time.monotonic() - start < 1
    svc.clear_requests()
    time.sleep(2.2)
    assert manage_requests(svc) == []
    assert not manager.has_index("docs")


def test_reload_without_auto_refresh_stops_the_old_task(svc):
    manager = manager_for(svc)
    manager.load_index("docs", auto_refresh=True, polling_interval_in_seconds=1)
    manager.load_index("docs")
    svc.clear_requests()
    time.sleep(2.2)
    assert manage_requests(svc) == []


def test_queries_from_another_thread_never_miss_the_index_during_refreshes(svc):
    big = [{"id": f"d{i}", "text": f"document number {i} about apples"} for i in range(2000)]
    svc.put_index("docs", big, embeddings=[[1.0, float(i % 7), 0.5] for i in range(2000)])
    manager = manager_for(svc)
    manager.load_index("docs", auto_refresh=True, polling_interval_in_seconds=1)
    failures, done = [], threading.Event()

    def query_loop():
        while not done.is_set():
            try:
                manager.query("docs", "apples", [1.0, 0.0, 0.0], top_k=3)
            except Exception as error:  # noqa: BLE001
                failures.append(error)
            time.sleep(0.001)

    worker = threading.Thread(target=query_loop)
    worker.start()
    try:
        deadline = time.monotonic() + 3.5
        while time.monotonic() < deadline:
            manager.refresh_index("docs")  # forced swaps, beside the task's
            svc.put_index("docs", big, embeddings=[[1.0, 0.0, 0.5]] * 2000)  # the task swaps too
    finally:
        done.set()
        worker.join(10)
    assert failures == []


def test_freeing_the_manager_ends_all_its_threads(svc):
    warm_query_pool()
    before = thread_ids()
    manager = manager_for(svc)
    manager.load_index("docs", auto_refresh=True, polling_interval_in_seconds=1)
    manager.query("docs", "apple", [1.0, 0.0, 0.0])  # starts the flush task
    assert thread_ids() - before
    del manager
    gc.collect()
    assert wait_for(lambda: not thread_ids() - before, limit=2)
