"""Requests through the program's curl layer (tarvik-invoke --http) against a loopback
server: headers reach the server unchanged through a private configuration file that no
command line shows and that is gone afterwards; the status is split from the body; curl's
failures give the one failure sentence. Timed children (tarvik-invoke --timed) are killed
at the limit and leave nothing behind."""
import hashlib
import json
import os
import stat
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from loopback_http import LoopbackServer, answer, closed_port  # noqa: E402
from tarvik_test import Failures, need, run, scratch, tool  # noqa: E402

need("curl")
INVOKE = tool("tarvik-invoke/tarvik-invoke")
FAILURE = "Couldn't reach ChatGPT. Check your internet connection and try again."
SECRET = 'a\\b"c end'
failures = Failures()
check = failures.check

home = scratch()
env = dict(os.environ, XDG_DATA_HOME=str(home / "data"))
for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
    env.pop(name, None)  # the servers are on loopback
NET = home / "data" / "app.tarvik" / "tmp" / "net"


def net_files():
    return sorted(p.name for p in NET.iterdir()) if NET.is_dir() else []


def curl_command_lines():
    """The argument vectors of every curl process on the machine."""
    found = []
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            argv = (proc / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) == b"curl":
            found.append(argv)
    return found


seen = {}


def handler(req):
    if req.path == "/hello":
        answer(req, 200, b"hello\n")
    elif req.path == "/empty":
        answer(req, 204, content_length=False)
    elif req.path == "/missing":
        answer(req, 404, b"nope")
    elif req.path == "/headers":
        # Looked at while curl still runs.
        seen["value"] = req.headers.get("X-Secret")
        seen["files"] = [(p.name, stat.S_IMODE(p.stat().st_mode)) for p in NET.iterdir()]
        seen["curl"] = [argv for argv in curl_command_lines() if f"127.0.0.1:{server.port}".encode() in b" ".join(argv)]
        answer(req, 200, b"seen")
    elif req.path == "/stall":
        server.stopping.wait(5)
        answer(req, 200, b"late")
    elif req.path == "/echo":
        body = req.rfile.read(int(req.headers.get("Content-Length", "0")))
        answer(req, 200, hashlib.sha256(body).hexdigest().encode())
    else:
        answer(req, 500)


server = LoopbackServer(handler, protocol="HTTP/1.1")


def http(*args):
    r = run([INVOKE, "--http", *args], env=env)
    return r.returncode, r.stdout.decode(errors="replace").rstrip("\n")


def expect_answer(args, status, body):
    code, out = http(*args)
    want = {"status": status, "bodyBytes": len(body), "bodySha256": hashlib.sha256(body).hexdigest()}
    check(code == 0 and json.loads(out or "null") == want, f"{args}: {code} {out} (wanted {want})")


base = server.origin
expect_answer([f"{base}/hello"], 200, b"hello\n")
expect_answer([f"{base}/empty"], 204, b"")
expect_answer([f"{base}/missing"], 404, b"nope")  # an HTTP error is the caller's to judge

# A header with a backslash and a double quote arrives unchanged, from a 0600 file that
# exists only while curl runs; no curl command line shows the value.
expect_answer([f"{base}/headers", "--header", f"X-Secret: {SECRET}", "--header", "X-Other: 1"], 200, b"seen")
check(seen.get("value") == SECRET, f"header value at the server: {seen.get('value')!r}")
files = seen.get("files", [])
check(len(files) == 1 and files[0][0].startswith("h-") and files[0][0].endswith(".cfg") and files[0][1] == 0o600,
      f"net folder during the request: {files}")
curls = seen.get("curl", [])
check(len(curls) == 1 and b"-K" in curls[0], f"curl processes during the request: {curls}")
check(all(SECRET.encode() not in b"\0".join(argv) for argv in curls), "the header value is on a command line")
check(net_files() == [], f"net folder after the request: {net_files()}")

# A request body goes through standard input, whole.
payload = os.urandom(3 << 20)
body_file = home / "body.bin"
body_file.write_bytes(payload)
expect_answer([f"{base}/echo", "--method", "POST", "--body-file", str(body_file), "--header", "Content-Type: x/y"],
              200, hashlib.sha256(payload).hexdigest().encode())

# Failures: a closed port, a refused protocol, curl's time limit; the file is gone after them too.
for args in ([f"http://127.0.0.1:{closed_port()}/", "--header", f"X-Secret: {SECRET}"],
             [f"ftp://127.0.0.1:{server.port}/", "--header", "X-A: 1"],
             [f"{base}/stall", "--max-time", "1", "--header", "X-A: 1"]):
    code, out = http(*args)
    check((code, out) == (1, FAILURE), f"{args}: {code} {out!r}")
    check(net_files() == [], f"net folder after a failed request: {net_files()}")

# A carriage return in any header: nothing is written, curl never starts.
before = len(server.paths)
code, out = http(f"{base}/hello", "--header", "X-A: 1", "--header", "X-B: a\rb", "--header", "X-C: 3")
check((code, out) == (1, "Invalid request header."), f"header with CR: {code} {out!r}")
check(net_files() == [] and len(server.paths) == before, "a refused header still wrote a file or sent a request")
server.close()

# Timed children.
t0 = time.monotonic()
# The child's arguments are this run's own, so another program's sleep on the machine is not taken for it.
marker = f"0.{os.getpid()}"
r = run([INVOKE, "--timed", "2", "sleep", "60", marker], env=env)
elapsed = time.monotonic() - t0
check(r.returncode == 1 and r.stdout.decode().strip() == "The request took too long and was stopped.",
      f"timed sleep: {r.returncode} {r.stdout!r}")
# The upper bound leaves room for a loaded machine; the child alone would take 60 s.
check(2.0 <= elapsed <= 30, f"timed sleep stopped after {elapsed:.2f} s")
leftover = [argv for argv in (Path(p) / "cmdline" for p in Path("/proc").iterdir() if p.name.isdigit())
            if argv.exists() and argv.read_bytes() == b"sleep\x0060\x00" + marker.encode() + b"\x00"]
check(not leftover, "the timed child is still there")

r = run([INVOKE, "--timed", "20", "sh", "-c", "head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2; exit 5"], env=env)
out = json.loads(r.stdout or b"null") if r.returncode == 0 else None
check(out is not None and out["exitStatus"] == 5 and out["stdoutBytes"] == 8 << 20 and out["stderrBytes"] == 8 << 20,
      f"8 MB on each output: {r.returncode} {r.stdout!r}")
r = run([INVOKE, "--timed", "20", "sh", "-c", "sleep 1; echo done"], env=env)
out = json.loads(r.stdout or b"null") if r.returncode == 0 else None
check(out is not None and out["exitStatus"] == 0 and out["stdoutBytes"] == 5 and 1000 <= out["elapsedMs"] < 20000,
      f"a child that ends in time: {r.stdout!r}")
r = run([INVOKE, "--timed", "2", "/nonexistent/program"], env=env)
check(r.returncode == 1 and r.stdout.decode().strip() == "No such file or directory (os error 2)",
      f"a program that cannot start: {r.stdout!r}")

failures.end("curl requests and timed children behave")
