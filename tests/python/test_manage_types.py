"""The job and mutation classes: their class constants, constructors (only
MutationOptions has one), attribute rules and fresh copies, with results read
from the reference service."""

import pytest

import vesk_core
from vesk_core import JobPhase, JobStatus, ManageClient, MutationOptions

RESULT_CLASSES = ["JobStatus", "JobPhase", "JobProgress", "MutationResult", "JobStatusResponse", "CredentialsInfo"]
PROJECT, KEY = "proj-test", "key-test"

pytestmark = pytest.mark.usefixtures("no_proxy_settings")


def client_for(service):
    return ManageClient(PROJECT, KEY, service.manage_url)


@pytest.fixture
def job_answers(clean_service):
    """get_job_status answers of two jobs: one still building, one failed
    without an error text."""
    clean_service.put_index("docs", [{"id": "a", "text": "alpha"}])
    clean_service.jobs(steps=1)
    _, building = clean_service.manage("deleteDocs", indexName="docs", docIds=["a"])
    clean_service.jobs(steps=0, outcome="failed", error=None)
    _, failed = clean_service.manage("deleteDocs", indexName="docs", docIds=[])
    client = client_for(clean_service)
    return client.get_job_status(building["jobId"]), client.get_job_status(failed["jobId"])


def test_status_and_phase_constants_are_plain_strings_in_order():
    status_names = [n for n in vars(JobStatus) if n.isupper()]
    phase_names = [n for n in vars(JobPhase) if n.isupper()]
    assert status_names == ["PENDING_UPLOAD", "UPLOADING", "BUILDING", "COMPLETED", "FAILED"]
    assert [getattr(JobStatus, n) for n in status_names] == ["pending_upload", "uploading", "building", "completed",
                                                             "failed"]  # fmt: skip
    assert phase_names == ["DOWNLOADING", "DESERIALIZING", "GENERATING_EMBEDDINGS", "BUILDING_INDEX", "UPLOADING",
                           "CLEANUP"]  # fmt: skip
    assert [getattr(JobPhase, n) for n in phase_names] == ["downloading", "deserializing", "generating_embeddings",
                                                           "building_index", "uploading", "cleanup"]  # fmt: skip
    assert type(JobStatus.COMPLETED) is str
    assert JobStatus.UPLOADING == JobPhase.UPLOADING == "uploading"


@pytest.mark.parametrize("name", RESULT_CLASSES)
def test_result_classes_cannot_be_created_or_derived(name):
    cls = getattr(vesk_core, name)
    with pytest.raises(TypeError, match=rf"^cannot create 'builtins\.{name}' instances$"):
        cls()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    assert cls.__doc__ == ""
    assert cls.__module__ == "builtins" and cls.__bases__ == (object,)


def test_mutation_options_constructor():
    assert MutationOptions.__text_signature__ == "(upsert=None)"
    assert MutationOptions.__doc__ == ""
    assert MutationOptions().upsert is None
    assert MutationOptions(None).upsert is None
    assert MutationOptions(True).upsert is True
    assert MutationOptions(upsert=False).upsert is False
    for bad in (1, "true", 0.0):
        with pytest.raises(TypeError, match=r"^argument 'upsert': "):
            MutationOptions(upsert=bad)
    with pytest.raises(TypeError):
        MutationOptions(True, False)


def test_mutation_options_upsert_is_assignable_but_not_deletable():
    options = MutationOptions(False)
    options.upsert = None
    assert options.upsert is None
    options.upsert = True
    with pytest.raises(TypeError, match=r"^argument 'upsert': 'int' object cannot be converted"):
        options.upsert = 1
    assert options.upsert is True
    with pytest.raises(AttributeError, match=r"^can't delete attribute$"):
        del options.upsert
    assert options.upsert is True
    with pytest.raises(AttributeError):
        options.other = 1
    assert not hasattr(options, "__dict__")


def test_job_status_response_attributes(job_answers):
    building, failed = job_answers
    assert building.job_id.startswith("job-")
    assert building.status.value == "building" == JobStatus.BUILDING
    assert isinstance(building.progress, float) and building.progress == 0.5
    assert building.current_phase.value == JobPhase.BUILDING_INDEX
    assert building.error is None and building.completed_at is None
    assert isinstance(building.created_at, str) and building.updated_at >= building.created_at

    assert failed.status.value == "failed"
    assert failed.current_phase is None and failed.error is None
    assert failed.completed_at == failed.updated_at


def test_status_reads_are_fresh_objects_compared_by_identity(job_answers):
    building, _ = job_answers
    first, second = building.status, building.status
    assert type(first) is JobStatus and first is not second
    assert first.value == second.value and first != second
    assert first != JobStatus.BUILDING  # an object against a str
    assert building.current_phase is not building.current_phase


def test_results_are_read_only(job_answers):
    building, _ = job_answers
    for name in ("job_id", "status", "progress", "current_phase", "error", "created_at", "updated_at",
                 "completed_at"):  # fmt: skip
        with pytest.raises(AttributeError):
            setattr(building, name, None)
        with pytest.raises(AttributeError):
            delattr(building, name)
    status = building.status
    with pytest.raises(AttributeError):
        status.value = "completed"
    assert building.status.value == "building"
