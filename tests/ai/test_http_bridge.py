"""tarvik_http_post_json through tarvik-invoke against a plain loopback server and a curl
that logs its arguments and proxy variables: the endpoint rule and the method check before
anything starts, loopback requests without proxies, credentials only in a -K file that is
gone afterwards, the body and headers at the server, and the failure sentences."""
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from ai_fakes import PROXY_VARIABLES, fake_programs, invoke, read_lines  # noqa: E402
from loopback_http import LoopbackServer, answer, closed_port  # noqa: E402
from tarvik_test import Failures, need, scratch  # noqa: E402

need("curl")
failures = Failures()
check = failures.check
home = scratch()
bin_dir = fake_programs(home / "bin")
CURL_LOG = home / "curl.jsonl"
NET = home / "data" / "app.tarvik" / "tmp" / "net"
SECRET = "Bearer sk-" + os.urandom(8).hex()
env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", XDG_DATA_HOME=str(home / "data"),
           CURL_SHIM_LOG=str(CURL_LOG))
for name in PROXY_VARIABLES:
    env[name] = "http://127.0.0.1:9"  # a proxy nobody answers on
seen = []


def handler(req):
    body = req.rfile.read(int(req.headers.get("Content-Length", "0")))
    seen.append({"method": req.command, "path": req.path, "headers": dict(req.headers.items()), "body": body})
    path = req.path.split("?")[0]
    if path == "/v1/chat":
        answer(req, 200, b'{"choices":[{"message":{"content":"hi"}}]}')
    elif path == "/v1/ask":
        answer(req, 200, b"data: {\"delta\":\"a\"}\n\ndata: [DONE]\n\n", [("Content-Type", "text/event-stream")])
    elif path == "/e401":
        answer(req, 401, b'{"error":{"message":"Invalid API key."}}')
    elif path == "/estring":
        answer(req, 400, b'{"error":"model not found"}')
    elif path == "/emessage":
        answer(req, 500, b'{"message":"overloaded","error":{"code":1}}')
    elif path == "/e502":
        answer(req, 502, b"<html>bad gateway</html>")
    else:
        answer(req, 404, b"")


server = LoopbackServer(handler, protocol="HTTP/1.1")
PORT = server.port


def post(url, method="POST", body='{"q":1}', **more):
    args = dict({"url": url, "method": method, "body": body}, **more)
    CURL_LOG.unlink(missing_ok=True)
    seen.clear()
    code, lines, out = invoke(["tarvik_http_post_json", "--json", json.dumps(args), "--trace"], env)
    check(not NET.exists() or not any(NET.iterdir()), f"{url}: tmp/net not empty")
    line = lines[0] if lines else {}
    return line.get("ok"), line.get("reply"), read_lines(CURL_LOG)


# A loopback request: no proxies, the body and headers through stdin and the -K file.
ok, reply, curls = post(f"http://localhost:{PORT}/v1/chat", method=" post ", authHeader=f"  {SECRET} ",
                        extraHeaders=["X-Title: Tarvik", "  ", "anthropic-version: 2023-06-01"])
check(ok and reply == '{"choices":[{"message":{"content":"hi"}}]}', f"loopback answer: {reply}")
argv = curls[0]["argv"] if curls else []
check(len(curls) == 1 and argv[:2] == ["--noproxy", "*"] and argv[2:6] == ["-sS", "--globoff", "--proto", "=http"] and
      argv[6:10] == ["--max-time", "180", "-w", "\n__TARVIK_HTTP_STATUS__:%{http_code}"] and
      argv[10:14] == ["-X", "POST", "-H", "Content-Type: application/json"] and argv[14] == "-K" and
      argv[16:] == ["--data-binary", "@-", "--", f"http://localhost:{PORT}/v1/chat"], f"loopback argv: {argv}")
check(curls and curls[0]["proxy"] == {}, f"proxy variables reached curl: {curls and curls[0]['proxy']}")
check(all(SECRET not in a for a in argv) and "sk-" not in json.dumps(curls), "the key is on curl's command line")
got = seen[0] if seen else {"headers": {}}
check(got["method"] == "POST" and got["body"] == b'{"q":1}' and got["headers"].get("Authorization") == SECRET and
      got["headers"].get("X-Title") == "Tarvik" and got["headers"].get("anthropic-version") == "2023-06-01" and
      got["headers"].get("Content-Type") == "application/json", f"at the server: {got}")

# GET: no body, no Content-Type; an authHeader of spaces: no -K.
ok, reply, curls = post(f"http://127.0.0.1:{PORT}/v1/chat", method="get", authHeader="   ")
argv = curls[0]["argv"] if curls else []
got = seen[0] if seen else {"headers": {}}
check(ok and "-K" not in argv and "--data-binary" not in argv and "Content-Type: application/json" not in argv and
      got.get("method") == "GET" and got.get("body") == b"" and "Content-Type" not in got["headers"],
      f"GET: {argv} {got}")

# /v1/ask asks for an event stream and gets it whole.
ok, reply, curls = post(f"http://127.0.0.1:{PORT}/v1/ask")
argv = curls[0]["argv"] if curls else []
check(ok and reply == 'data: {"delta":"a"}\n\ndata: [DONE]\n\n' and
      argv[argv.index("-X") + 4:argv.index("-X") + 6] == ["-H", "Accept: text/event-stream"], f"/v1/ask: {argv}")

# https keeps the inherited proxies (which nobody answers here).
ok, reply, curls = post("https://127.0.0.1:1/v1/chat", authHeader=SECRET)
argv = curls[0]["argv"] if curls else []
check(not ok and reply.startswith("AI request failed: ") and argv[:4] == ["-sS", "--globoff", "--proto", "=https"] and
      sorted(curls[0]["proxy"]) == sorted(PROXY_VARIABLES), f"https: {reply} {curls}")

# Refused before curl starts.
for url, method, want in [
    ("http://localhost/", "POST", "Disallowed AI endpoint"),
    ("http://127.0.0.1:80/", "POST", "Disallowed AI endpoint"),
    (f"http://127.0.0.2:{PORT}/", "POST", "Disallowed AI endpoint"),
    ("http://192.168.1.2:8080/", "POST", "Disallowed AI endpoint"),
    ("https://user@example.test/v1", "POST", "Disallowed AI endpoint"),
    (f"http://:pw@localhost:{PORT}/", "POST", "Disallowed AI endpoint"),
    ("ftp://localhost:21/", "POST", "Disallowed AI endpoint"),
    ("not a url", "POST", "Disallowed AI endpoint"),
    (f"http://localhost:{PORT}/v1/chat", "PUT", "Unsupported request method"),
    ("http://localhost/", "PUT", "Disallowed AI endpoint"),
]:
    ok, reply, curls = post(url, method=method)
    check(ok is False and reply == want and curls == [] and seen == [], f"{url} {method}: {reply} {curls}")
ok, reply, curls = post(f"http://localhost:{PORT}/v1/chat", extraHeaders=["X-A: 1", "X-B: a\rb"], authHeader=SECRET)
check(ok is False and reply == "Invalid request header." and curls == [], f"a header with CR: {reply}")

# Failures, in their order.
for path, want in [("/e401", "Invalid API key."), ("/estring", "model not found"), ("/emessage", "overloaded"),
                   ("/e502", "AI service returned HTTP 502")]:
    ok, reply, _ = post(f"http://localhost:{PORT}{path}", authHeader=SECRET)
    check(ok is False and reply == want, f"{path}: {reply!r}")
ok, reply, _ = post(f"http://127.0.0.1:{closed_port()}/v1/chat")
check(ok is False and reply.startswith("AI request failed: curl: (7)"), f"closed port: {reply!r}")

server.close()
failures.end("the AI request bridge behaves")
