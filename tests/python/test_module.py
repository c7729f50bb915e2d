import re
import subprocess
import sys
import weakref

import pytest

import vesk_core

CLASSES_WITH_SIGNATURES = [
    ("ModelRef", "(id, version)"),
    ("IndexStatus", "(value)"),
    ("IndexInfo", "(id, name, version, status, doc_count, created_at, updated_at, model)"),
    ("DocumentInfo", "(id, text, metadata=None, embedding=None)"),
    ("QueryResultDocumentInfo", "(id, text, metadata=None, score=0.0)"),
    ("SearchResult", "(docs, query, index_name=None, time_taken_ms=None)"),
    ("QueryOptions", "(embedding=None, top_k=None, alpha=None, filter=None)"),
    ("AddDocumentsOptions", "(upsert=True)"),
    ("GetDocumentsOptions", "(doc_ids=None)"),
    ("SerializedIndex", "(name, version, model, dimension, embeddings, doc_ids)"),
    ("RefreshResult", "(index_name, previous_updated_at, new_updated_at, was_updated)"),
]
CLASS_NAMES = [name for name, _ in CLASSES_WITH_SIGNATURES]


def sample(name):
    model = vesk_core.ModelRef("m", "1")
    return {
        "ModelRef": lambda: model,
        "IndexStatus": lambda: vesk_core.IndexStatus("Ready"),
        "IndexInfo": lambda: vesk_core.IndexInfo("i", "n", "v", "Ready", 1, "c", "u", model),
        "DocumentInfo": lambda: vesk_core.DocumentInfo("d", "t"),
        "QueryResultDocumentInfo": lambda: vesk_core.QueryResultDocumentInfo("d", "t"),
        "SearchResult": lambda: vesk_core.SearchResult([], "q"),
        "QueryOptions": lambda: vesk_core.QueryOptions(),
        "AddDocumentsOptions": lambda: vesk_core.AddDocumentsOptions(),
        "GetDocumentsOptions": lambda: vesk_core.GetDocumentsOptions(),
        "SerializedIndex": lambda: vesk_core.SerializedIndex("n", "v", model, 0, [], []),
        "RefreshResult": lambda: vesk_core.RefreshResult("n", "a", "b", True),
    }[name]()


def test_module_attributes():
    assert vesk_core.__doc__ == ""
    assert vesk_core.SDK_VERSION_NUMBER == "0.6.0"
    assert re.fullmatch(r"https://[^/]+/(.+/)?", vesk_core.MODEL_DOWNLOAD_URL)
    assert re.fullmatch(r"https://[^/]+/v1/manage", vesk_core.CLOUD_API_MANAGE_URL)


MANAGE_TYPE_NAMES = ["JobStatus", "JobPhase", "JobProgress", "MutationResult", "MutationOptions", "JobStatusResponse",
                     "CredentialsInfo"]  # fmt: skip
REGISTERED = (
    CLASS_NAMES
    + ["IndexStatusValues", "serializeToBinary", "deserializeFromBinary"]
    + MANAGE_TYPE_NAMES
    + ["Index", "IndexManager", "ManageClient", "SessionIndex", "PushIndexResult"]
    + ["MODEL_DOWNLOAD_URL", "SDK_VERSION_NUMBER", "CLOUD_API_MANAGE_URL"]
)


def test_public_names_are_exactly_the_registered_ones_in_order():
    names = [name for name in vars(vesk_core) if not name.startswith("__")]
    assert names == REGISTERED


def test_index_status_values_in_order():
    assert list(vesk_core.IndexStatusValues.items()) == [
        ("NotStarted", "NotStarted"),
        ("Building", "Building"),
        ("Ready", "Ready"),
        ("Failed", "Failed"),
    ]


@pytest.mark.parametrize("name,signature", CLASSES_WITH_SIGNATURES)
def test_class_docstring_is_only_the_text_signature(name, signature):
    cls = getattr(vesk_core, name)
    assert cls.__text_signature__ == signature
    assert cls.__doc__ == ""


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_common_class_properties(name):
    cls = getattr(vesk_core, name)
    obj = sample(name)
    assert cls.__module__ == "builtins"
    assert cls.__bases__ == (object,)
    assert repr(obj).startswith(f"<builtins.{name} object at ")
    assert not hasattr(obj, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(obj)
    with pytest.raises(AttributeError):
        obj.not_an_attribute = 1
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    # Equality and hashing go by identity.
    assert obj != sample(name)
    assert hash(obj) == object.__hash__(obj)


def test_second_initialisation_fails_and_first_module_still_works(run_in_subinterpreter):
    outcome = run_in_subinterpreter(
        """
        try:
            import vesk_core
            result = "imported"
        except ImportError as error:
            result = "ImportError: " + str(error)
        """
    )
    assert outcome.startswith("ImportError: ")
    assert vesk_core.ModelRef("a", "b").id == "a"
    assert vesk_core.IndexStatusValues["Ready"] == "Ready"


def test_only_the_entry_point_is_exported():
    nm = subprocess.run(["nm", "-D", "--defined-only", vesk_core.__file__], capture_output=True, text=True)
    if nm.returncode != 0:
        pytest.skip("nm is not available")
    symbols = [line.split()[-1] for line in nm.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_vesk_core"]

