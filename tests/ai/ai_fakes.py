"""Stand-ins for the outside world of the AI tests: a test CA made with openssl, an HTTPS
fake of the ChatGPT sign-in service and API on loopback, a browser (an xdg-open first on
PATH) and a curl that logs its argument vector, and Debian's gnome-keyring on a private
session bus."""
import atexit
import base64
import hashlib
import http.server
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
from tarvik_test import run, skip, tool  # noqa: E402

INVOKE = tool("tarvik-invoke/tarvik-invoke")
PROXY_VARIABLES = ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy")
REGISTER_CLIENT_ID = "tarvik_self_register"  # the build's default
KEYRING_PASSWORD = b"tarvik-test-password"


def make_ca(folder):
    """A CA and a certificate for 127.0.0.1 signed by it: (ca.pem, server.pem, server.key)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    ca_key, ca, key, csr, cert = (folder / n for n in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    steps = [
        ["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Tarvik test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"],
        ["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"],
    ]
    for s in steps:
        r = run(s)
        assert r.returncode == 0, r.stderr
    ext = folder / "ext.cnf"
    ext.write_text("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    r = run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
             "-days", "2", "-extfile", ext])
    assert r.returncode == 0, r.stderr
    return ca, cert, key


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def id_token(claims):
    return ".".join([b64url(b'{"alg":"none"}'), b64url(json.dumps(claims).encode()), "sig"])


class FakeOpenAI:
    """The sign-in service and the API on one https origin. Tests change its attributes
    between runs; it records what it was asked."""

    def __init__(self, cert, key):
        self.lock = threading.Lock()
        self.reset()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.handle(self, b"")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                outer.handle(self, body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(str(cert), str(key))
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.origin = f"https://127.0.0.1:{self.port}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def reset(self):
        self.requests = []  # (method, path, headers dict, body bytes)
        self.authorize = []  # query pairs of each authorisation request, in order
        self.codes = {}  # code -> the authorisation request's values
        self.exchanges = []  # form of each authorisation-code grant, with "verified"
        self.refreshes = []  # form of each refresh grant
        self.issued = 0
        self.tokens = []  # every token issued, in order
        self.registered_client = "app_registered_1"
        self.scope = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct"
        self.claims = {"email": "ada@example.test", "name": "Ada Lovelace"}
        self.expires_in = 3600
        self.valid_tokens = None  # None: every bearer token is accepted
        self.accept_renewed = True  # a renewed token joins valid_tokens
        self.refresh_delay = 0.0  # seconds before a renewal is answered
        # When set, a renewal is answered only once a sign-in's code exchange has been
        # (at most 20 s later), so a sign-in always lands while the renewal is on its way.
        self.hold_refresh_for_exchange = False
        self.exchanged = threading.Event()
        self.refresh_answer = None  # None: a new token; else (status, body)
        self.models_answer = (200, {"data": [{"id": "gpt-a"}]})
        self.responses_answers = {}  # model -> (status, body text) or a list of events
        self.default_events = [{"type": "response.output_text.delta", "delta": "Hello"},
                               {"type": "response.output_text.delta", "delta": ", world"},
                               {"type": "response.completed", "response": {"output": []}}]

    def new_token(self, prefix):
        self.issued += 1
        token = f"{prefix}-{self.issued}-{os.urandom(6).hex()}"
        self.tokens.append(token)
        return token

    def answer(self, req, status, body, content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        req.send_response(status)
        req.send_header("Content-Type", content_type)
        req.send_header("Content-Length", str(len(body)))
        req.end_headers()
        req.wfile.write(body)

    def bearer_ok(self, req):
        auth = req.headers.get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
        return token is not None and (self.valid_tokens is None or token in self.valid_tokens)

    def handle(self, req, body):
        path, _, query = req.path.partition("?")
        with self.lock:
            self.requests.append((req.command, path, dict(req.headers.items()), body))
        if path == "/api/accounts/authorize":
            pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
            values = dict(pairs)
            code = "code-" + os.urandom(8).hex()
            with self.lock:
                self.authorize.append(pairs)
                self.codes[code] = values
            self.answer(req, 200, {"code": code, "client_id": self.registered_client, "state": values.get("state")})
        elif path == "/api/accounts/oauth/token":
            form = dict(urllib.parse.parse_qsl(body.decode(), keep_blank_values=True))
            if form.get("grant_type") == "authorization_code":
                asked = self.codes.get(form.get("code"), {})
                challenge = b64url(hashlib.sha256(form.get("code_verifier", "").encode()).digest())
                form["verified"] = bool(asked) and challenge == asked.get("code_challenge") and \
                    asked.get("code_challenge_method") == "S256" and form.get("redirect_uri") == asked.get("redirect_uri")
                self.exchanges.append(form)
                if not form["verified"]:
                    return self.answer(req, 400, {"error": "invalid_grant"})
                answer = {"access_token": self.new_token("at"), "refresh_token": self.new_token("rt"),
                          "id_token": id_token(self.claims), "token_type": "Bearer"}
                if self.expires_in is not None:
                    answer["expires_in"] = self.expires_in
                if self.scope is not None:
                    answer["scope"] = self.scope
                self.answer(req, 200, answer)
                self.exchanged.set()
            elif form.get("grant_type") == "refresh_token":
                self.refreshes.append(form)
                if self.hold_refresh_for_exchange:
                    self.exchanged.wait(20)
                time.sleep(self.refresh_delay)
                if self.refresh_answer is not None:
                    return self.answer(req, *self.refresh_answer)
                token = self.new_token("at")
                if self.valid_tokens is not None and self.accept_renewed:
                    self.valid_tokens.add(token)
                self.answer(req, 200, {"access_token": token, "refresh_token": self.new_token("rt"),
                                       "expires_in": 3600})
            else:
                self.answer(req, 400, {"error": "unsupported_grant_type"})
        elif path == "/v1/models":
            if not self.bearer_ok(req):
                return self.answer(req, 401, {"error": {"code": "invalid_token"}})
            self.answer(req, *self.models_answer)
        elif path == "/v1/responses":
            if not self.bearer_ok(req):
                return self.answer(req, 401, {"error": {"code": "invalid_token"}})
            model = json.loads(body or b"{}").get("model")
            events = self.responses_answers.get(model, self.default_events)
            if isinstance(events, tuple):
                return self.answer(req, *events)
            stream = "".join(f"event: {e.get('type', 'x')}\ndata: {json.dumps(e)}\n\n" for e in events)
            self.answer(req, 200, stream + "data: [DONE]\n\n", "text/event-stream")
        else:
            self.answer(req, 404, {"error": "not found"})

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def fake_programs(folder):
    """A folder to put first on PATH: `xdg-open` plays the browser, `curl` logs and runs the real curl."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    real_curl = shutil.which("curl")
    for name, script in (("xdg-open", "fake_browser.py"), ("curl", "curl_shim.py")):
        p = folder / name
        p.write_text(f"#!/bin/sh\nREAL_CURL={real_curl} exec {sys.executable} {HERE / script} \"$@\"\n")
        p.chmod(0o755)
    return folder


def read_lines(path):
    path = Path(path)
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


class Keyring:
    """gnome-keyring's Secret Service on a private session bus, its login keyring unlocked
    with a test password. `env` is the environment that reaches it."""

    def __init__(self, home):
        for program in ("dbus-daemon", "gnome-keyring-daemon", "secret-tool"):
            if shutil.which(program) is None:
                skip(f"{program} is not installed")
        self.home = Path(home)
        self.runtime = self.home / "run"
        self.runtime.mkdir(parents=True, exist_ok=True)
        self.runtime.chmod(0o700)
        base = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY")}
        base.update(HOME=str(self.home), XDG_RUNTIME_DIR=str(self.runtime))
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=base)
        address = self.bus.stdout.readline().decode().strip()
        if not address:
            skip("a private dbus-daemon --session did not start")
        self.env = dict(base, DBUS_SESSION_BUS_ADDRESS=address)
        atexit.register(self.close)  # also when a check throws
        r = run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=KEYRING_PASSWORD, env=self.env,
                timeout=30)
        if r.returncode != 0:
            self.close()
            skip(f"gnome-keyring-daemon did not start: {r.stderr.decode(errors='replace')}")
        for line in r.stdout.decode().splitlines():
            name, _, value = line.partition("=")
            if name and value:
                self.env[name] = value
        # The daemon answers on the bus once its secrets component is up.
        for _ in range(50):
            probe = run(["secret-tool", "lookup", "application", "tarvik-probe"], env=self.env, timeout=30)
            if probe.returncode in (0, 1) and b"rror" not in probe.stderr:
                break
            time.sleep(0.1)

    def lookup(self, item):
        r = run(["secret-tool", "lookup", "application", "tarvik", "item", item], env=self.env, timeout=30)
        return r.stdout.decode() if r.returncode == 0 else None

    def store(self, item, value):
        # Under the program's own schema name, as its lookups ask for it.
        r = run(["secret-tool", "store", "--label", "test", "xdg:schema", "app.tarvik.Secret", "application", "tarvik",
                 "item", item],
                input=value.encode(), env=self.env, timeout=30)
        assert r.returncode == 0, r.stderr

    def lock(self):
        """Locks the login keyring, as the desktop does after a while or on suspend."""
        r = run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                 "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login"],
                env=self.env, timeout=30)
        assert r.returncode == 0, r.stderr

    def close(self):
        # The keyring daemon that this session started, found by its runtime folder.
        for proc in Path("/proc").iterdir():
            if not proc.name.isdigit():
                continue
            try:
                if (proc / "comm").read_text().strip() != "gnome-keyring-d":
                    continue
                environ = (proc / "environ").read_bytes()
            except OSError:
                continue
            if f"XDG_RUNTIME_DIR={self.runtime}".encode() in environ.split(b"\0"):
                try:
                    os.kill(int(proc.name), signal.SIGKILL)
                except OSError:
                    pass
        if self.bus.poll() is None:
            self.bus.kill()
            self.bus.wait()


def no_secret_service(env):
    """The environment without any way to a Secret Service."""
    env = {k: v for k, v in env.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY")}
    env["XDG_RUNTIME_DIR"] = ""
    return env


def invoke(args, env, timeout=60):
    """tarvik-invoke with --trace: (exit status, the trace lines, raw stdout)."""
    r = run([INVOKE, *args], env=env, timeout=timeout)
    out = r.stdout.decode(errors="replace")
    lines = []
    for line in out.splitlines():
        try:
            lines.append(json.loads(line))
        except ValueError:
            lines.append({"raw": line})
    return r.returncode, lines, out + r.stderr.decode(errors="replace")
