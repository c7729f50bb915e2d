"""Starts the reference service in its own process and drives its control
routes from Python tests.

    with ServiceProcess().start() as service:
        service.put_index("docs", [{"id": "a", "text": "hello"}])
        ... talk to service.manage_url ...
"""

import base64
import http.client
import json
import os
import pathlib
import queue
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse

SERVER = pathlib.Path(__file__).with_name("server.py")
START_TIMEOUT = 30.0  # seconds; certificate generation included
STOP_TIMEOUT = 10.0
CONTROL_TIMEOUT = 30.0


class ServiceProcess:
    def __init__(self, project_id="proj-test", project_key="key-test"):
        self.project_id = project_id
        self.project_key = project_key
        self.process = None
        self.port = None
        self.https = False
        self.ca_file = None
        self._temp_dir = None

    # ----- life cycle ----------------------------------------------------

    def start(self, https=False, cert_dir=None, intercept_hosts=()):
        """Starts the process and waits, bounded, for its `PORT n` line.
        `intercept_hosts`: CONNECTs to these hosts on 443 end here, with TLS
        from the service's CA (`ca_file`); clients use `proxy_url`."""
        if self.process is not None:
            raise RuntimeError("the service is already running")
        self.https = https
        command = [sys.executable, str(SERVER), "--port", "0", "--project-id", self.project_id, "--project-key", self.project_key]
        for host in intercept_hosts:
            command += ["--intercept-host", host]
        if https or intercept_hosts:
            if cert_dir is None:
                self._temp_dir = tempfile.TemporaryDirectory(prefix="vesk-service-")
                cert_dir = self._temp_dir.name
            command += ["--cert-dir", str(cert_dir)]
            self.ca_file = os.path.join(cert_dir, "ca.pem")
        if https:
            command += ["--https"]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        lines = queue.Queue()
        threading.Thread(target=lambda: lines.put(self.process.stdout.readline()), daemon=True).start()
        try:
            line = lines.get(timeout=START_TIMEOUT)
        except queue.Empty:
            line = b""
        if not line.startswith(b"PORT "):
            self.stop()
            raise RuntimeError(f"the service did not start (first line {line!r})")
        self.port = int(line.split()[1])
        return self

    def stop(self):
        """Ends the process (stdin closed, then SIGTERM, then SIGKILL), bounded."""
        process, self.process = self.process, None
        if process is None:
            return
        try:
            process.stdin.close()
        except OSError:
            pass
        process.terminate()
        try:
            process.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(STOP_TIMEOUT)
        process.stdout.close()
        if self._temp_dir is not None:
            self._temp_dir.cleanup()
            self._temp_dir = None

    def __enter__(self):
        if self.process is None:
            self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    # ----- addresses -----------------------------------------------------

    @property
    def url(self):
        return f"{'https' if self.https else 'http'}://127.0.0.1:{self.port}"

    @property
    def manage_url(self):
        return self.url + "/v1/manage"

    @property
    def proxy_url(self):
        """The service as a proxy (plain HTTP mode)."""
        return f"http://127.0.0.1:{self.port}"

    def ssl_context(self):
        """A client context that trusts the service's CA (None for http)."""
        return ssl.create_default_context(cafile=self.ca_file) if self.https else None

    def connection(self, timeout=CONTROL_TIMEOUT):
        if self.https:
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout, context=self.ssl_context())
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    # ----- raw requests --------------------------------------------------

    def request(self, method, path, body=b"", headers=None, timeout=CONTROL_TIMEOUT):
        """One request on a fresh connection: (status, headers dict, body bytes)."""
        connection = self.connection(timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            connection.close()

    def manage(self, action, project_id=None, key=None, **fields):
        """Posts one action with the service's credentials unless others are
        given (key=False sends no key). Returns (status, JSON or text body)."""
        body = {"action": action, "projectId": self.project_id if project_id is None else project_id, **fields}
        headers = {"Content-Type": "application/json"}
        if key is not False:
            headers["X-Project-Key"] = self.project_key if key is None else key
        status, _, data = self.request("POST", "/v1/manage", json.dumps(body).encode(), headers)
        try:
            return status, json.loads(data)
        except ValueError:
            return status, data.decode("utf-8", "replace")

    def get(self, url):
        """GET of an absolute URL that this service handed out."""
        target = urllib.parse.urlsplit(url)
        return self.request("GET", urllib.parse.urlunsplit(("", "", target.path, target.query, "")))

    # ----- control routes ------------------------------------------------

    def _control(self, method, path, body=None):
        data = b"" if body is None else json.dumps(body).encode()
        status, _, answer = self.request(method, "/_control/" + path, data, {"Content-Type": "application/json"})
        if status != 200:
            raise RuntimeError(f"control {path} answered {status}: {answer.decode('utf-8', 'replace')}")
        return json.loads(answer)

    def reset(self):
        return self._control("POST", "reset")

    def put_index(self, name, documents, embeddings=None, model=None, version=None, status=None, updated_at=None,
                  vector_block=None, dimension=None):  # fmt: skip
        """Creates or replaces a hosted index; returns its IndexInfo. A large
        index passes its vectors as `vector_block`, the bytes of one row of
        `dimension` little-endian floats per document, instead of `embeddings`."""
        body = {"name": name, "documents": documents}
        if vector_block is not None:
            body["embeddingsBase64"] = base64.b64encode(vector_block).decode()
            body["dimension"] = dimension
        for key, value in (("embeddings", embeddings), ("model", model), ("version", version),
                           ("status", status), ("updatedAt", updated_at)):  # fmt: skip
            if value is not None:
                body[key] = value
        return self._control("POST", "index", body)

    def fault(self, count=1, action=None, path=None, status=None, body=None, content_type=None, delay=None, drop=None,
              body_bytes=None, headers=None, body_pause=None, body_piece=None):  # fmt: skip
        """See the `fault` route: `headers` ({name: value}) go with the fault's
        answer; `body_pause` seconds before each `body_piece` bytes of the body
        after the first (half the body by default) stall or slow it."""
        spec = {"count": count, "action": action, "path": path, "status": status, "body": body,
                "contentType": content_type, "delay": delay, "drop": drop, "headers": headers,
                "bodyPause": body_pause, "bodyPiece": body_piece}  # fmt: skip
        if body_bytes is not None:
            spec["bodyBase64"] = base64.b64encode(body_bytes).decode()
        return self._control("POST", "fault", {k: v for k, v in spec.items() if v is not None})

    def requests(self):
        """The request record; each "body" decoded to bytes."""
        return [{**r, "body": base64.b64decode(r["body"])} for r in self._control("GET", "requests")]

    def clear_requests(self):
        return self._control("POST", "requests/clear")

    def state(self):
        return self._control("GET", "state")

    def credentials(self, **fields):
        """projectId, projectKey and projectName; reset() restores them."""
        return self._control("POST", "credentials", fields)

    def jobs(self, steps=None, outcome=None, error=...):
        """How jobs created from now on end: `steps` "building" answers, then
        `outcome` ("completed" or "failed" with `error`, which may be None)."""
        body = {k: v for k, v in (("steps", steps), ("outcome", outcome)) if v is not None}
        if error is not ...:
            body["error"] = error
        return self._control("POST", "jobs", body)
