#!/usr/bin/env python3
"""The reference hosted service for the tests: the manage endpoint, object
storage, the bulk upload, test routes, a forward proxy, fault injection and a
record of every request. See README.md in this directory for the contract."""

import argparse
import http.client
import json
import os
import pathlib
import select
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from state import DEFAULT_PROJECT_ID, DEFAULT_PROJECT_KEY, Service, ServiceError, compact  # noqa: E402

LOOPBACK = ("127.0.0.1", "localhost", "::1")
DEFAULT_CERT_NAMES = "IP:127.0.0.1,DNS:localhost"
HOP_BY_HOP = {
    "connection", "keep-alive", "proxy-connection", "proxy-authorization", "proxy-authenticate",
    "te", "trailer", "transfer-encoding", "upgrade", "content-length",
}  # fmt: skip


class BadRequest(Exception):
    pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body go out in two writes; without this the second waits for
    # the peer's delayed ACK (about 40 ms per request).
    disable_nagle_algorithm = True
    server_version = "vesk-test-service"
    # (piece size or None, pause in seconds) for the next answer's body; set by a fault.
    body_pacing = None

    def version_string(self):
        return self.server_version

    def setup(self):
        if self.server.tls is not None:
            self.request.settimeout(10)  # a client that never says hello
            self.request = self.server.tls.wrap_socket(self.request, server_side=True)
            self.request.settimeout(None)
        # The host name the client named in its TLS hello (set by _note_server_name).
        self.server_name = getattr(self.request, "server_name_seen", None)
        self.tls_active = self.server.tls is not None  # also once a tunnel is intercepted
        super().setup()

    def log_message(self, format, *args):
        if self.server.verbose:
            super().log_message(format, *args)

    @property
    def service(self) -> Service:
        return self.server.service

    # ----- dispatch ------------------------------------------------------

    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_GET

    def dispatch(self):
        try:
            body = self.read_body()
        except BadRequest as error:
            self.close_connection = True
            return self.send(400, str(error).encode(), "text/plain")
        proxied = self.path.startswith(("http://", "https://"))
        if proxied:
            target = urllib.parse.urlsplit(self.path)
            path = urllib.parse.urlunsplit(("", "", target.path or "/", target.query, ""))
        else:
            path = self.path
        if path.startswith("/_control/") and not proxied:
            return self.control(path, body)
        self.service.record(self.command, self.path, self.header_list(), body, proxied, self.server_name)
        action = self.action_of(body) if path == "/v1/manage" else None
        if self.apply_fault(path, action):
            return
        if proxied:
            return self.forward(body)
        try:
            self.route(path, body)
        except ServiceError as error:
            self.send(error.status, error.message.encode(), "text/plain; charset=utf-8")

    def route(self, path, body):
        route = urllib.parse.urlsplit(path)
        if route.path == "/v1/manage":
            if self.command != "POST":
                raise ServiceError(405, "the manage endpoint takes POST")
            return self.manage(body)
        if route.path.startswith("/files/") and self.command in ("GET", "HEAD"):
            content_type, data = self.service.file(route.path)
            return self.send(200, data, content_type)
        if route.path.startswith("/upload/") and self.command == "PUT":
            answer = self.service.upload(route.path[len("/upload/") :], body)
            return self.send(200, compact(answer), "application/json")
        if route.path.startswith("/_test/"):
            return self.test_route(route, body)
        raise ServiceError(404, f"no route for {self.command} {route.path}")

    def manage(self, body):
        try:
            request = json.loads(body)
        except ValueError as error:
            raise ServiceError(400, f"the body is not JSON: {error}") from None
        origin = f"{'https' if self.tls_active else 'http'}://{self.headers.get('Host') or self.server.authority}"
        answer = self.service.manage(request, self.headers.get("X-Project-Key"), origin)
        self.send(200, compact(answer), "application/json")

    # ----- faults --------------------------------------------------------

    def apply_fault(self, path, action):
        """True when a fault answered (or dropped) this request."""
        fault = self.service.take_fault(path, action)
        if fault is None:
            return False
        if "bodyPause" in fault:
            self.body_pacing = (fault.get("bodyPiece"), float(fault["bodyPause"]))
        if fault.get("delay"):
            time.sleep(float(fault["delay"]))
        if fault.get("drop"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return True
        if "status" not in fault:
            return False  # a delay alone: then the normal answer
        self.send(int(fault["status"]), fault.get("body", b""), fault.get("contentType"),
                  list(fault.get("headers", {}).items()))  # fmt: skip
        return True

    # ----- control routes ------------------------------------------------

    def control(self, path, body):
        try:
            request = json.loads(body) if body.strip() else {}
        except ValueError as error:
            return self.send(400, f"the body is not JSON: {error}".encode(), "text/plain")
        routes = {
            ("POST", "/_control/reset"): lambda: self.service.reset() or {"reset": True},
            ("POST", "/_control/index"): lambda: self.service.put_index(request),
            ("POST", "/_control/fault"): lambda: self.service.add_fault(request),
            ("GET", "/_control/requests"): self.service.requests,
            ("POST", "/_control/requests/clear"): lambda: self.service.clear_requests() or {"cleared": True},
            ("GET", "/_control/state"): self.service.state,
            ("POST", "/_control/credentials"): lambda: self.service.set_credentials(request),
            ("POST", "/_control/jobs"): lambda: self.service.set_job_plan(request),
        }
        handler = routes.get((self.command, path))
        if handler is None:
            return self.send(404, f"no control route {self.command} {path}".encode(), "text/plain")
        if not isinstance(request, dict):
            return self.send(400, b"the body must be a JSON object", "text/plain")
        try:
            answer = handler()
        except ServiceError as error:
            return self.send(error.status, error.message.encode(), "text/plain")
        self.send(200, compact(answer), "application/json")

    # ----- test routes ---------------------------------------------------

    def test_route(self, route, body):
        query = dict(urllib.parse.parse_qsl(route.query, keep_blank_values=True))
        name, _, arg = route.path[len("/_test/") :].partition("/")
        if name == "status" and arg.isdigit():
            location = [("Location", query["location"])] if "location" in query else []
            return self.send(int(arg), query.get("body", "").encode(), query.get("type"), location)
        if name == "bytes":
            try:
                data = bytes.fromhex(query.get("hex", ""))
            except ValueError:
                raise ServiceError(400, "hex must be hexadecimal digits") from None
            return self.send(200, data, query.get("type"))
        if name == "echo":
            echo = {
                "method": self.command,
                "path": self.path,
                "headers": self.header_list(),
                "body": body.decode("utf-8", "replace"),
            }
            return self.send(200, compact(echo), "application/json")
        if name == "redirect" and arg.isdigit():
            if int(arg) == 0:
                return self.send(200, b"done", "text/plain")
            return self.send(302, b"", None, [("Location", f"/_test/redirect/{int(arg) - 1}")])
        if name == "slow":
            time.sleep(float(query.get("seconds", "1")))
            return self.send(200, b"slow", "text/plain")
        if name == "truncated":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        raise ServiceError(404, f"no test route {route.path}")

    # ----- proxy ---------------------------------------------------------

    def forward(self, body):
        target = urllib.parse.urlsplit(self.path)
        if target.scheme != "http" or target.hostname not in LOOPBACK:
            return self.send(502, b"this proxy forwards plain http to loopback only", "text/plain")
        headers = [(n, v) for n, v in self.headers.items() if n.lower() not in HOP_BY_HOP]
        upstream = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=60)
        try:
            upstream.putrequest(self.command, urllib.parse.urlunsplit(("", "", target.path or "/", target.query, "")),
                                skip_host=True, skip_accept_encoding=True)  # fmt: skip
            if not any(n.lower() == "host" for n, _ in headers):
                headers.append(("Host", target.netloc))
            for name, value in headers:
                upstream.putheader(name, value)
            upstream.putheader("Content-Length", str(len(body)))
            upstream.endheaders(body)
            answer = upstream.getresponse()
            data = answer.read()
        except (OSError, http.client.HTTPException) as error:
            return self.send(502, f"upstream failed: {error}".encode(), "text/plain")
        finally:
            upstream.close()
        passed = [(n, v) for n, v in answer.getheaders() if n.lower() not in HOP_BY_HOP and n.lower() not in ("server", "date")]
        self.send(answer.status, data, None, passed)

    def do_CONNECT(self):
        self.service.record("CONNECT", self.path, self.header_list(), b"", True, self.server_name)
        if self.apply_fault(self.path, None):
            return
        host, _, port = self.path.rpartition(":")
        host = host.strip("[]")
        if host.lower() in self.server.intercepted and port == "443":
            return self.intercept()
        if host not in LOOPBACK or not port.isdigit():
            return self.send(502, b"this proxy tunnels to loopback only", "text/plain")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError as error:
            return self.send(502, f"cannot reach {self.path}: {error}".encode(), "text/plain")
        self.send_response(200, "Connection Established")
        self.end_headers()
        self.close_connection = True
        upstream.settimeout(None)
        with upstream:
            pipe(self.connection, upstream)

    def intercept(self):
        """Ends the tunnel here instead of forwarding it: TLS with this
        service's certificate for the host, then the requests inside are
        served (recorded, faulted) like direct ones."""
        self.send_response(200, "Connection Established")
        self.end_headers()
        self.connection.settimeout(10)  # a client that never says hello
        try:
            tls = self.server.intercept_tls.wrap_socket(self.connection, server_side=True)
        except (OSError, ssl.SSLError):
            self.close_connection = True
            return
        tls.settimeout(None)
        self.request = self.connection = tls
        self.rfile = tls.makefile("rb", self.rbufsize)
        self.wfile = socketserver._SocketWriter(tls)
        self.server_name = getattr(tls, "server_name_seen", None)
        self.tls_active = True
        self.close_connection = False  # handle() goes on with the requests inside

    # ----- plumbing ------------------------------------------------------

    def read_body(self) -> bytes:
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            while True:
                line = self.rfile.readline(1024)
                try:
                    size = int(line.split(b";")[0].strip(), 16)
                except ValueError:
                    raise BadRequest("bad chunk size") from None
                if size == 0:
                    while self.rfile.readline(1024).strip():
                        pass  # trailers
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline(16)
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            raise BadRequest("bad Content-Length") from None
        data = self.rfile.read(length) if length > 0 else b""
        if len(data) != max(length, 0):
            raise BadRequest("body shorter than its Content-Length")
        return data

    def header_list(self):
        return [[name, value] for name, value in self.headers.items()]

    @staticmethod
    def action_of(body):
        try:
            action = json.loads(body).get("action")
        except (ValueError, AttributeError):
            return None
        return action if isinstance(action, str) else None

    def send(self, status, body: bytes, content_type=None, headers=()):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.write_body(body)

    def write_body(self, body: bytes):
        """The body at once, or in pieces with a pause before each piece after
        the first (a fault's "bodyPause"; "bodyPiece" bytes each, half the
        body by default)."""
        pacing, self.body_pacing = self.body_pacing, None
        if pacing is None:
            self.wfile.write(body)
            return
        piece, pause = pacing
        piece = piece or max(1, (len(body) + 1) // 2)
        for start in range(0, len(body), piece):
            if start:
                time.sleep(pause)
            self.wfile.write(body[start : start + piece])


def pipe(a: socket.socket, b: socket.socket):
    """Copies bytes both ways until either side closes."""
    peers = {a: b, b: a}
    while True:
        ready = [s for s in peers if isinstance(s, ssl.SSLSocket) and s.pending()]
        if not ready:
            ready, _, _ = select.select(list(peers), [], [], 5.0)
        for source in ready:
            try:
                data = source.recv(65536)
                if not data:
                    return
                peers[source].sendall(data)
            except OSError:
                return


class Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    request_queue_size = 128

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (OSError, ssl.SSLError)):
            return  # clients that hang up or refuse our certificate
        super().handle_error(request, client_address)


def make_certificates(directory: pathlib.Path, names: str) -> ssl.SSLContext:
    """A test CA and a server certificate for `names` (subjectAltName entries)."""
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "server.ext").write_text(
        f"subjectAltName={names}\n"
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectKeyIdentifier=hash\n"
        "authorityKeyIdentifier=keyid\n"
    )
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    commands = [
        ["openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "7",
         "-subj", "/CN=vesk test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        ["openssl", "req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"],
        ["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.pem", "-days", "7", "-extfile", "server.ext"],
    ]  # fmt: skip
    for command in commands:
        subprocess.run(command, cwd=directory, check=True, capture_output=True, timeout=60)
    # The CA once more as a directory of hashed names, as SSL_CERT_DIR wants it.
    ca_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", "ca.pem"], cwd=directory, check=True,
                             capture_output=True, text=True, timeout=60).stdout.strip()  # fmt: skip
    (directory / "ca-dir").mkdir(exist_ok=True)
    (directory / "ca-dir" / f"{ca_hash}.0").write_bytes((directory / "ca.pem").read_bytes())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(directory / "server.pem", directory / "server.key")
    context.sni_callback = _note_server_name
    return context


def _note_server_name(tls_socket, server_name, context):
    tls_socket.server_name_seen = server_name


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--https", action="store_true")
    parser.add_argument("--cert-dir", type=pathlib.Path)
    parser.add_argument("--cert-names", default=DEFAULT_CERT_NAMES, help="subjectAltName of the server certificate")
    parser.add_argument("--intercept-host", action="append", default=[], metavar="HOST",
                        help="answer a CONNECT to HOST:443 here, with TLS and a certificate for HOST (plain mode)")
    parser.add_argument("--project-id", default=DEFAULT_PROJECT_ID)
    parser.add_argument("--project-key", default=DEFAULT_PROJECT_KEY)
    parser.add_argument("--ignore-stdin", action="store_true", help="keep running when stdin ends")
    parser.add_argument("--verbose", action="store_true", help="log every request to stderr")
    args = parser.parse_args(argv)
    if args.https and args.intercept_host:
        parser.error("--intercept-host works in the plain HTTP mode only")

    needs_certificates = args.https or args.intercept_host
    cert_dir = args.cert_dir or (pathlib.Path(tempfile.mkdtemp(prefix="vesk-service-")) if needs_certificates else None)
    server = Server(("127.0.0.1", args.port), Handler)
    server.service = Service(args.project_id, args.project_key)
    server.tls = make_certificates(cert_dir, args.cert_names) if args.https else None
    server.intercepted = {host.lower() for host in args.intercept_host}
    server.intercept_tls = (
        make_certificates(cert_dir, ",".join(f"DNS:{host}" for host in args.intercept_host))
        if args.intercept_host
        else None
    )
    server.verbose = args.verbose
    server.authority = f"127.0.0.1:{server.server_address[1]}"

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    threading.Thread(target=server.serve_forever, args=(0.1,), daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    if needs_certificates:
        print(f"CA {cert_dir / 'ca.pem'}", flush=True)
    if not args.ignore_stdin:
        threading.Thread(target=lambda: _wait_for_eof(stop), daemon=True).start()
    while not stop.wait(0.1):
        pass
    server.shutdown()
    server.server_close()


def _wait_for_eof(stop):
    try:
        while os.read(0, 4096):
            pass
    except OSError:
        pass
    stop.set()


if __name__ == "__main__":
    main()
