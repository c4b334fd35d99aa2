"""A stand-in for Zotero on a loopback port: its connector paths and the local API paths
the program asks for, answering from `state`. Every request is logged whole (method,
path, headers, body). A request without the API version header its kind needs is
answered 400, as a Zotero that does not know the client would."""
import json
import sys
import threading
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from loopback_http import LoopbackServer, answer  # noqa: E402


class Request:
    def __init__(self, method, path, headers, body):
        self.method, self.path, self.headers, self.body = method, path, headers, body

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    def query(self):
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True)

    def raw_query(self):
        return urllib.parse.urlsplit(self.path).query


class FakeZotero:
    def __init__(self, port=0):
        self.log = []
        self.lock = threading.Lock()
        self.on_save = None  # called with the request while the program's curl still runs
        self.state = {
            "api": 200,
            "selection": b'{"id":1,"name":"Reading","libraryName":"My Library","filesEditable":true}',
            "collections": [],
            "items": [],
            "item": {},         # key -> JSON answer of /items/KEY?format=json
            "bibtex": {},       # key -> text; a missing key answers 500
            "file_url": {},     # key -> body of /items/KEY/file/view/url
            "save": (201, b'{"canRecognize":true}'),
            "recognized": (200, b'{"title":"Recognised Paper","itemType":"journalArticle"}'),
        }
        self.server = LoopbackServer(self.handle, protocol="HTTP/1.1", port=port)
        self.port = self.server.port

    def requests(self, prefix=""):
        with self.lock:
            return [r for r in self.log if r.path.startswith(prefix)]

    def clear(self):
        with self.lock:
            self.log.clear()

    def handle(self, req):
        length = int(req.headers.get("Content-Length", "0") or 0)
        body = req.rfile.read(length) if length else b""
        logged = Request(req.command, req.path, list(req.headers.items()), body)
        with self.lock:
            self.log.append(logged)
        path = urllib.parse.urlsplit(req.path).path
        s = self.state
        if path.startswith("/connector/"):
            if req.command == "POST" and logged.header("X-Zotero-Connector-API-Version") != "3":
                return answer(req, 400, b"No connector version")
            if path == "/connector/ping" and req.command == "GET":
                return answer(req, 200, b"Zotero is running")
            if path == "/connector/getSelectedCollection":
                return answer(req, 200, s["selection"], [("Content-Type", "application/json")])
            if path == "/connector/saveStandaloneAttachment":
                if self.on_save:
                    self.on_save(logged)
                status, text = s["save"]
                return answer(req, status, text)
            if path == "/connector/getRecognizedItem":
                status, text = s["recognized"]
                return answer(req, status, text)
            return answer(req, 404, b"No endpoint")
        if path.startswith("/api/"):
            if logged.header("Zotero-API-Version") != "3":
                return answer(req, 400, b"No API version")
            if s["api"] != 200:
                return answer(req, s["api"], b"Local API is not enabled")
            if path == "/api/":
                return answer(req, 200, b"Nothing to see here.")
            return self.local_api(req, logged, path[len("/api/users/0"):] if path.startswith("/api/users/0/") else None)
        return answer(req, 404, b"Not found")

    def local_api(self, req, logged, path):
        s = self.state
        q = logged.query()
        if path is None:
            return answer(req, 404, b"Not found")
        parts = path.strip("/").split("/")
        if parts == ["collections"]:
            return answer(req, 200, json.dumps(s["collections"]).encode())
        if parts[-2:] == ["items", "top"]:
            limit = int(q.get("limit", ["25"])[0])
            items = s["items"][:limit] if isinstance(s["items"], list) else s["items"]
            return answer(req, 200, json.dumps(items).encode())
        if len(parts) == 2 and parts[0] == "items":
            key = parts[1]
            if q.get("format") == ["bibtex"]:
                if key not in s["bibtex"]:
                    return answer(req, 500, b"An error occurred")
                return answer(req, 200, s["bibtex"][key].encode())
            if key not in s["item"]:
                return answer(req, 404, b"Not found")
            value = s["item"][key]
            return answer(req, 200, value if isinstance(value, bytes) else json.dumps(value).encode())
        if len(parts) == 5 and parts[0] == "items" and parts[2:] == ["file", "view", "url"]:
            if parts[1] not in s["file_url"]:
                return answer(req, 404, b"Not found")
            return answer(req, 200, s["file_url"][parts[1]].encode())
        return answer(req, 404, b"Not found")

    def close(self):
        self.server.close()
