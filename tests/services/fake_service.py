"""Stand-ins for the maker's web service and the desktop's openers: an HTTPS server on
loopback whose certificate a test CA made with openssl signs, logging every request and
answering from a table, and xdg-open, gio, sensible-browser and x-www-browser first on PATH,
logging their arguments and exiting with the status the test set."""
import http.server
import os
import ssl
import sys
import threading
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
sys.path.insert(0, str(HERE.parent / "ai"))
from ai_fakes import make_ca  # noqa: E402
from tarvik_test import scratch, tool  # noqa: E402

INVOKE = tool("tarvik-invoke/tarvik-invoke")
OPENERS = ("xdg-open", "gio", "sensible-browser", "x-www-browser")
PROXY_VARIABLES = ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy")
RELEASE_PATHS = ("/pdf/api/desktop/releases.json", "/api/desktop/releases.json")
FEEDBACK_PATH = "/v1/feedback"


class FakeService:
    """answers: path -> (status, body bytes); anything else is a 404. requests: (method,
    path, headers as a list of pairs, body bytes), in order."""

    def __init__(self, folder):
        self.ca, cert, key = make_ca(Path(folder) / "ca")
        self.lock = threading.Lock()
        self.requests = []
        self.answers = {}
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_any(self):
                n = int(self.headers.get("Content-Length", "0") or 0)
                body = self.rfile.read(n) if n else b""
                with outer.lock:
                    outer.requests.append((self.command, self.path, list(self.headers.items()), body))
                    status, answer = outer.answers.get(self.path, (404, b"not here"))
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            do_GET = handle_any
            do_POST = handle_any

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(str(cert), str(key))
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.origin = f"https://127.0.0.1:{self.port}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def clear(self):
        with self.lock:
            self.requests = []

    def options(self, origin=None):
        return ["--service-origin", origin or self.origin, "--service-cacert", str(self.ca)]


class Openers:
    """The four openers in a folder first on PATH; each appends "NAME ARG..." to the log and
    exits with the status set for it (0 unless told)."""

    def __init__(self, folder):
        self.bin = Path(folder) / "bin"
        self.bin.mkdir(parents=True)
        self.log = Path(folder) / "openers.log"
        self.status_dir = Path(folder) / "status"
        self.status_dir.mkdir()
        for name in OPENERS:
            p = self.bin / name
            p.write_text(f'#!/bin/sh\n{{ printf "%s" "{name}"; printf " %s" "$@"; printf "\\n"; }} >> "{self.log}"\n'
                         f'exit $(cat "{self.status_dir}/{name}" 2>/dev/null || echo 0)\n')
            p.chmod(0o755)

    def set(self, **status):
        for name in OPENERS:
            (self.status_dir / name).write_text(str(status.get(name.replace("-", "_"), status.get("all", 0))))

    def clear(self):
        self.log.unlink(missing_ok=True)
        self.set()

    def logged(self):
        return self.log.read_text().splitlines() if self.log.exists() else []


def test_env(home, openers):
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    env.update(XDG_DATA_HOME=str(home / "data"), PATH=f"{openers.bin}{os.pathsep}{os.environ['PATH']}")
    return env


__all__ = ["FakeService", "Openers", "test_env", "scratch", "INVOKE", "RELEASE_PATHS", "FEEDBACK_PATH"]
