"""What the service holds (hosted indexes, jobs, uploads, faults, the request
record) and the manage actions that work on it. All of it sits behind one
lock; nothing here touches sockets."""

import base64
import binascii
import datetime
import itertools
import json
import math
import threading
import time

import vesk_files

DEFAULT_PROJECT_ID = "proj-test"
DEFAULT_PROJECT_KEY = "key-test"
DEFAULT_PROJECT_NAME = "Test project"
MODEL_VERSION = "1.0"
TERMINAL = ("completed", "failed")
PHASES = {"uploading": "uploading", "building": "building_index"}


class ServiceError(Exception):
    """An answer other than 200: status and a plain-text body."""

    def __init__(self, status, message=""):
        super().__init__(message)
        self.status = status
        self.message = message


def compact(value) -> bytes:
    return json.dumps(_finite(value), ensure_ascii=False, separators=(",", ":")).encode()


def _finite(value):
    """JSON has no NaN or infinity: they go out as null."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, list):
        return [_finite(v) for v in value]
    if isinstance(value, dict):
        return {k: _finite(v) for k, v in value.items()}
    return value


class Clock:
    """ISO-8601 UTC stamps that grow strictly in byte order."""

    def __init__(self):
        self.last = ""

    def stamp(self) -> str:
        now = datetime.datetime.now(datetime.timezone.utc)
        text = now.strftime("%Y-%m-%dT%H:%M:%S.%fZ")
        if text <= self.last:
            last = datetime.datetime.strptime(self.last, "%Y-%m-%dT%H:%M:%S.%fZ")
            text = (last + datetime.timedelta(microseconds=1)).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
        self.last = text
        return text


class HostedIndex:
    def __init__(self, index_id, name, created_at):
        self.id = index_id
        self.name = name
        self.model = {"id": "custom", "version": MODEL_VERSION}
        self.documents = []  # dicts as served in the documents file
        self._vectors = []  # parallel to documents: list of floats or None
        # The vectors as packed rows of little-endian floats, as a large index
        # arrives; turned into lists when something reads them one by one.
        self._vector_block = None
        self.dimension = 0
        self.binary_version = 2
        self.status = "Ready"
        self.revision = 0
        self.created_at = created_at
        self.updated_at = created_at
        self._binary = None  # (revision, binary version), bytes
        self._documents_file = None  # revision, bytes

    @property
    def vectors(self):
        if self._vector_block is not None:
            self._vectors = vesk_files.f32_rows(self._vector_block, self.dimension)
            self._vector_block = None
        return self._vectors

    @vectors.setter
    def vectors(self, vectors):
        self._vectors, self._vector_block = vectors, None

    def set_vector_block(self, block: bytes, dimension: int):
        self._vectors, self._vector_block, self.dimension = [], block, dimension

    def info(self):
        return {
            "id": self.id,
            "name": self.name,
            "version": str(self.revision),
            "status": self.status,
            "docCount": len(self.documents),
            "createdAt": self.created_at,
            "updatedAt": self.updated_at,
            "model": self.model,
        }

    def binary(self) -> bytes:
        """Built once per revision: every change bumps the revision first."""
        key = (self.revision, self.binary_version)
        if self._binary is None or self._binary[0] != key:
            doc_ids = [d["id"] for d in self.documents]
            if self._vector_block is not None and self.binary_version == 2:
                vectors, write = self._vector_block, vesk_files.binary_v2_from_block
            else:
                vectors = self.vectors
                write = vesk_files.binary_v1 if self.binary_version == 1 else vesk_files.binary_v2
            self._binary = key, write(self.name, str(self.revision), self.model, doc_ids, vectors, self.dimension)
        return self._binary[1]

    def documents_file(self) -> bytes:
        """Built once per revision, like the binary."""
        if self._documents_file is None or self._documents_file[0] != self.revision:
            self._documents_file = self.revision, compact(self.documents)
        return self._documents_file[1]

    def upsert(self, document, vector, replace=True):
        for position, stored in enumerate(self.documents):
            if stored["id"] == document["id"]:
                if replace:
                    self.documents[position], self.vectors[position] = document, vector
                return
        self.documents.append(document)
        self.vectors.append(vector)

    def delete(self, doc_ids):
        gone = set(doc_ids)
        kept = [(d, v) for d, v in zip(self.documents, self.vectors) if d["id"] not in gone]
        self.documents = [d for d, _ in kept]
        self.vectors = [v for _, v in kept]

    def state(self):
        return {
            **self.info(),
            "binaryVersion": self.binary_version,
            "dimension": self.dimension,
            "documents": self.documents,
            "embeddings": self.vectors,
        }


def _plain_document(document):
    """A document as stored by a mutation: its embedding travels apart."""
    return {k: v for k, v in document.items() if k != "embedding"}


def _vector(document):
    embedding = document.get("embedding")
    return None if embedding is None else [vesk_files.to_f32(x) for x in embedding]


def _require(body, key, kind, what=None):
    value = body.get(key)
    if not isinstance(value, kind) or isinstance(value, bool) and kind is not bool:
        raise ServiceError(400, f'"{key}" must be {what or kind.__name__}')
    return value


def _vector_block(body, count):
    """"embeddingsBase64" and "dimension" of a control `index` call: the bytes
    of `count` rows of `dimension` little-endian floats, and that dimension."""
    if body.get("embeddings") is not None:
        raise ServiceError(400, 'give "embeddings" or "embeddingsBase64", not both')
    text = _require(body, "embeddingsBase64", str, "a base64 string")
    dimension = _require(body, "dimension", int, "an integer")
    if dimension < 0:
        raise ServiceError(400, '"dimension" must not be negative')
    try:
        block = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        raise ServiceError(400, '"embeddingsBase64" is not base64') from None
    if len(block) != 4 * dimension * count:
        raise ServiceError(
            400, f'"embeddingsBase64" holds {len(block)} bytes; {count} rows of {dimension} floats take {4 * dimension * count}'
        )
    return block, dimension


def _documents(body, key="docs"):
    docs = _require(body, key, list, "an array of documents")
    try:
        for document in docs:
            vesk_files.check_document(document)
    except vesk_files.PayloadError as error:
        raise ServiceError(400, str(error)) from None
    return docs


class Service:
    def __init__(self, project_id=DEFAULT_PROJECT_ID, project_key=DEFAULT_PROJECT_KEY):
        self.lock = threading.Lock()
        self.default_credentials = {"projectId": project_id, "projectKey": project_key, "projectName": DEFAULT_PROJECT_NAME}
        self.reset()

    # ----- control -------------------------------------------------------

    def reset(self):
        with self.lock:
            self.credentials = dict(self.default_credentials)
            self.clock = Clock()
            self.ids = itertools.count(1)
            self.indexes = {}
            self.jobs = {}
            self.faults = []
            self.records = []
            self.reports = []
            self.job_plan = {"steps": 0, "outcome": "completed", "error": "build failed"}

    def set_credentials(self, body):
        with self.lock:
            for key in ("projectId", "projectKey", "projectName"):
                if key in body:
                    self.credentials[key] = _require(body, key, str, "a string")
            return dict(self.credentials)

    def set_job_plan(self, body):
        with self.lock:
            if "steps" in body:
                steps = _require(body, "steps", int, "an integer")
                if steps < 0:
                    raise ServiceError(400, '"steps" must not be negative')
                self.job_plan["steps"] = steps
            if "outcome" in body:
                if body["outcome"] not in TERMINAL:
                    raise ServiceError(400, '"outcome" must be "completed" or "failed"')
                self.job_plan["outcome"] = body["outcome"]
            if "error" in body:
                if body["error"] is not None and not isinstance(body["error"], str):
                    raise ServiceError(400, '"error" must be a string or null')
                self.job_plan["error"] = body["error"]
            return dict(self.job_plan)

    def put_index(self, body):
        name = _require(body, "name", str, "a string")
        documents = _documents(body, "documents")
        block = _vector_block(body, len(documents)) if "embeddingsBase64" in body else None
        embeddings = body.get("embeddings")
        if embeddings is not None:
            if not isinstance(embeddings, list) or len(embeddings) != len(documents):
                raise ServiceError(400, '"embeddings" must hold one vector per document')
            if any(not isinstance(v, list) or len(v) != len(embeddings[0]) for v in embeddings):
                raise ServiceError(400, 'every vector of "embeddings" must have the same length')
        version = body.get("version", 2)
        if version not in (1, 2):
            raise ServiceError(400, '"version" must be 1 or 2')
        model = body.get("model", "custom")
        if isinstance(model, str):
            model = {"id": model, "version": MODEL_VERSION}
        if not (isinstance(model, dict) and isinstance(model.get("id"), str) and isinstance(model.get("version"), str)):
            raise ServiceError(400, '"model" must be a model id or {"id", "version"}')
        with self.lock:
            index = self._index_for_write(name)
            index.model = model
            index.documents = list(documents)
            index.vectors = [[vesk_files.to_f32(x) for x in v] for v in embeddings] if embeddings else [None] * len(documents)
            index.dimension = len(embeddings[0]) if embeddings else 0
            if block is not None and block[1]:
                index.set_vector_block(*block)
            index.binary_version = version
            index.status = body.get("status", "Ready")
            if "updatedAt" in body:
                index.updated_at = body["updatedAt"]
            return index.info()

    def add_fault(self, body):
        fault = {"count": body.get("count", 1)}
        if not isinstance(fault["count"], int) or fault["count"] < 1:
            raise ServiceError(400, '"count" must be a positive integer')
        for key in ("action", "path", "status", "body", "contentType", "delay", "drop", "bodyBase64", "headers",
                    "bodyPause", "bodyPiece"):  # fmt: skip
            if key in body and body[key] is not None:
                fault[key] = body[key]
        headers = fault.get("headers", {})
        if not isinstance(headers, dict) or not all(isinstance(v, str) for v in headers.values()):
            raise ServiceError(400, '"headers" must be an object of texts')
        piece = fault.get("bodyPiece", 1)
        if not isinstance(piece, int) or isinstance(piece, bool) or piece < 1:
            raise ServiceError(400, '"bodyPiece" must be a positive integer')
        if "bodyBase64" in fault:
            fault["body"] = base64.b64decode(fault.pop("bodyBase64"))
        elif isinstance(fault.get("body"), str):
            fault["body"] = fault["body"].encode()
        with self.lock:
            self.faults.append(fault)
        return {"faults": len(self.faults)}

    def take_fault(self, path, action):
        """The first fault that matches this request, its count taken down."""
        with self.lock:
            for fault in self.faults:
                if "action" in fault and fault["action"] != action:
                    continue
                if "path" in fault and not path.startswith(fault["path"]):
                    continue
                fault["count"] -= 1
                if fault["count"] == 0:
                    self.faults.remove(fault)
                return dict(fault)
        return None

    def record(self, method, path, headers, body, proxied=False, server_name=None):
        with self.lock:
            self.records.append({
                "method": method, "path": path, "headers": headers, "body": body, "proxied": proxied,
                "serverName": server_name, "time": time.time(),
            })  # fmt: skip

    def requests(self):
        with self.lock:
            return [{**r, "body": base64.b64encode(r["body"]).decode()} for r in self.records]

    def clear_requests(self):
        with self.lock:
            self.records.clear()

    def state(self):
        with self.lock:
            return {
                "credentials": dict(self.credentials),
                "indexes": [index.state() for index in self.indexes.values()],
                "jobs": [self._job_state(job) for job in self.jobs.values()],
                "uploads": [dict(job["upload"], jobId=job["jobId"]) for job in self.jobs.values() if job.get("upload")],
                "usageReports": list(self.reports),
                "faults": [{**f, "body": f.get("body", b"").decode("utf-8", "replace")} for f in self.faults],
                "jobPlan": dict(self.job_plan),
            }

    # ----- object storage ------------------------------------------------

    def file(self, path):
        """GET /files/<index id>/index.vesk or /files/<index id>/documents.json."""
        parts = path.split("/")
        if len(parts) == 4 and parts[3] in ("index.vesk", "documents.json"):
            with self.lock:
                for index in self.indexes.values():
                    if index.id == parts[2]:
                        if parts[3] == "index.vesk":
                            return "application/octet-stream", index.binary()
                        return "application/json", index.documents_file()
        raise ServiceError(404, "no such file")

    def upload(self, job_id, payload):
        try:
            documents, vectors, dimension = vesk_files.parse_bulk_payload(payload)
        except vesk_files.PayloadError as error:
            raise ServiceError(400, f"malformed payload: {error}") from None
        with self.lock:
            job = self.jobs.get(job_id)
            if job is None or job["kind"] != "upload":
                raise ServiceError(404, "no such upload")
            if job["status"] not in ("pending_upload", "uploading"):
                raise ServiceError(409, "the build of this upload has started")
            init = job["init"]
            if len(documents) != init["docCount"] or dimension != init["dimension"]:
                raise ServiceError(
                    400,
                    f"payload holds {len(documents)} documents of dimension {dimension}, "
                    f"initUpload announced {init['docCount']} of dimension {init['dimension']}",
                )
            job["upload"] = {"documents": documents, "embeddings": vectors, "dimension": dimension, "bytes": len(payload)}
            self._set_status(job, "uploading")
            return {"jobId": job_id, "docCount": len(documents), "bytes": len(payload)}

    # ----- manage endpoint -----------------------------------------------

    def manage(self, body, key, origin):
        """One manage request: (body JSON already parsed, X-Project-Key or None,
        scheme://host the request came in on). Returns the answer value."""
        with self.lock:
            if not isinstance(body, dict):
                raise ServiceError(400, "the body must be a JSON object")
            if body.get("projectId") != self.credentials["projectId"]:
                raise ServiceError(403, f"unknown project: {body.get('projectId')}")
            if key != self.credentials["projectKey"]:
                raise ServiceError(401, "invalid project key" if key is not None else "missing project key")
            action = body.get("action")
            handler = getattr(self, "_do_" + action, None) if isinstance(action, str) else None
            if handler is None:
                raise ServiceError(400, f"unknown action: {action}")
            return handler(body, origin)

    def _do_getIndex(self, body, origin):
        return self._index(body).info()

    def _do_getIndexUrl(self, body, origin):
        index = self._index(body)
        base = f"{origin}/files/{index.id}"
        return {"indexUrl": f"{base}/index.vesk", "jsonUrl": f"{base}/documents.json"}

    def _do_listIndexes(self, body, origin):
        return [index.info() for index in self.indexes.values()]

    def _do_deleteIndex(self, body, origin):
        name = _require(body, "indexName", str, "a string")
        return self.indexes.pop(name, None) is not None

    def _do_getDocs(self, body, origin):
        index = self._index(body)
        options = body.get("options") or {}
        if not isinstance(options, dict):
            raise ServiceError(400, '"options" must be an object')
        wanted = options.get("docIds")
        if wanted is None:
            return index.documents
        if not isinstance(wanted, list) or not all(isinstance(i, str) for i in wanted):
            raise ServiceError(400, '"options.docIds" must be an array of strings')
        wanted = set(wanted)
        return [d for d in index.documents if d["id"] in wanted]

    def _do_validateCredentials(self, body, origin):
        return {"valid": True, "projectName": self.credentials["projectName"], "projectId": self.credentials["projectId"]}

    def _do_reportUsage(self, body, origin):
        self.reports.append(body)
        return {"received": True}

    def _do_pushLocalIndex(self, body, origin):
        name = _require(body, "indexName", str, "a string")
        docs = _documents(body)
        index = self._index_for_write(name)
        index.documents = [_plain_document(d) for d in docs]
        index.vectors = [_vector(d) for d in docs]
        index.dimension = len(index.vectors[0] or []) if docs else 0
        index.binary_version = 2
        job = self._new_job("push", name)
        self._set_status(job, "completed")
        return {"jobId": job["jobId"], "status": "completed"}

    def _do_addDocs(self, body, origin):
        index = self._index(body)
        docs = _documents(body)
        options = body.get("options") or {}
        upsert = options.get("upsert", True) if isinstance(options, dict) else True
        if not isinstance(upsert, bool):
            raise ServiceError(400, '"options.upsert" must be a boolean')
        for document in docs:
            vector = document.get("embedding")
            if index.dimension and vector is not None and len(vector) != index.dimension:
                raise ServiceError(400, f"document {document['id']!r}: {len(vector)} components, the index has {index.dimension}")
        job = self._new_job("addDocs", index.name, change={"docs": docs, "upsert": upsert})
        return self._start(job)

    def _do_deleteDocs(self, body, origin):
        index = self._index(body)
        doc_ids = _require(body, "docIds", list, "an array of ids")
        if not all(isinstance(i, str) for i in doc_ids):
            raise ServiceError(400, '"docIds" must be an array of strings')
        job = self._new_job("deleteDocs", index.name, change={"docIds": doc_ids})
        return self._start(job)

    def _do_initUpload(self, body, origin):
        name = _require(body, "indexName", str, "a string")
        init = {
            "indexName": name,
            "modelId": _require(body, "modelId", str, "a string"),
            "docCount": _require(body, "docCount", int, "an integer"),
            "dimension": _require(body, "dimension", int, "an integer"),
        }
        if init["docCount"] < 0 or init["dimension"] < 0:
            raise ServiceError(400, '"docCount" and "dimension" must not be negative')
        job = self._new_job("upload", name, init=init)
        self._set_status(job, "pending_upload")
        return {"jobId": job["jobId"], "uploadUrl": f"{origin}/upload/{job['jobId']}", "expiresIn": 3600}

    def _do_startBuild(self, body, origin):
        job = self._job(body)
        if job["kind"] != "upload":
            raise ServiceError(400, "this job has nothing to build")
        if job["status"] == "pending_upload":
            raise ServiceError(400, "no payload has been uploaded for this job")
        if job["status"] != "uploading":
            raise ServiceError(409, "the build of this job has started")
        return self._start(job)

    def _do_getJobStatus(self, body, origin):
        job = self._job(body)
        job["statusRequests"] += 1
        if job["queue"]:
            status = job["queue"].pop(0)
            if status == "completed":
                try:
                    self._apply(job)
                except ServiceError as error:
                    status, job["error"] = "failed", error.message
            elif status == "failed":
                job["error"] = job["plan"]["error"]
            self._set_status(job, status)
        return self._job_answer(job)

    # ----- helpers (lock held) -------------------------------------------

    def _index(self, body):
        name = _require(body, "indexName", str, "a string")
        if name not in self.indexes:
            raise ServiceError(404, "")
        return self.indexes[name]

    def _index_for_write(self, name):
        """The index of that name, created when missing; its change is stamped."""
        index = self.indexes.get(name)
        if index is None:
            index = self.indexes[name] = HostedIndex(f"idx-{next(self.ids)}", name, self.clock.stamp())
        index.revision += 1
        index.updated_at = self.clock.stamp()
        return index

    def _job(self, body):
        job_id = _require(body, "jobId", str, "a string")
        if job_id not in self.jobs:
            raise ServiceError(404, f"unknown job: {job_id}")
        return self.jobs[job_id]

    def _new_job(self, kind, index_name, **extra):
        now = self.clock.stamp()
        job = {
            "jobId": f"job-{next(self.ids)}",
            "kind": kind,
            "indexName": index_name,
            "status": "pending_upload",
            "progress": 0.0,
            "error": None,
            "createdAt": now,
            "updatedAt": now,
            "completedAt": None,
            "queue": [],
            "plan": dict(self.job_plan),  # taken again when the job starts
            "statusRequests": 0,
            **extra,
        }
        self.jobs[job["jobId"]] = job
        return job

    def _start(self, job):
        """The job is accepted: "building" now, then one step per status request."""
        plan = job["plan"] = dict(self.job_plan)
        job["queue"] = ["building"] * plan["steps"] + [plan["outcome"]]
        self._set_status(job, "building")
        return {"jobId": job["jobId"], "status": "building"}

    def _set_status(self, job, status):
        job["status"] = status
        job["updatedAt"] = self.clock.stamp()
        job["progress"] = {"pending_upload": 0.0, "uploading": 0.25, "building": 0.5, "completed": 1.0}.get(status, job["progress"])
        if status in TERMINAL:
            job["completedAt"] = job["updatedAt"]

    def _apply(self, job):
        """The change of a job that completes."""
        kind, name = job["kind"], job["indexName"]
        if kind == "upload":
            upload = job["upload"]
            index = self._index_for_write(name)
            index.model = {"id": job["init"]["modelId"], "version": MODEL_VERSION}
            index.documents = list(upload["documents"])
            index.vectors = list(upload["embeddings"]) or [None] * len(upload["documents"])
            index.dimension = upload["dimension"]
            index.binary_version = 2
            index.status = "Ready"
            return
        if name not in self.indexes:
            raise ServiceError(404, f"index {name} was deleted")
        index = self._index_for_write(name)
        if kind == "deleteDocs":
            index.delete(job["change"]["docIds"])
            return
        for document in job["change"]["docs"]:
            vector = _vector(document)
            if not index.dimension and not index.documents and vector:
                index.dimension = len(vector)
            if not index.dimension:
                vector = None
            elif vector is None:
                vector = [0.0] * index.dimension
            index.upsert(_plain_document(document), vector, replace=job["change"]["upsert"])

    def _job_answer(self, job):
        return {
            "jobId": job["jobId"],
            "status": job["status"],
            "progress": job["progress"],
            "currentPhase": PHASES.get(job["status"]),
            "error": job["error"],
            "createdAt": job["createdAt"],
            "updatedAt": job["updatedAt"],
            "completedAt": job["completedAt"],
        }

    def _job_state(self, job):
        return {**self._job_answer(job), "kind": job["kind"], "indexName": job["indexName"], "statusRequests": job["statusRequests"]}
