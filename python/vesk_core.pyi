# Type stubs of the extension module vesk_core, installed with the wheel as
# the stub package vesk_core-stubs. Parameter names and defaults follow the
# module's text signatures (tests/python/test_stubs.py checks them).

from collections.abc import Sequence
from typing import Any, ClassVar, final

from typing_extensions import Buffer

# Numbers are converted to 32-bit floats; any sequence but a str is taken,
# and so is a C-contiguous float32 or float64 buffer (a numpy array).
_Vector = Sequence[float] | Buffer
# Nested dicts: {"field": name, "condition": {op: value}}, {"$and": [...]}, {"$or": [...]}.
_Filter = dict[str, Any]

@final
class ModelRef:
    id: str
    version: str
    def __new__(cls, id: str, version: str) -> ModelRef: ...

@final
class IndexStatus:
    NotStarted: ClassVar[str]
    Building: ClassVar[str]
    Ready: ClassVar[str]
    Failed: ClassVar[str]
    value: str
    def __new__(cls, value: str) -> IndexStatus: ...

@final
class IndexInfo:
    id: str
    name: str
    version: str
    status: str
    doc_count: int
    created_at: str
    updated_at: str
    model: ModelRef
    def __new__(
        cls,
        id: str,
        name: str,
        version: str,
        status: str,
        doc_count: int,
        created_at: str,
        updated_at: str,
        model: ModelRef,
    ) -> IndexInfo: ...

@final
class DocumentInfo:
    id: str
    text: str
    metadata: dict[str, str] | None
    embedding: list[float] | None
    def __new__(
        cls, id: str, text: str, metadata: dict[str, str] | None = None, embedding: _Vector | None = None
    ) -> DocumentInfo: ...

@final
class QueryResultDocumentInfo:
    id: str
    text: str
    metadata: dict[str, str] | None
    score: float
    def __new__(cls, id: str, text: str, metadata: dict[str, str] | None = None, score: float = 0.0) -> QueryResultDocumentInfo: ...

@final
class SearchResult:
    docs: list[QueryResultDocumentInfo]
    query: str
    index_name: str | None
    time_taken_ms: int | None
    def __new__(
        cls,
        docs: Sequence[QueryResultDocumentInfo],
        query: str,
        index_name: str | None = None,
        time_taken_ms: int | None = None,
    ) -> SearchResult: ...

@final
class QueryOptions:
    embedding: list[float] | None
    top_k: int | None
    alpha: float | None
    filter: Any
    def __new__(
        cls, embedding: _Vector | None = None, top_k: int | None = None, alpha: float | None = None, filter: Any = None
    ) -> QueryOptions: ...

@final
class AddDocumentsOptions:
    upsert: bool
    def __new__(cls, upsert: bool = True) -> AddDocumentsOptions: ...

@final
class GetDocumentsOptions:
    doc_ids: list[str] | None
    def __new__(cls, doc_ids: Sequence[str] | None = None) -> GetDocumentsOptions: ...

@final
class SerializedIndex:
    name: str
    version: str
    model: ModelRef
    dimension: int
    embeddings: list[list[float]]
    doc_ids: list[str]
    def __new__(
        cls,
        name: str,
        version: str,
        model: ModelRef,
        dimension: int,
        embeddings: Sequence[_Vector] | Buffer,
        doc_ids: Sequence[str],
    ) -> SerializedIndex: ...

@final
class RefreshResult:
    def __new__(cls, index_name: str, previous_updated_at: str, new_updated_at: str, was_updated: bool) -> RefreshResult: ...
    @property
    def index_name(self) -> str: ...
    @property
    def previous_updated_at(self) -> str: ...
    @property
    def new_updated_at(self) -> str: ...
    @property
    def was_updated(self) -> bool: ...

IndexStatusValues: dict[str, str]

def serializeToBinary(index: SerializedIndex) -> bytes: ...
def deserializeFromBinary(blob: bytes) -> SerializedIndex: ...

# Results of ManageClient: made by the module only (calling the class raises TypeError).

@final
class JobStatus:
    PENDING_UPLOAD: ClassVar[str]
    UPLOADING: ClassVar[str]
    BUILDING: ClassVar[str]
    COMPLETED: ClassVar[str]
    FAILED: ClassVar[str]
    @property
    def value(self) -> str: ...

@final
class JobPhase:
    DOWNLOADING: ClassVar[str]
    DESERIALIZING: ClassVar[str]
    GENERATING_EMBEDDINGS: ClassVar[str]
    BUILDING_INDEX: ClassVar[str]
    UPLOADING: ClassVar[str]
    CLEANUP: ClassVar[str]
    @property
    def value(self) -> str: ...

@final
class JobProgress:
    @property
    def job_id(self) -> str: ...
    @property
    def status(self) -> JobStatus: ...
    @property
    def progress(self) -> float: ...
    @property
    def current_phase(self) -> JobPhase | None: ...

@final
class MutationResult:
    @property
    def job_id(self) -> str: ...
    @property
    def index_name(self) -> str: ...
    @property
    def doc_count(self) -> int: ...

@final
class MutationOptions:
    upsert: bool | None
    def __new__(cls, upsert: bool | None = None) -> MutationOptions: ...

@final
class JobStatusResponse:
    @property
    def job_id(self) -> str: ...
    @property
    def status(self) -> JobStatus: ...
    @property
    def progress(self) -> float: ...
    @property
    def current_phase(self) -> JobPhase | None: ...
    @property
    def error(self) -> str | None: ...
    @property
    def created_at(self) -> str: ...
    @property
    def updated_at(self) -> str: ...
    @property
    def completed_at(self) -> str | None: ...

@final
class CredentialsInfo:
    @property
    def project_name(self) -> str: ...
    @property
    def project_id(self) -> str: ...

@final
class Index:
    """A hybrid index in memory, bound to the thread that created it."""

    def __new__(cls, name: str, model_id: str) -> Index: ...
    def get_info(self) -> IndexInfo: ...
    def add_documents(
        self, docs: Sequence[DocumentInfo], embeddings: Sequence[_Vector] | Buffer, options: AddDocumentsOptions | None = None
    ) -> tuple[int, int]: ...
    def delete_documents(self, doc_ids: Sequence[str]) -> int: ...
    def get_documents(self, options: GetDocumentsOptions | None = None) -> list[DocumentInfo]: ...
    def query(
        self, query: str, top_k: int, query_embedding: _Vector, alpha: float | None = None, filter: _Filter | None = None
    ) -> SearchResult: ...
    def serialize(self) -> SerializedIndex: ...
    def deserialize(self, data: SerializedIndex, documents: Sequence[DocumentInfo]) -> None: ...
    @property
    def doc_count(self) -> int: ...
    def clear(self) -> None: ...

@final
class IndexManager:
    def __new__(cls, project_id: str, project_key: str, base_url: str | None = None) -> IndexManager: ...
    def load_index(
        self, index_name: str, auto_refresh: bool = False, polling_interval_in_seconds: int = 600
    ) -> IndexInfo: ...
    def unload_index(self, index_name: str) -> None: ...
    def has_index(self, index_name: str) -> bool: ...
    def query(
        self,
        index_name: str,
        query: str,
        query_embedding: _Vector,
        top_k: int = 5,
        alpha: float = 0.8,
        filter: _Filter | None = None,
    ) -> SearchResult: ...
    def refresh_index(self, index_name: str) -> RefreshResult: ...
    def get_index_info(self, index_name: str) -> IndexInfo: ...

@final
class ManageClient:
    def __new__(cls, project_id: str, project_key: str, base_url: str | None = None) -> ManageClient: ...
    def create_index(self, name: str, docs: Sequence[DocumentInfo], model_id: str) -> MutationResult: ...
    def add_docs(self, name: str, docs: Sequence[DocumentInfo], options: MutationOptions | None = None) -> MutationResult: ...
    def delete_docs(self, name: str, doc_ids: Sequence[str]) -> MutationResult: ...
    def get_job_status(self, job_id: str) -> JobStatusResponse: ...
    def get_index(self, name: str) -> IndexInfo: ...
    def list_indexes(self) -> list[IndexInfo]: ...
    def delete_index(self, name: str) -> bool: ...
    def get_docs(self, name: str, options: GetDocumentsOptions | None = None) -> list[DocumentInfo]: ...
    def validate_credentials(self) -> CredentialsInfo: ...

@final
class SessionIndex:
    """A session index, bound to the thread that created it."""

    def __new__(cls, name: str, model_id: str, project_id: str, project_key: str) -> SessionIndex: ...
    @property
    def doc_count(self) -> int: ...
    @property
    def name(self) -> str: ...
    def add_docs(
        self, docs: Sequence[DocumentInfo], embeddings: Sequence[_Vector] | Buffer, options: AddDocumentsOptions | None = None
    ) -> tuple[int, int]: ...
    def delete_docs(self, doc_ids: Sequence[str]) -> int: ...
    def get_docs(self, options: GetDocumentsOptions | None = None) -> list[DocumentInfo]: ...
    def query(
        self, query: str, top_k: int, query_embedding: _Vector, alpha: float | None = None, filter: _Filter | None = None
    ) -> SearchResult: ...
    def load_index(self, index_name: str) -> int: ...
    def push_index(self) -> PushIndexResult: ...

@final
class PushIndexResult:
    @property
    def job_id(self) -> str: ...
    @property
    def index_name(self) -> str: ...
    @property
    def doc_count(self) -> int: ...
    @property
    def status(self) -> str: ...

MODEL_DOWNLOAD_URL: str
SDK_VERSION_NUMBER: str
CLOUD_API_MANAGE_URL: str
